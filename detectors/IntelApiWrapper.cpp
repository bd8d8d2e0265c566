#include "detectors/IntelApiWrapper.h"

#include <charconv>

#include "platform/Clock.h"
#include "platform/Libraries.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

// Debugger output in the wrapper's own form: label, module, call site.
#define INTEL_API_PRINT(level, label, fmt, ...)                                                     \
  ::debugPrint((level), "%s %s (%s:%d,%s) " fmt, (label), "IntelOneApiWrapper", __FILE__, __LINE__, \
               LUMO_TRACE_FUNC __VA_OPT__(, ) __VA_ARGS__)
#define INTEL_API_ERROR(fmt, ...) INTEL_API_PRINT(kTraceError, "ERROR     : ", fmt __VA_OPT__(, ) __VA_ARGS__)
#define INTEL_API_INFO(fmt, ...) INTEL_API_PRINT(kTraceStateInfo, "INFO      : ", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace intel_api {

namespace {

constexpr char kDispatcherName[] = "libvpl.dll";

// Device IDs are 16 bits; a text that is not hexadecimal, or too large for
// one, matches no adapter.
bool parseDeviceId(const std::string& text, platform::vpl::mfxU16& id) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) first += 2;
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(first, last, value, 16);
  if (error != std::errc() || end != last || first == last || value > 0xFFFF) return false;
  id = static_cast<platform::vpl::mfxU16>(value);
  return true;
}

}  // namespace

IntelApiWrapper& IntelApiWrapper::instance() {
  static IntelApiWrapper* wrapper = new IntelApiWrapper(platform::current());
  return *wrapper;
}

IntelApiWrapper::IntelApiWrapper(platform::Platform& platform) : platform_(platform) {}

IntelApiWrapper::~IntelApiWrapper() = default;

bool IntelApiWrapper::isInitialized() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return initialized_;
}

bool IntelApiWrapper::Init() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (initialized_) return true;
  const std::uint64_t start = platform_.clock().tickMs();
  if (!loadOneApiDll()) {
    INTEL_API_ERROR("loadOneApiDll error");
    return false;
  }
  if (!queryAdapterInfo()) {
    INTEL_API_ERROR("queryAdapterInfo");
    return false;
  }
  INTEL_API_INFO("duration:%d", static_cast<int>(platform_.clock().tickMs() - start));
  INTEL_API_INFO("init success");
  initialized_ = true;
  return true;
}

bool IntelApiWrapper::loadOneApiDll() {
  unload();
  platform::LibraryLoad loaded = platform_.libraries().loadSystemLibrary(kDispatcherName);
  if (!loaded.library) {
    INTEL_API_ERROR("cannot find the dll: %s error:%d", kDispatcherName, static_cast<int>(loaded.errorCode));
    return false;
  }
  library_ = std::move(loaded.library);
  func_MFXQueryAdaptersNumber_ = library_->function<platform::vpl::MFXQueryAdaptersNumberFn>("MFXQueryAdaptersNumber");
  if (!func_MFXQueryAdaptersNumber_) {
    INTEL_API_ERROR("func_MFXQueryAdaptersNumber is nullptr");
    unload();
    return false;
  }
  func_MFXQueryAdapters_ = library_->function<platform::vpl::MFXQueryAdaptersFn>("MFXQueryAdapters");
  if (!func_MFXQueryAdapters_) {
    INTEL_API_ERROR("func_MFXQueryAdapters is nullptr");
    unload();
    return false;
  }
  return true;
}

void IntelApiWrapper::unload() {
  func_MFXQueryAdaptersNumber_ = nullptr;
  func_MFXQueryAdapters_ = nullptr;
  adapters_.clear();
  library_.reset();
}

LUMO_CALLS_VENDOR_C_API bool IntelApiWrapper::queryAdapterInfo() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!func_MFXQueryAdapters_ || !func_MFXQueryAdaptersNumber_) {
    INTEL_API_ERROR("func_MFXQueryAdapters func_MFXQueryAdaptersNumber is nullptr");
    return false;
  }
  platform::vpl::mfxU32 count = 0;
  platform::vpl::mfxStatus status = func_MFXQueryAdaptersNumber_(&count);
  if (status != platform::vpl::MFX_ERR_NONE) {
    INTEL_API_ERROR("func_MFXQueryAdaptersNumber error %d", static_cast<int>(status));
    return false;
  }
  adapters_.assign(count, platform::vpl::mfxAdapterInfo{});
  INTEL_API_INFO("num_adapters:%d", static_cast<int>(count));

  platform::vpl::mfxAdaptersInfo info{};
  info.Adapters = adapters_.data();
  info.NumAlloc = count;
  status = func_MFXQueryAdapters_(nullptr, &info);
  if (status != platform::vpl::MFX_ERR_NONE) {
    // Zeroed entries would read as integrated adapters with device ID 0.
    adapters_.clear();
    INTEL_API_ERROR("func_MFXQueryAdapters error %d", static_cast<int>(status));
    return false;
  }
  if (info.NumActual < adapters_.size()) adapters_.resize(info.NumActual);
  for (const platform::vpl::mfxAdapterInfo& adapter : adapters_) {
    INTEL_API_INFO("mfx adapter deviceId: %d, codeName: %d, index: %d, type: %s",
                   static_cast<int>(adapter.Platform.DeviceId), static_cast<int>(adapter.Platform.CodeName),
                   static_cast<int>(adapter.Number),
                   adapter.Platform.MediaAdapterType != 0 ? "Discrete" : "Integrated");
  }
  return true;
}

std::int32_t IntelApiWrapper::getCardType(const std::string& deviceId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  platform::vpl::mfxU16 id = 0;
  if (!parseDeviceId(deviceId, id)) return -1;
  for (const platform::vpl::mfxAdapterInfo& adapter : adapters_) {
    if (adapter.Platform.DeviceId != id) continue;
    switch (adapter.Platform.MediaAdapterType) {
      case platform::vpl::MFX_MEDIA_INTEGRATED:
        return 0;
      case platform::vpl::MFX_MEDIA_DISCRETE:
        return 1;
      default:
        return -1;
    }
  }
  return -1;
}

}  // namespace intel_api
