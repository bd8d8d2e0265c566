#include "detectors/NvapiWrapper.h"

#include <QByteArray>

#include "platform/Libraries.h"
#include "platform/Nvapi.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

namespace nvapi {

namespace nv = platform::nvapi;
using nv::NvStatus;
using nv::NvU32;

// The interface's functions, each null when nvapi_QueryInterface did not hand it out.
struct Functions {
  nv::InitializeFn initialize = nullptr;
  nv::UnloadFn unload = nullptr;
  nv::GetErrorMessageFn getErrorMessage = nullptr;
  nv::DrsCreateSessionFn createSession = nullptr;
  nv::DrsDestroySessionFn destroySession = nullptr;
  nv::DrsLoadSettingsFn loadSettings = nullptr;
  nv::DrsSaveSettingsFn saveSettings = nullptr;
  nv::DrsGetBaseProfileFn getBaseProfile = nullptr;
  nv::DrsGetSettingFn getSetting = nullptr;
  nv::DrsSetSettingFn setSetting = nullptr;
  nv::DrsRestoreAllDefaultsFn restoreAllDefaults = nullptr;
  nv::SysGetDriverAndBranchVersionFn getDriverAndBranchVersion = nullptr;
  nv::SysGetDisplayDriverInfoFn getDisplayDriverInfo = nullptr;
};

namespace {

constexpr char kLibraryName[] = "nvapi64.dll";
// What kinds 0 and 1 report for a setting the driver does not know.
constexpr char kAnisoModeName[] = "Anisotropic filtering mode";
constexpr char kFxaaEnableName[] = "Enable FXAA";

// A function the interface did not hand out fails like one it does not implement.
template <typename Function, typename... Args>
NvStatus call(Function function, Args... args) {
  return function ? function(args...) : nv::kNoImplementation;
}

QString settingName(const nv::DrsSetting& setting) {
  qsizetype length = 0;
  while (length < static_cast<qsizetype>(nv::kUnicodeStringMax) && setting.settingName[length] != u'\0') ++length;
  return QString::fromUtf16(setting.settingName, length);
}

// One use of the settings: the interface initialised, a session with the
// settings loaded and its base profile. Closing destroys the session and
// unloads the interface, whichever step failed.
class BaseProfileSession {
 public:
  BaseProfileSession(const Functions& functions, NvapiWrapper& wrapper) : f_(functions), wrapper_(wrapper) {}
  ~BaseProfileSession() {
    if (sessionOpen_) report(call(f_.destroySession, session_));
    if (initialized_) report(call(f_.unload));
  }
  BaseProfileSession(const BaseProfileSession&) = delete;
  BaseProfileSession& operator=(const BaseProfileSession&) = delete;

  // The status of the first step that failed, reported; 0 when ready.
  NvStatus open() {
    NvStatus status = call(f_.initialize);
    if (status != nv::kOk) return report(status);
    initialized_ = true;
    status = call(f_.createSession, &session_);
    if (status != nv::kOk) return report(status);
    sessionOpen_ = true;
    status = call(f_.loadSettings, session_);
    if (status == nv::kOk) status = call(f_.getBaseProfile, session_, &profile_);
    return report(status);
  }

  NvStatus get(NvU32 id, nv::DrsSetting& setting) {
    setting = {};
    setting.version = nv::kDrsSettingVersion;
    return call(f_.getSetting, session_, profile_, id, &setting);
  }

  NvStatus set(NvU32 id, NvU32 value) {
    nv::DrsSetting setting{};
    setting.version = nv::kDrsSettingVersion;
    setting.settingId = id;
    setting.settingType = nv::kDwordType;
    setting.currentValue.dword = value;
    return call(f_.setSetting, session_, profile_, &setting);
  }

  NvStatus restoreAllDefaults() { return call(f_.restoreAllDefaults, session_); }
  NvStatus save() { return call(f_.saveSettings, session_); }

  NvStatus report(NvStatus status) {
    if (status != nv::kOk) wrapper_.PrintError(status);
    return status;
  }

 private:
  const Functions& f_;
  NvapiWrapper& wrapper_;
  bool initialized_ = false;
  bool sessionOpen_ = false;
  nv::DrsSessionHandle session_ = nullptr;
  nv::DrsProfileHandle profile_ = nullptr;
};

// The interface initialised around one system query.
class Initialized {
 public:
  Initialized(const Functions& functions, NvapiWrapper& wrapper) : f_(functions), wrapper_(wrapper) {
    status_ = call(f_.initialize);
    if (status_ != nv::kOk) wrapper_.PrintError(status_);
  }
  ~Initialized() {
    if (status_ != nv::kOk) return;
    const NvStatus status = call(f_.unload);
    if (status != nv::kOk) wrapper_.PrintError(status);
  }
  Initialized(const Initialized&) = delete;
  Initialized& operator=(const Initialized&) = delete;

  bool ok() const { return status_ == nv::kOk; }

 private:
  const Functions& f_;
  NvapiWrapper& wrapper_;
  NvStatus status_;
};

}  // namespace

NvapiWrapper::NvapiWrapper() : NvapiWrapper(platform::current()) {}

NvapiWrapper::NvapiWrapper(platform::Platform& platform) {
  if (!loadNvapiLibrary(platform)) LUMO_ERROR("load fail dll: %s", kLibraryName);
}

NvapiWrapper::~NvapiWrapper() = default;

bool NvapiWrapper::usable() const { return library_ && functions_; }

bool NvapiWrapper::loadNvapiLibrary(platform::Platform& platform) {
  platform::LibraryLoad loaded = platform.libraries().loadSystemLibrary(kLibraryName);
  if (!loaded.library) {
    LUMO_ERROR("cannot find the dll: %s", kLibraryName);
    return false;
  }
  const auto query = loaded.library->function<nv::QueryInterfaceFn>(nv::kQueryInterfaceName);
  if (!query) {
    LUMO_ERROR("NvAPI_QueryInterface load fail: %s", kLibraryName);
    return false;
  }
  auto functions = std::make_unique<Functions>();
  const auto obtain = [&](auto& function, NvU32 id) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(query(id));
  };
  obtain(functions->initialize, nv::kInitializeId);
  obtain(functions->unload, nv::kUnloadId);
  obtain(functions->getErrorMessage, nv::kGetErrorMessageId);
  obtain(functions->createSession, nv::kDrsCreateSessionId);
  obtain(functions->destroySession, nv::kDrsDestroySessionId);
  obtain(functions->loadSettings, nv::kDrsLoadSettingsId);
  obtain(functions->saveSettings, nv::kDrsSaveSettingsId);
  obtain(functions->getBaseProfile, nv::kDrsGetBaseProfileId);
  obtain(functions->getSetting, nv::kDrsGetSettingId);
  obtain(functions->setSetting, nv::kDrsSetSettingId);
  obtain(functions->restoreAllDefaults, nv::kDrsRestoreAllDefaultsId);
  obtain(functions->getDriverAndBranchVersion, nv::kSysGetDriverAndBranchVersionId);
  obtain(functions->getDisplayDriverInfo, nv::kSysGetDisplayDriverInfoId);
  functions_ = std::move(functions);
  library_ = std::move(loaded.library);
  return true;
}

int NvapiWrapper::getSetting(int kind, std::uint32_t& value, QString& name) {
  if (!usable()) return nv::kLibraryNotFound;
  if (kind != kAnisoMode && kind != kFxaaEnable && kind != kUnusedSetting && kind != kGsyncApplicationMode)
    return nv::kInvalidArgument;
  BaseProfileSession session(*functions_, *this);
  NvStatus status = session.open();
  if (status != nv::kOk) return status;

  nv::DrsSetting setting;
  switch (kind) {
    case kAnisoMode: {
      // The level counts only when the selector overrides the application's choice.
      status = session.get(nv::kAnisoModeSelectorId, setting);
      if (status != nv::kOk && status != nv::kSettingNotFound) return session.report(status);
      const NvU32 selector = status == nv::kOk ? setting.currentValue.dword : 0;
      const QString selectorName = status == nv::kOk ? settingName(setting) : QString(kAnisoModeName);
      status = session.get(nv::kAnisoModeLevelId, setting);
      if (status == nv::kSettingNotFound) {
        value = 0;
        name = kAnisoModeName;
      } else if (status == nv::kOk) {
        value = selector != 0 ? setting.currentValue.dword : 0;
        name = selectorName;
      } else {
        session.report(status);
      }
      return status;
    }
    case kFxaaEnable:
      status = session.get(nv::kFxaaEnableId, setting);
      if (status == nv::kSettingNotFound) {
        value = 0;
        name = kFxaaEnableName;
        return status;
      }
      break;
    case kUnusedSetting:
      status = session.get(nv::kUnusedSettingId, setting);
      break;
    case kGsyncApplicationMode:
      status = session.get(nv::kGsyncApplicationModeId, setting);
      break;
  }
  if (status != nv::kOk) return session.report(status);
  value = setting.currentValue.dword;
  name = settingName(setting);
  return status;
}

int NvapiWrapper::setSetting(int kind, std::uint32_t value) {
  if (!usable()) return nv::kLibraryNotFound;
  if (kind < kAnisoMode || kind > kGsyncApplicationMode) return nv::kInvalidArgument;
  BaseProfileSession session(*functions_, *this);
  NvStatus status = session.open();
  if (status != nv::kOk) return status;

  switch (kind) {
    case kAnisoMode:
      // Zero hands filtering back to the application; the level is left as it is.
      status = session.set(nv::kAnisoModeSelectorId, value != 0 ? 1 : 0);
      if (status == nv::kOk && value != 0) status = session.set(nv::kAnisoModeLevelId, value);
      break;
    case kFxaaEnable:
      status = session.set(nv::kFxaaEnableId, value);
      break;
    case kRestoreAllDefaults:
      status = session.restoreAllDefaults();
      break;
    case kUnusedSetting:
      status = session.set(nv::kUnusedSettingId, value);
      break;
    case kGsyncApplicationMode:
      status = session.set(nv::kGsyncApplicationModeId, value);
      break;
  }
  if (status != nv::kOk) return session.report(status);
  return session.report(session.save());
}

QString NvapiWrapper::getDriverAndBranchVersion() {
  if (!usable()) return {};
  const Initialized initialized(*functions_, *this);
  if (!initialized.ok()) return {};
  NvU32 version = 0;
  char branch[nv::kShortStringMax] = {};
  const NvStatus status = call(functions_->getDriverAndBranchVersion, &version, branch);
  if (status != nv::kOk) {
    PrintError(status);
    return {};
  }
  return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100);
}

QString NvapiWrapper::getDriverType() {
  if (driverType_) return *driverType_;
  QString type = QStringLiteral("unknown");
  if (usable()) {
    const Initialized initialized(*functions_, *this);
    if (initialized.ok()) {
      nv::DisplayDriverInfo info{};
      info.version = nv::kDisplayDriverInfoVersion;
      const NvStatus status = call(functions_->getDisplayDriverInfo, &info);
      if (status == nv::kOk)
        type = (info.flags & nv::kDchDriverFlag) ? QStringLiteral("dch") : QStringLiteral("standard");
      else
        PrintError(status);
    }
  }
  driverType_ = type;
  return type;
}

void NvapiWrapper::PrintError(int status) {
  char message[nv::kShortStringMax] = {};
  QByteArray text;
  if (functions_ && call(functions_->getErrorMessage, status, message) == nv::kOk) {
    message[nv::kShortStringMax - 1] = '\0';
    text = message;
  } else {
    text = QByteArray::number(status);
  }
  LUMO_ERROR(" NVAPI error: %s\n", text.constData());
}

}  // namespace nvapi
