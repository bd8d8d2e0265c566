#include "settings/SharedSettingsRefresh.h"

#include <memory>
#include <mutex>

#include "detectors/ConfigFiles.h"
#include "settings/LumoDetectorSettings.h"
#include "system_wrappers/TraceLog.h"

namespace settings {

void SharedSettingsRefresh::attach() {
  static std::once_flag once;
  std::call_once(once, [] {
    SettingsCallbackRegistry::instance()->registerSettingsCallback(std::make_shared<SharedSettingsRefresh>());
  });
}

void SharedSettingsRefresh::apply() {
  const LumoDetectorSettings& switches = LumoDetectorSettings::instance();
  switches.GetRuntimeGuardSwitches();  // logs the three flags; nothing here acts on them
  const int zadizuv = switches.GetZadizuv();
  const int logMode = switches.GetLogMode();
  const int qmlcGrayOn = switches.GetCheckQmlcGrayOn();
  // Each write replaces its file whole (QSettings), and logs when it cannot.
  writeConfig(config_files::kZadizuv, zadizuv);
  writeConfig(config_files::kLogMode, logMode);
  writeConfig(config_files::kCheckQmlcGrayOn, qmlcGrayOn);
  LUMO_INFO("shared switches copied, zadizuv:%d logmode:%d check_qmlc_gray_on:%d", zadizuv, logMode, qmlcGrayOn);
}

void SharedSettingsRefresh::onSettingsResult(bool success) {
  // A failed update changed nothing: what was copied before still holds.
  if (success) apply();
}

}  // namespace settings
