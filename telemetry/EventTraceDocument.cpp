/*
 * Assembles the JSON body of a telemetry request. user(), header() and custom() read the machine,
 * the settings and the build constants into ordered objects. DocumentFrame serialises user and
 * header once into a prefix that ends by opening the events array. build() then appends each
 * event's element and a fixed tail. instance() keeps one frame for the whole process, so later
 * changes to the device or the settings never reach the header that is sent.
 */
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

// A missing setting becomes an empty string, because QVariant::toString gives that for an invalid
// variant.
std::string text(const QVariant& value) { return value.toString().toStdString(); }

// The JSON text of `value` as an object member: "key":value.
std::string member(const char* key, const nlohmann::ordered_json& value) {
  // Serialises the key through the JSON writer so its quoting and escaping match; for example,
  // "user" with an object gives "user":{...}.
  return telemetry_json::compactText(nlohmann::ordered_json(key)) + ':' + telemetry_json::compactText(value);
}

// Closes the events array and the top-level object, with "verbose":1 as the last member.
constexpr char kTail[] = R"(],"verbose":1})";

}  // namespace

nlohmann::ordered_json user(platform::Platform& platform) {
  std::string uniqueId = platform.system().machineUniqueId();
  // An empty machine ID is replaced by kUnknownDevice, so "user_unique_id" is never blank.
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
  // For example, ("", "beta") gives "beta", and two empty strings give "alpha".
  return "alpha";
}

nlohmann::ordered_json custom(DeviceInfo& device) {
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
  // scid, installDir and installTime come from the Settings store; a key that is absent becomes
  // empty text.
  custom["scid"] = text(store.value("scid"));
  custom["install_dir"] = text(store.value("installDir"));
  custom["install_time"] = text(store.value("installTime"));
  custom["build_number"] = LumoConfig::product::BUILDNUMBER;
  return custom;
}

nlohmann::ordered_json header(platform::Platform& platform, DeviceInfo& device) {
  nlohmann::ordered_json header;
  header["app_id"] = LumoConfig::deviceRegister::AID;
  header["app_version"] = LumoConfig::product::VERSION;
  header["app_install_id"] = settings::installId();
  header["os_name"] = LumoConfig::effectPlatfrom::PLATFROM;
  header["os_version"] = platform.system().osVersion().text;
  header["app_channel"] = text(IniSettings(QString::fromUtf8(kChannelFile)).value(kChannelKey));
  header["traffic_type"] = trafficType(LumoConfig::product::GRAYVER, LumoConfig::product::RELEASETYPE);
  // custom goes into header as a compact JSON string, not as a nested object.
  header["custom"] = telemetry_json::compactText(custom(device));
  return header;
}

// Whatever the machine answers, empty or not, is kept in the text: it is asked once.
DocumentFrame::DocumentFrame(platform::Platform& platform, DeviceInfo& device)
    : head_('{' + member("user", user(platform)) + ',' + member("header", header(platform, device)) +
            R"(,"events":[)") {}

DocumentFrame::DocumentFrame(platform::Platform& platform) {
  // This DeviceInfo lives only while the delegated frame is built; the frame keeps nothing but the
  // finished text.
  DeviceInfo device(platform);
  *this = DocumentFrame(platform, device);
}

// The frame is allocated on the heap and never deleted, so it stays usable even during static
// destruction at exit. The function-local static makes the first construction thread-safe.
const DocumentFrame& DocumentFrame::instance() {
  // The process's own device reader: what the pages and checks asked before is not asked again.
  static const DocumentFrame* const frame = new DocumentFrame(platform::current(), DeviceInfo::instance());
  return *frame;
}

std::string DocumentFrame::build(const std::vector<std::shared_ptr<EventTraceBaseTask>>& events) const {
  std::string document;
  // The 512 bytes per event are only a capacity guess that cuts down reallocations, not a limit.
  document.reserve(head_.size() + 512 * events.size() + sizeof kTail);
  document += head_;
  bool first = true;
  for (const auto& event : events) {
    // Commas go only between elements, so an empty batch yields "events":[].
    if (!first) document += ',';
    first = false;
    document += telemetry_json::compactText(event->toEventElement());
  }
  document += kTail;
  return document;
}

std::string build(const std::vector<std::shared_ptr<EventTraceBaseTask>>& events) {
  return DocumentFrame::instance().build(events);
}

}  // namespace event_trace_document
