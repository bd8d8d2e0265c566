/*
 * Each check and configuration event gets a constructor that fixes its event name and a fill()
 * that adds its fields to the params. Every fill() here ends with addLaunchSource(), so
 * "launch_source" is the last key of each of these events. The order of the add calls is the order
 * the receiver sees, so reordering lines changes the JSON that is sent. Calling fill() a second
 * time overwrites values in place in the ordered params and does not move their keys.
 */
#include "telemetry/CheckResultEvents.h"

EnvConfigRequest::EnvConfigRequest() : EventTraceBaseTask("env_detector_settings_request") {}

void EnvConfigRequest::fill(const std::string& configName, const std::string& configUrl) {
  add("config_name", configName);
  add("config_url", configUrl);
  addLaunchSource();
}

EnvDetectorSettingsResult::EnvDetectorSettingsResult() : EventTraceBaseTask("env_detector_settings_result") {}

void EnvDetectorSettingsResult::fill(bool success, int errorCode, const std::string& errorMessage,
                                     const std::string& configName) {
  // Booleans go out as 1 or 0 through the base class's add(bool), not as JSON true or false.
  add("success", success);
  add("err_code", errorCode);
  add("err_msg", errorMessage);
  add("config_name", configName);
  addLaunchSource();
}

SimulateDetectResult::SimulateDetectResult() : EventTraceBaseTask("env_simulate_detect_result") {}

void SimulateDetectResult::fill(bool needRecheck, const std::string& detectName, bool needCheck, bool needReset,
                                const std::string& oldEnv, const std::string& newEnv) {
  add("need_recheck", needRecheck);
  add("detect_name", detectName);
  add("need_check", needCheck);
  add("need_reset", needReset);
  add("old_env", oldEnv);
  add("new_env", newEnv);
  addLaunchSource();
}

EnvLumoDecodeEncodeCheckResult::EnvLumoDecodeEncodeCheckResult()
    : EventTraceBaseTask("env_lumo_decode_encode_check_result") {}

// Takes a struct because there are so many fields; each int goes out as a number, in the order
// listed here.
void EnvLumoDecodeEncodeCheckResult::fill(const Fields& f) {
  add("mode", f.mode);
  add("skip_check_flag", f.skipCheckFlag);
  add("skip_check_encoder_flag", f.skipCheckEncoderFlag);
  add("dx9_0_support", f.dx9_0Support);
  add("dx9_1_support", f.dx9_1Support);
  add("dx9_support", f.dx9Support);
  add("dx11_0_support", f.dx11_0Support);
  add("dx11_1_support", f.dx11_1Support);
  add("dx11_support", f.dx11Support);
  add("cuvid_support", f.cuvidSupport);
  add("qsv_support", f.qsvSupport);
  add("env_nv_support", f.envNvSupport);
  add("env_qsv_support", f.envQsvSupport);
  add("env_amf_support", f.envAmfSupport);
  // Both cards' driver fields are added with suffixes: driver1 yields "driver_vendor_id_1" through
  // "driver_date_1", then driver2 gives the same five keys ending in "_2".
  addDriver(f.driver1, "_1");
  addDriver(f.driver2, "_2");
  addLaunchSource();
}

EnvWriteConfigFile::EnvWriteConfigFile() : EventTraceBaseTask("env_write_config_success") {}

void EnvWriteConfigFile::fill(const std::string& fileName, const std::string& key, const std::string& value) {
  add("file_name", fileName);
  add("key", key);
  add("value", value);
  addLaunchSource();
}

CbrCheckResult::CbrCheckResult() : EventTraceBaseTask("cbr_check_result") {}

void CbrCheckResult::fill(int result, const EventGpuDescription& driver) {
  add("result", result);
  // With no suffix, addDriver writes the plain keys "driver_vendor_id", "driver_device_id",
  // "driver_name", "driver_version" and "driver_date".
  addDriver(driver);
  addLaunchSource();
}

NvShimCheckResult::NvShimCheckResult() : EventTraceBaseTask("nv_shim_check_result") {}

void NvShimCheckResult::fill(bool needReset, int result, const EventGpuDescription& driver) {
  add("need_reset", needReset);
  add("result", result);
  addDriver(driver);
  addLaunchSource();
}

NvidiaGSyncCheckResult::NvidiaGSyncCheckResult() : EventTraceBaseTask("nvidia_gsync_check_result") {}

void NvidiaGSyncCheckResult::fill(bool success, int result, const EventGpuDescription& driver) {
  add("success", success);
  add("result", result);
  addDriver(driver);
  addLaunchSource();
}

Qt6RenderCheckResult::Qt6RenderCheckResult() : EventTraceBaseTask("qt6_render_check_result") {}

void Qt6RenderCheckResult::fill(bool hardwareEnable, const std::string& renderEngine, bool d3dNoFlip,
                                bool finalHardwareEnable) {
  // These mixed-case keys are sent exactly as written, so renaming one changes the field the
  // receiver gets.
  add("RenderDetect_hardware_Enable", hardwareEnable);
  add("RenderDetect_qt_render_engine", renderEngine);
  add("RenderDetect_qt_d3d_no_flip", d3dNoFlip);
  add("Final_hardware_Enable", finalHardwareEnable);
  addLaunchSource();
}

EnvGpuDriverBugHit::EnvGpuDriverBugHit() : EventTraceBaseTask("env_gpu_driver_bug_hit") {}

void EnvGpuDriverBugHit::fill(int hitId, const std::string& description, const std::string& hitFeature,
                              const std::string& vendorId, const std::string& deviceId) {
  add("hit_id", hitId);
  add("desc", description);
  add("hit_feature", hitFeature);
  // Vendor and device IDs arrive here as separate text rather than an EventGpuDescription, yet go
  // out under the same key names that addDriver uses.
  add("driver_vendor_id", vendorId);
  add("driver_device_id", deviceId);
  addLaunchSource();
}
