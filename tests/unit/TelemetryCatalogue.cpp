#include "tests/unit/TelemetryCatalogue.h"

#include "telemetry/CheckResultEvents.h"
#include "telemetry/DriverPageEvents.h"

namespace telemetry_catalogue {

const EventGpuDescription kGpu{"PCI\\VEN_10DE&DEV_2504", "10DE", "2504", "NVIDIA GeForce RTX 3060", "31.0.15.5123",
                               "2024-01-15"};
const EventNewDriver kOffered{"Game Ready", "https://drivers.test/p.exe", "0a1b", "31.0.15.5222", "2024-02-01",
                              "650000000"};

std::vector<std::string> layout(const EventTraceBaseTask& event) {
  std::vector<std::string> fields;
  for (const auto& [key, value] : event.params().items()) {
    const char* type = value.is_string() ? "s" : value.is_number_integer() ? "i" : "?";
    fields.push_back(key + ":" + type);
  }
  return fields;
}

namespace {

std::vector<std::string> withGpu(std::vector<std::string> head, std::vector<std::string> tail) {
  for (const char* k : {"hardware_id", "vendor_id", "device_id", "driver_name", "driver_version", "driver_date"})
    head.push_back(std::string(k) + ":s");
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const std::vector<std::string> kDriver = {"driver_vendor_id:s", "driver_device_id:s", "driver_name:s",
                                          "driver_version:s", "driver_date:s"};
const std::vector<std::string> kNewDriver = {"new_driver_name:s",    "new_driver_url:s",  "new_driver_md5:s",
                                             "new_driver_version:s", "new_driver_date:s", "new_driver_filesize:s"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

std::vector<CatalogueRow> catalogue() {
  std::vector<CatalogueRow> rows;
  auto launch = std::make_shared<EnvDetectLaunch>();
  launch->fill(kGpu, "Windows 10.0.19045", true);
  rows.push_back({launch, "env_detect_launch", withGpu({}, {"system_version:s", "is_user_launch:i", "launch_source:s"})});

  auto click = std::make_shared<UpdateVideoDriverBtnClickEvent>();
  click->fill("update_driver", "ok_btn", kGpu, "Windows 10");
  rows.push_back({click, "update_video_driver_btn_click_event",
                  withGpu({"page_name:s", "btn_name:s"}, {"system_version:s", "launch_source:s"})});

  auto exposure = std::make_shared<UpdateVideoDriverPageExposureEvent>();
  exposure->fill("success", kGpu, "Windows 10");
  rows.push_back({exposure, "update_video_driver_page_exposure_event",
                  withGpu({"page_name:s"}, {"system_version:s", "launch_source:s"})});

  auto tip = std::make_shared<UpdateVideoDriverTipEvent>();
  tip->fill(true, kGpu, "Windows 10", "checkDriver");
  rows.push_back({tip, "update_video_driver_tip",
                  withGpu({"accept:s"}, {"system_version:s", "stage:s", "launch_source:s"})});

  auto limit = std::make_shared<UserHostDriverConfigLimit>();
  limit->fill({true, true, true, "2018-01-01", kGpu, false, "general", kOffered});
  rows.push_back({limit, "user_host_driver_config_limit",
                  concat({{"hit:i", "driver_list_type:s", "is_old_driver:i", "limite_date:s"}, kDriver,
                          {"is_notebook:i", "driver_type:s"}, kNewDriver, {"launch_source:s"}})});

  auto request = std::make_shared<EnvConfigRequest>();
  request->fill("gpu_driver_bug_list", "https://x.test/list.json");
  rows.push_back({request, "env_detector_settings_request", {"config_name:s", "config_url:s", "launch_source:s"}});

  auto settingsResult = std::make_shared<EnvDetectorSettingsResult>();
  settingsResult->fill(false, 404, "not found", "settings");
  rows.push_back({settingsResult, "env_detector_settings_result",
                  {"success:i", "err_code:i", "err_msg:s", "config_name:s", "launch_source:s"}});

  auto simulate = std::make_shared<SimulateDetectResult>();
  simulate->fill(true, "Qt6Detect", true, false, "{}", "{\"a\":1}");
  rows.push_back({simulate, "env_simulate_detect_result",
                  {"need_recheck:i", "detect_name:s", "need_check:i", "need_reset:i", "old_env:s", "new_env:s",
                   "launch_source:s"}});

  auto decode = std::make_shared<EnvLumoDecodeEncodeCheckResult>();
  EnvLumoDecodeEncodeCheckResult::Fields decodeFields;
  decodeFields.mode = "full";
  decodeFields.driver1 = kGpu;
  decode->fill(decodeFields);
  std::vector<std::string> decodeLayout = {"mode:s"};
  for (const char* k : {"skip_check_flag", "skip_check_encoder_flag", "dx9_0_support", "dx9_1_support", "dx9_support",
                        "dx11_0_support", "dx11_1_support", "dx11_support", "cuvid_support", "qsv_support",
                        "env_nv_support", "env_qsv_support", "env_amf_support"})
    decodeLayout.push_back(std::string(k) + ":i");
  for (const char* n : {"1", "2"})
    for (const char* k : {"driver_vendor_id_", "driver_device_id_", "driver_name_", "driver_version_", "driver_date_"})
      decodeLayout.push_back(std::string(k) + n + ":s");
  decodeLayout.push_back("launch_source:s");
  rows.push_back({decode, "env_lumo_decode_encode_check_result", decodeLayout});

  auto write = std::make_shared<EnvWriteConfigFile>();
  write->fill("lumosdk.ini", "angle_device", "d3d11");
  rows.push_back({write, "env_write_config_success", {"file_name:s", "key:s", "value:s", "launch_source:s"}});

  auto cbr = std::make_shared<CbrCheckResult>();
  cbr->fill(0, kGpu);
  rows.push_back({cbr, "cbr_check_result", concat({{"result:i"}, kDriver, {"launch_source:s"}})});

  auto shim = std::make_shared<NvShimCheckResult>();
  shim->fill(true, 2, kGpu);
  rows.push_back({shim, "nv_shim_check_result", concat({{"need_reset:i", "result:i"}, kDriver, {"launch_source:s"}})});

  auto gsync = std::make_shared<NvidiaGSyncCheckResult>();
  gsync->fill(true, 1, kGpu);
  rows.push_back(
      {gsync, "nvidia_gsync_check_result", concat({{"success:i", "result:i"}, kDriver, {"launch_source:s"}})});

  auto render = std::make_shared<Qt6RenderCheckResult>();
  render->fill(true, "d3d11", false, true);
  rows.push_back({render, "qt6_render_check_result",
                  {"RenderDetect_hardware_Enable:i", "RenderDetect_qt_render_engine:s", "RenderDetect_qt_d3d_no_flip:i",
                   "Final_hardware_Enable:i", "launch_source:s"}});

  auto bug = std::make_shared<EnvGpuDriverBugHit>();
  bug->fill(17, "flicker", "hardware_decode", "8086", "9A49");
  rows.push_back({bug, "env_gpu_driver_bug_hit",
                  {"hit_id:i", "desc:s", "hit_feature:s", "driver_vendor_id:s", "driver_device_id:s", "launch_source:s"}});

  auto result = std::make_shared<DownloadAndInstallDriverResult>();
  result->fill({DriverInstallState::InstallSuccess, true, 0, "", kGpu, kGpu, kOffered});
  rows.push_back({result, "download_install_driver_result",
                  concat({{"state:s", "success:i", "err_code:i", "err_msg:s", "driver_name:s", "driver_version:s",
                           "driver_date:s", "driver_name_after_upgrade:s", "driver_version_after_upgrade:s",
                           "driver_date_after_upgrade:s"},
                          kNewDriver,
                          {"driver_vendor_id:s", "driver_device_id:s", "launch_source:s"}})});

  auto state = std::make_shared<DownloadAndInstallDriverState>();
  state->fill({DriverInstallState::Download, 0, "", kGpu, kOffered, 42});
  rows.push_back({state, "download_install_driver_state",
                  concat({{"state:s", "err_code:i", "err_msg:s", "driver_name:s", "driver_version:s", "driver_date:s"},
                          kNewDriver,
                          {"driver_vendor_id:s", "driver_device_id:s", "launch_source:s", "download_progress:i"}})});

  auto reset = std::make_shared<ResetGraphicsDeviceProcessResult>();
  reset->fill(false, -3);
  rows.push_back({reset, "reset_graphics_device_process_result", {"success:i", "err_code:i"}});
  return rows;
}

}  // namespace telemetry_catalogue
