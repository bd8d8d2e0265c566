#include "telemetry/EventTraceDocument.h"

#include <QVariant>

#include "detectors/IniSettings.h"
#include "detectors/Settings.h"
#include "deviceinfo/DeviceInfo.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "settings/DeviceRegistration.h"
#include "telemetry/EventTraceBaseTask.h"
#include "telemetry/TelemetryJson.h"

namespace event_trace_document {

namespace {

std::string osVersionText() { return platform::current().system().osVersion().text; }

std::string text(const QVariant& value) { return value.toString().toStdString(); }

}  // namespace

nlohmann::ordered_json user() {
  std::string uniqueId = platform::current().system().machineUniqueId();
  if (uniqueId.empty()) uniqueId = kUnknownDevice;
  nlohmann::ordered_json user;
  user["user_unique_id"] = uniqueId;
  user["user_is_login"] = false;
  user["device_id"] = settings::deviceId();
  user["user_id"] = "";
  return user;
}

std::string trafficType(const std::string& grayVersion, const std::string& releaseType) {
  if (!grayVersion.empty()) return grayVersion;
  if (!releaseType.empty()) return releaseType;
  return "alpha";
}

nlohmann::ordered_json custom() {
  DeviceInfo& device = DeviceInfo::instance();
  Settings store;
  nlohmann::ordered_json custom;
  custom["cpu"] = device.GetCpuName();
  custom["using_gpu"] = device.GetUsingGpuName();
  custom["memory"] = device.GetMemoryMb();
  custom["dpi"] = device.GetDpi();
  custom["resolution"] = device.GetResolution();
  custom["c_gpu"] = device.GetIntegratedGpuName();
  custom["c_gpu_driver_version"] = device.GetIntegratedGpuDriverVersion();
  custom["gpu"] = device.GetGpuNames();
  custom["gpu_driver_version"] = device.GetGpuDriverVersions();
  custom["apu"] = device.GetAudioNames();
  custom["apu_driver_version"] = device.GetAudioDriverVersions();
  custom["scid"] = text(store.value("scid"));
  custom["install_dir"] = text(store.value("installDir"));
  custom["install_time"] = text(store.value("installTime"));
  custom["build_number"] = LumoConfig::product::BUILDNUMBER;
  return custom;
}

nlohmann::ordered_json header() {
  nlohmann::ordered_json header;
  header["app_id"] = LumoConfig::deviceRegister::AID;
  header["app_version"] = LumoConfig::product::VERSION;
  header["app_install_id"] = settings::installId();
  header["os_name"] = LumoConfig::effectPlatfrom::PLATFROM;
  header["os_version"] = osVersionText();
  header["app_channel"] = text(IniSettings(QString::fromUtf8(kChannelFile)).value(kChannelKey));
  header["traffic_type"] = trafficType(LumoConfig::product::GRAYVER, LumoConfig::product::RELEASETYPE);
  header["custom"] = telemetry_json::compactText(custom());
  return header;
}

std::string build(const std::vector<std::shared_ptr<EventTraceBaseTask>>& events) {
  nlohmann::ordered_json document;
  document["user"] = user();
  document["header"] = header();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& event : events) list.push_back(event->toEventElement());
  document["events"] = std::move(list);
  document["verbose"] = 1;
  return telemetry_json::compactText(document);
}

}  // namespace event_trace_document
