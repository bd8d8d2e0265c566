#include "settings/DetectorCommonParams.h"

#include "detectors/ConfigFiles.h"

namespace settings {

nlohmann::json DetectorCommonParams::commonParams() {
  nlohmann::json params = {{"enterprise_ids", ""}, {"device_brand", ""}};
  for (const std::string& key : deviceDescriptionParamKeys()) params[key] = "";
  // What the last check run recorded; the files are read anew for each request.
  params["opengl_version"] = readConfig(config_files::kOpenglVersion).toStdString();
  params["nv_driver_branch_version"] = readConfig(config_files::kNvDriverBranchVersion).toStdString();
  return params;
}

}  // namespace settings
