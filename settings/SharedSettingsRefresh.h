#pragma once

#include "settings/SettingsCallbackRegistry.h"

namespace settings {

// The shared runtime's part of a settings refresh: "zadizuv" and "logmode"
// copied under their full keys into the per-user store, "check_qmlc_gray_on"
// into "globalSetting", where the host's runtime reads them, and the three
// crash-guard switches logged. Unlike a DetectorConfig's listener it stays
// registered, so every successful update is applied, not only the first.
class SharedSettingsRefresh final : public IOnSettingsUpdateCallback {
 public:
  // Registers the process's one listener; later calls do nothing.
  static void attach();
  // Reads the switches now and copies them.
  static void apply();

  void onSettingsResult(bool success) override;
};

}  // namespace settings
