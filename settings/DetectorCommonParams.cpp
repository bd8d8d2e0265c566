#include "settings/DetectorCommonParams.h"

namespace settings {

nlohmann::json DetectorCommonParams::commonParams() {
  nlohmann::json params = {{"enterprise_ids", ""}, {"device_brand", ""}};
  for (const std::string& key : deviceDescriptionParamKeys()) params[key] = "";
  return params;
}

}  // namespace settings
