#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The part of the host's video-editing engine that the program calls: the
// entry points of the engine library and of its core library, resolved by
// name at run time, and the objects they hand out. The program declares them
// itself; the testbed's stand-in engine is built against this same header.
namespace platform::engine {

// Windows file names, loaded from the application folder.
inline constexpr char kLibraryName[] = "ravudurizedez.dll";
inline constexpr char kCoreLibraryName[] = "ravudurizedez_core.dll";  // imported by the engine at load time

// Exports of the engine library.
inline constexpr char kLumosdkInit[] = "lumosdkInit";
inline constexpr char kCheckHWDevices[] = "checkHWDevices";
inline constexpr char kGetLumoUtils[] = "getLumoUtils";
inline constexpr char kGetLumoCreateHelper[] = "getLumoCreateHelper";
// Export of the core library.
inline constexpr char kGetLumoCommonUtils[] = "getLumoCommonUtils";

// The render adapter the engine would use. Only the name and the two IDs are
// read; the rest belongs to the engine.
struct LumoRenderGpuInfo {
  char16_t adapterName[128] = {};  // Windows wide text; not terminated when it fills the array
  std::uint32_t vendorId = 0;
  std::uint32_t deviceId = 0;
  std::uint32_t subSysId = 0;
  std::uint32_t revision = 0;
  std::uint64_t dedicatedVideoMemory = 0;
  std::uint64_t sharedSystemMemory = 0;
  std::uint32_t luidLow = 0;
  std::int32_t luidHigh = 0;
};

// The engine owns every object it hands out: a caller never deletes one, and
// drops its shared ones while the library is still loaded.
class ILumoUtils {
 public:
  // 0: constant-bit-rate encoding works on the adapter with these IDs.
  virtual int checkCbrSupport(std::uint32_t& vendorId, std::uint32_t& deviceId) = 0;

 protected:
  virtual ~ILumoUtils() = default;
};

class ILumoEditorInfoGetter {
 public:
  // 0: `info` is filled.
  virtual int getRenderGpuInfo(LumoRenderGpuInfo& info) = 0;

 protected:
  virtual ~ILumoEditorInfoGetter() = default;
};

class ILumoEditor {
 public:
  // 0: the editor is ready.
  virtual int init(int mode) = 0;
  // Null when the editor has none.
  virtual std::shared_ptr<ILumoEditorInfoGetter> getEditorInfoGetter() = 0;

 protected:
  virtual ~ILumoEditor() = default;
};

class ILumoCreateHelper {
 public:
  // Null when no editor can be made.
  virtual std::shared_ptr<ILumoEditor> createEditor(const std::string& name) = 0;

 protected:
  virtual ~ILumoCreateHelper() = default;
};

class ILumoCommonUtils {
 public:
  virtual bool supportsOpenGL33() = 0;

 protected:
  virtual ~ILumoCommonUtils() = default;
};

// Signatures of the exports.
extern "C" {
using LumosdkInitFn = int (*)(bool);  // >= 0: initialised
using CheckHWDevicesFn = int (*)();   // low 4 bits: failure bits
using GetLumoUtilsFn = ILumoUtils* (*)();
using GetLumoCreateHelperFn = ILumoCreateHelper* (*)();
using GetLumoCommonUtilsFn = ILumoCommonUtils* (*)();
}

}  // namespace platform::engine
