/*
 * Implements the four engine questions. Each one loads the engine library through the platform's
 * application-library loader, resolves an exported entry, calls it, and stops at the first
 * failure, which it logs and writes into the answer's Status. Every early return leaves the
 * answer's other fields at their defaults. Each successful load passes through keep, which stores
 * the library in a list that lives for the whole process, so it is never unloaded. createEditor
 * serves both queryRenderGpu and checkOpenGlLevel, and checkOpenGlLevel also loads the core
 * library while it still holds that editor.
 */
#include "detectors/LumoEngine.h"

#include <QString>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/EngineApi.h"
#include "platform/Libraries.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

namespace lumo_engine {

namespace {

namespace engine = platform::engine;

constexpr char kEditorName[] = "lumo_detector";

// Every library loaded here stays loaded until the process ends: shared
// editors and their vtables live inside it.
platform::ILibrary* keep(std::unique_ptr<platform::ILibrary> library) {
  // Both statics are allocated and never deleted, so they are still there during static
  // destruction at exit. The lock lets calls on different threads append to the list at the same
  // time.
  static std::mutex* const mutex = new std::mutex;
  static auto* const loaded = new std::vector<std::unique_ptr<platform::ILibrary>>;
  std::lock_guard<std::mutex> lock(*mutex);
  loaded->push_back(std::move(library));
  // The pointer stays valid when the vector grows, because only the unique_ptr moves and the
  // library object it points to does not.
  return loaded->back().get();
}

platform::ILibrary* load(platform::Platform& platform, const char* windowsName, Status& status) {
  // On failure the status records LibraryMissing with the loader's system error code and a value
  // of 0.
  platform::LibraryLoad loaded = platform.libraries().loadApplicationLibrary(windowsName);
  if (!loaded.library) {
    status = {Outcome::LibraryMissing, windowsName, loaded.errorCode, 0};
    LUMO_WARN("load %s failed, error:%u, %s", windowsName, static_cast<unsigned>(loaded.errorCode),
              loaded.detail.c_str());
    return nullptr;
  }
  // Every successful call adds one entry, even when the same library was loaded before.
  return keep(std::move(loaded.library));
}

template <typename Function>
Function resolve(platform::ILibrary& library, const char* entry, Status& status) {
  // A null function still goes back to the caller after the status is set, so every caller has to
  // test it.
  const auto function = library.function<Function>(entry);
  if (!function) {
    status = {Outcome::EntryMissing, entry, 0, 0};
    LUMO_WARN("%s not found in %s", entry, library.path().c_str());
  }
  return function;
}

void nullObject(Status& status, const char* call) {
  status = {Outcome::NullObject, call, 0, 0};
  LUMO_WARN("%s returned null", call);
}

void failed(Status& status, const char* call, int value) {
  status = {Outcome::Failed, call, 0, value};
  LUMO_WARN("%s returned %d", call, value);
}

// An editor "lumo_detector" from getLumoCreateHelper's factory; null (logged) on any failure.
std::shared_ptr<engine::ILumoEditor> createEditor(platform::Platform& platform, Status& status) {
  platform::ILibrary* library = load(platform, engine::kLibraryName, status);
  if (!library) return nullptr;
  const auto getHelper = resolve<engine::GetLumoCreateHelperFn>(*library, engine::kGetLumoCreateHelper, status);
  if (!getHelper) return nullptr;
  engine::ILumoCreateHelper* helper = getHelper();
  if (!helper) {
    nullObject(status, engine::kGetLumoCreateHelper);
    return nullptr;
  }
  std::shared_ptr<engine::ILumoEditor> editor = helper->createEditor(kEditorName);
  if (!editor) nullObject(status, "createEditor");
  return editor;
}

// Counts UTF-16 units up to the first NUL but never past capacity, so a buffer with no terminator
// is read only to its end. For example, with capacity 128 and "GPU\0…" the length is 3.
std::string utf8(const char16_t* text, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && text[length] != u'\0') ++length;
  return QString::fromUtf16(text, static_cast<qsizetype>(length)).toStdString();
}

}  // namespace

HardwareDevices checkHardwareDevices(platform::Platform& platform) {
  HardwareDevices answer;
  platform::ILibrary* library = load(platform, engine::kLibraryName, answer.status);
  if (!library) return answer;
  // Both exports are resolved before either is called, so a missing checkHWDevices means init
  // never runs.
  const auto init = resolve<engine::LumosdkInitFn>(*library, engine::kLumosdkInit, answer.status);
  if (!init) return answer;
  const auto check = resolve<engine::CheckHWDevicesFn>(*library, engine::kCheckHWDevices, answer.status);
  if (!check) return answer;
  // A negative answer is a failure, and 0 or any positive value lets the device check run.
  answer.initResult = init(true);
  if (answer.initResult < 0) {
    failed(answer.status, engine::kLumosdkInit, answer.initResult);
    return answer;
  }
  // The word is stored unchanged; hardwareUnusable interprets its bits.
  answer.devices = check();
  LUMO_INFO("lumosdkInit:%d checkHWDevices:%d", answer.initResult, answer.devices);
  return answer;
}

CbrSupport checkCbrSupport(platform::Platform& platform, std::uint32_t vendorId, std::uint32_t deviceId) {
  CbrSupport answer;
  platform::ILibrary* library = load(platform, engine::kLibraryName, answer.status);
  if (!library) return answer;
  const auto getUtils = resolve<engine::GetLumoUtilsFn>(*library, engine::kGetLumoUtils, answer.status);
  if (!getUtils) return answer;
  engine::ILumoUtils* utils = getUtils();
  if (!utils) {
    nullObject(answer.status, engine::kGetLumoUtils);
    return answer;
  }
  // 0 means supported. Any other answer is recorded as Failed, carrying that value.
  answer.result = utils->checkCbrSupport(vendorId, deviceId);
  if (answer.result != 0) {
    failed(answer.status, "checkCbrSupport", answer.result);
    return answer;
  }
  LUMO_INFO("checkCbrSupport vendor:%s device:%s supported", idText(vendorId).c_str(), idText(deviceId).c_str());
  return answer;
}

RenderGpu queryRenderGpu(platform::Platform& platform) {
  RenderGpu answer;
  const std::shared_ptr<engine::ILumoEditor> editor = createEditor(platform, answer.status);
  if (!editor) return answer;
  // init(1) has to answer 0 before the info getter is requested.
  if (const int result = editor->init(1); result != 0) {
    failed(answer.status, "init", result);
    return answer;
  }
  const std::shared_ptr<engine::ILumoEditorInfoGetter> getter = editor->getEditorInfoGetter();
  if (!getter) {
    nullObject(answer.status, "getEditorInfoGetter");
    return answer;
  }
  engine::LumoRenderGpuInfo info;
  if (const int result = getter->getRenderGpuInfo(info); result != 0) {
    failed(answer.status, "getRenderGpuInfo", result);
    return answer;
  }
  // std::size supplies the array's element count, so the conversion never reads past adapterName.
  answer.adapterName = utf8(info.adapterName, std::size(info.adapterName));
  answer.vendorId = info.vendorId;
  answer.deviceId = info.deviceId;
  LUMO_INFO("render gpu:%s vendor:%s device:%s", answer.adapterName.c_str(), idText(answer.vendorId).c_str(),
            idText(answer.deviceId).c_str());
  return answer;
}

std::string idText(std::uint32_t id) {
  char text[9];
  // "%04x" pads to at least four digits, so 0x1 becomes "0001" and 0x8086 becomes "8086". Nine
  // bytes hold the eight digits of the largest 32-bit value plus the terminator.
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

OpenGlLevel checkOpenGlLevel(platform::Platform& platform) {
  OpenGlLevel answer;
  // Held until the core library has answered.
  const std::shared_ptr<engine::ILumoEditor> editor = createEditor(platform, answer.status);
  if (!editor) return answer;
  // The core library is loaded only after the editor has been created, and the editor stays alive
  // until this function returns.
  platform::ILibrary* core = load(platform, engine::kCoreLibraryName, answer.status);
  if (!core) return answer;
  const auto getCommonUtils =
      resolve<engine::GetLumoCommonUtilsFn>(*core, engine::kGetLumoCommonUtils, answer.status);
  if (!getCommonUtils) return answer;
  engine::ILumoCommonUtils* utils = getCommonUtils();
  if (!utils) {
    nullObject(answer.status, engine::kGetLumoCommonUtils);
    return answer;
  }
  answer.supportsOpenGL33 = utils->supportsOpenGL33();
  LUMO_INFO("supportsOpenGL33:%d", answer.supportsOpenGL33 ? 1 : 0);
  return answer;
}

}  // namespace lumo_engine
