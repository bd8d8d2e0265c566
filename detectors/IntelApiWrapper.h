#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/VplDispatcher.h"

namespace platform {
class ILibrary;
class Platform;
}  // namespace platform

namespace intel_api {

// Intel's oneVPL dispatcher, asked whether each Intel adapter is integrated
// or discrete. Loading it can fail hard on a broken driver, so only the
// card probe child uses it. One per process; its own lock serialises Init
// and the card-type queries.
class IntelApiWrapper {
 public:
  // The process-wide wrapper over the process-wide backend; never destroyed.
  static IntelApiWrapper& instance();

  explicit IntelApiWrapper(platform::Platform& platform);
  ~IntelApiWrapper();
  IntelApiWrapper(const IntelApiWrapper&) = delete;
  IntelApiWrapper& operator=(const IntelApiWrapper&) = delete;

  // Loads libvpl.dll from the system library folder, resolves its adapter
  // queries and reads the adapter list. Does nothing once that succeeded;
  // after a failure the next call tries again. True when initialised.
  bool Init();
  // Reads the adapter list through the resolved functions.
  bool queryAdapterInfo();
  // Card type of the adapter whose device ID is `deviceId` as hexadecimal
  // text ("56A0", case does not matter): 0 integrated, 1 discrete, -1 for any
  // other type, no such adapter or an empty list.
  std::int32_t getCardType(const std::string& deviceId);

  bool isInitialized();

 private:
  bool loadOneApiDll();
  void unload();

  platform::Platform& platform_;
  std::recursive_mutex mutex_;  // Init holds it while it reads the adapters
  bool initialized_ = false;
  std::unique_ptr<platform::ILibrary> library_;
  platform::vpl::MFXQueryAdaptersNumberFn func_MFXQueryAdaptersNumber_ = nullptr;
  platform::vpl::MFXQueryAdaptersFn func_MFXQueryAdapters_ = nullptr;
  std::vector<platform::vpl::mfxAdapterInfo> adapters_;
};

}  // namespace intel_api
