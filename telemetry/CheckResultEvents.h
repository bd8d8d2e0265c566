/*
 * Declares the check and configuration events. Each one is a subclass of EventTraceBaseTask that
 * pairs a fixed event name with a fill() taking that event's fields. kImmediate is a compile-time
 * flag that a reporter passes to the trace manager's addTask together with the event, as
 * ConfigResultTelemetry does with EnvDetectorSettingsResult. SimulateDetectResult is the only type
 * in this file whose flag is true.
 */
#pragma once

#include <string>

#include "telemetry/EventTraceBaseTask.h"

// Events of the checks, the configuration they write and the remote
// configuration they fetch. None is urgent: reporters on worker threads hand
// them over through the event loop.

// "env_detector_settings_request"
class EnvConfigRequest : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = false;
  EnvConfigRequest();
  void fill(const std::string& configName, const std::string& configUrl);
};

// "env_detector_settings_result"
class EnvDetectorSettingsResult : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = false;
  EnvDetectorSettingsResult();
  void fill(bool success, int errorCode, const std::string& errorMessage, const std::string& configName);
};

// "env_simulate_detect_result"
class SimulateDetectResult : public EventTraceBaseTask {
 public:
  // This is the one event here marked immediate; a reporter that passes kImmediate to addTask asks
  // for it to be handed over at once.
  static constexpr bool kImmediate = true;
  SimulateDetectResult();
  void fill(bool needRecheck, const std::string& detectName, bool needCheck, bool needReset,
            const std::string& oldEnv, const std::string& newEnv);
};

// "env_lumo_decode_encode_check_result"
class EnvLumoDecodeEncodeCheckResult : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = false;
  // The bundle of fields for fill(). Every int flag defaults to 0, so a check that leaves one
  // unset reports it as 0.
  struct Fields {
    std::string mode;
    int skipCheckFlag = 0;
    int skipCheckEncoderFlag = 0;
    int dx9_0Support = 0;
    int dx9_1Support = 0;
    int dx9Support = 0;
    int dx11_0Support = 0;
    int dx11_1Support = 0;
    int dx11Support = 0;
    int cuvidSupport = 0;
    int qsvSupport = 0;
    int envNvSupport = 0;
    int envQsvSupport = 0;
    int envAmfSupport = 0;
    // These two card descriptions go out with the key suffixes "_1" and "_2".
    EventGpuDescription driver1;
    EventGpuDescription driver2;
  };
  EnvLumoDecodeEncodeCheckResult();
  void fill(const Fields& fields);
};

// "env_write_config_success"
class EnvWriteConfigFile : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = false;
  EnvWriteConfigFile();
  void fill(const std::string& fileName, const std::string& key, const std::string& value);
};

// "cbr_check_result"
class CbrCheckResult : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = false;
  CbrCheckResult();
  void fill(int result, const EventGpuDescription& driver);
};

// "nv_shim_check_result"
class NvShimCheckResult : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = false;
  NvShimCheckResult();
  void fill(bool needReset, int result, const EventGpuDescription& driver);
};

// "nvidia_gsync_check_result"
class NvidiaGSyncCheckResult : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = false;
  NvidiaGSyncCheckResult();
  void fill(bool success, int result, const EventGpuDescription& driver);
};

// "qt6_render_check_result"
class Qt6RenderCheckResult : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = false;
  Qt6RenderCheckResult();
  void fill(bool hardwareEnable, const std::string& renderEngine, bool d3dNoFlip, bool finalHardwareEnable);
};

// "env_gpu_driver_bug_hit"
class EnvGpuDriverBugHit : public EventTraceBaseTask {
 public:
  static constexpr bool kImmediate = false;
  EnvGpuDriverBugHit();
  // vendorId and deviceId are plain text and are reported under the "driver_vendor_id" and
  // "driver_device_id" keys.
  void fill(int hitId, const std::string& description, const std::string& hitFeature, const std::string& vendorId,
            const std::string& deviceId);
};
