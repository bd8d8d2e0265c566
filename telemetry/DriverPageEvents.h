#pragma once

#include <string>

#include "telemetry/DriverInstallState.h"
#include "telemetry/EventTraceBaseTask.h"

// Events of the window's pages and the driver-update path. Each type's
// fill() puts its fields into the params in the order the receiver expects;
// kImmediate says whether the reporter hands it over at once or through
// the event loop.

// "env_detect_launch"
class EnvDetectLaunch : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = true;
  EnvDetectLaunch();
  void fill(const EventGpuDescription& gpu, const std::string& systemVersion, bool isUserLaunch);
};

// "update_video_driver_btn_click_event"
class UpdateVideoDriverBtnClickEvent : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = true;
  UpdateVideoDriverBtnClickEvent();
  void fill(const std::string& pageName, const std::string& buttonName, const EventGpuDescription& gpu,
            const std::string& systemVersion);
};

// "update_video_driver_page_exposure_event"
class UpdateVideoDriverPageExposureEvent : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = true;
  UpdateVideoDriverPageExposureEvent();
  void fill(const std::string& pageName, const EventGpuDescription& gpu, const std::string& systemVersion);
};

// "update_video_driver_tip"
class UpdateVideoDriverTipEvent : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = true;
  UpdateVideoDriverTipEvent();
  void fill(bool accept, const EventGpuDescription& gpu, const std::string& systemVersion, const std::string& stage);
};

// "user_host_driver_config_limit"
class UserHostDriverConfigLimit : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = true;
  struct Fields {
    bool hit = false;                // the driver-update decision found an update
    bool fromWhiteList = false;      // the update record came from the white list
    bool isOldDriver = false;
    std::string limitDate;           // the driver-date limit in force
    EventGpuDescription driver;
    bool isNotebook = false;
    std::string driverType;          // the update type's name
    EventNewDriver newDriver;
  };
  UserHostDriverConfigLimit();
  void fill(const Fields& fields);
};

// "download_install_driver_result"
class DownloadAndInstallDriverResult : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = true;
  struct Fields {
    DriverInstallState state = DriverInstallState::Unknown;
    bool success = false;
    int errorCode = 0;
    std::string errorMessage;
    EventGpuDescription driver;              // before the upgrade
    EventGpuDescription driverAfterUpgrade;  // name, version and date are reported
    EventNewDriver newDriver;
  };
  DownloadAndInstallDriverResult();
  void fill(const Fields& fields);
};

// "download_install_driver_state"
class DownloadAndInstallDriverState : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = true;
  struct Fields {
    DriverInstallState state = DriverInstallState::Unknown;
    int errorCode = 0;
    std::string errorMessage;
    EventGpuDescription driver;
    EventNewDriver newDriver;
    int downloadProgress = 0;
  };
  DownloadAndInstallDriverState();
  void fill(const Fields& fields);
};

// "reset_graphics_device_process_result"; the one event without "launch_source".
class ResetGraphicsDeviceProcessResult : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = true;
  ResetGraphicsDeviceProcessResult();
  void fill(bool success, int errorCode);
};
