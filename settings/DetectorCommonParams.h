#pragma once

#include "settings/SettingsService.h"

namespace settings {

// The parameters every settings request carries. The device description holds
// what the checks have recorded in "commonSetting.ini" ("opengl_version",
// "nv_driver_branch_version"); the other fields are sent empty (the service
// drops them all while the switch is off).
class DetectorCommonParams final : public ISettingsRetrieveCommonParams {
 public:
  nlohmann::json commonParams() override;
};

}  // namespace settings
