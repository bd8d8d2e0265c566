/*
 * Implements the driver-page and driver-update events. Each constructor fixes the event name, and
 * each fill() adds the fields in the order the receiver gets them, mostly through the base class's
 * GPU and driver helpers. Every event here except ResetGraphicsDeviceProcessResult adds
 * "launch_source". DownloadAndInstallDriverState adds one field after it.
 */
#include "telemetry/DriverPageEvents.h"

EnvDetectLaunch::EnvDetectLaunch() : EventTraceBaseTask("env_detect_launch") {}

void EnvDetectLaunch::fill(const EventGpuDescription& gpu, const std::string& systemVersion, bool isUserLaunch) {
  addGpu(gpu);
  add("system_version", systemVersion);
  add("is_user_launch", isUserLaunch);
  addLaunchSource();
}

UpdateVideoDriverBtnClickEvent::UpdateVideoDriverBtnClickEvent()
    : EventTraceBaseTask("update_video_driver_btn_click_event") {}

void UpdateVideoDriverBtnClickEvent::fill(const std::string& pageName, const std::string& buttonName,
                                          const EventGpuDescription& gpu, const std::string& systemVersion) {
  add("page_name", pageName);
  add("btn_name", buttonName);
  addGpu(gpu);
  add("system_version", systemVersion);
  addLaunchSource();
}

UpdateVideoDriverPageExposureEvent::UpdateVideoDriverPageExposureEvent()
    : EventTraceBaseTask("update_video_driver_page_exposure_event") {}

void UpdateVideoDriverPageExposureEvent::fill(const std::string& pageName, const EventGpuDescription& gpu,
                                              const std::string& systemVersion) {
  add("page_name", pageName);
  addGpu(gpu);
  add("system_version", systemVersion);
  addLaunchSource();
}

UpdateVideoDriverTipEvent::UpdateVideoDriverTipEvent() : EventTraceBaseTask("update_video_driver_tip") {}

void UpdateVideoDriverTipEvent::fill(bool accept, const EventGpuDescription& gpu, const std::string& systemVersion,
                                     const std::string& stage) {
  // Sent as the text "1" or "0", not the number that the base add(bool) would give.
  add("accept", accept ? "1" : "0");
  addGpu(gpu);
  add("system_version", systemVersion);
  add("stage", stage);
  addLaunchSource();
}

UserHostDriverConfigLimit::UserHostDriverConfigLimit() : EventTraceBaseTask("user_host_driver_config_limit") {}

void UserHostDriverConfigLimit::fill(const Fields& f) {
  add("hit", f.hit);
  // Empty text unless hit is set; when it is set, the value is "white_list" or "general_list"
  // depending on fromWhiteList.
  add("driver_list_type", f.hit ? (f.fromWhiteList ? "white_list" : "general_list") : "");
  add("is_old_driver", f.isOldDriver);
  // The key is sent exactly as spelled here; any other spelling would become a different field at
  // the receiver.
  add("limite_date", f.limitDate);
  addDriver(f.driver);
  add("is_notebook", f.isNotebook);
  add("driver_type", f.driverType);
  addNewDriver(f.newDriver);
  addLaunchSource();
}

DownloadAndInstallDriverResult::DownloadAndInstallDriverResult()
    : EventTraceBaseTask("download_install_driver_result") {}

void DownloadAndInstallDriverResult::fill(const Fields& f) {
  // The state goes out by name, and a value outside the list becomes "Unknown".
  add("state", driverInstallStateName(f.state));
  add("success", f.success);
  add("err_code", f.errorCode);
  add("err_msg", f.errorMessage);
  // Only the name, version and date of the pre-upgrade driver are added here; its IDs follow
  // further down as the plain "driver_vendor_id" and "driver_device_id".
  addDriverVersion(f.driver);
  // Gives keys such as "driver_version_after_upgrade"; the after-upgrade card's IDs are never
  // sent.
  addDriverVersion(f.driverAfterUpgrade, "_after_upgrade");
  addNewDriver(f.newDriver);
  add("driver_vendor_id", f.driver.vendorId);
  add("driver_device_id", f.driver.deviceId);
  addLaunchSource();
}

DownloadAndInstallDriverState::DownloadAndInstallDriverState() : EventTraceBaseTask("download_install_driver_state") {}

void DownloadAndInstallDriverState::fill(const Fields& f) {
  add("state", driverInstallStateName(f.state));
  add("err_code", f.errorCode);
  add("err_msg", f.errorMessage);
  addDriverVersion(f.driver);
  addNewDriver(f.newDriver);
  add("driver_vendor_id", f.driver.vendorId);
  add("driver_device_id", f.driver.deviceId);
  // The one event whose last field is not "launch_source".
  addLaunchSource();
  add("download_progress", f.downloadProgress);
}

ResetGraphicsDeviceProcessResult::ResetGraphicsDeviceProcessResult()
    : EventTraceBaseTask("reset_graphics_device_process_result") {}

void ResetGraphicsDeviceProcessResult::fill(bool success, int errorCode) {
  add("success", success);
  add("err_code", errorCode);
}
