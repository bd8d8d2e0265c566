#pragma once

#include "settings/SettingsService.h"

namespace settings {

// The parameters every settings request carries. The device description is
// filled from what the device-information component has gathered; until it
// has, the fields are sent empty (the service drops them while the switch is off).
class DetectorCommonParams final : public ISettingsRetrieveCommonParams {
 public:
  nlohmann::json commonParams() override;
};

}  // namespace settings
