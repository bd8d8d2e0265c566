#include "platform/profile/DevicesProfile.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/profile/JsonFieldReader.h"

namespace platform {

namespace {

using profile::JsonFieldReader;
using profile::ProfileFieldError;

std::optional<std::string> optionalString(JsonFieldReader& r, const char* key) {
  if (!r.has(key)) return std::nullopt;
  return r.string(key, "");
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::uint64_t readDate(JsonFieldReader& r, const char* key) {
  const std::string text = r.string(key, "");
  const std::optional<std::uint64_t> ticks = fileTimeFromDate(text);
  if (!ticks) throw ProfileFieldError(r.pointerOf(key), "must be a date like \"2023-05-09\", found \"" + text + "\"");
  return *ticks;
}

template <class T>
T readChoice(JsonFieldReader& r, const char* key, std::initializer_list<std::pair<const char*, T>> choices, T none) {
  const std::string text = r.string(key, "");
  if (text.empty()) return none;
  std::string list;
  for (const auto& [name, value] : choices) {
    if (text == name) return value;
    list += list.empty() ? "" : ", ";
    list += name;
  }
  throw ProfileFieldError(r.pointerOf(key), "must be one of " + list + ", found \"" + text + "\"");
}

void readDisplay(JsonFieldReader& r, DevicesProfile::Display& d) {
  d.instanceId = r.requiredString("instance_id");
  d.instanceIdFails = r.boolean("instance_id_fails", false);
  d.problemCode = r.uint32("problem_code", 0);
  d.primary = r.boolean("primary", false);
  if (r.has("driver_date")) d.driverDate = readDate(r, "driver_date");
  d.driverVersion = optionalString(r, "driver_version");
  d.driverDesc = optionalString(r, "driver_desc");
  // A driver's registry text, turned into the system code page, need not be UTF-8,
  // which a JSON string cannot hold: such a name is written as its bytes.
  if (r.has("driver_desc_bytes")) {
    if (d.driverDesc) throw ProfileFieldError(r.pointerOf("driver_desc_bytes"), "cannot come with driver_desc");
    const std::vector<std::uint8_t> bytes = r.hexBytes("driver_desc_bytes");
    d.driverDesc = std::string(bytes.begin(), bytes.end());
  }
  d.driverProvider = optionalString(r, "driver_provider");
  r.object("reset", [&](JsonFieldReader& reset) {
    d.disableError = reset.uint32("disable_error", 0);
    d.enableError = reset.uint32("enable_error", 0);
    d.failStep = readChoice<StateChangeStep>(reset, "fail_step",
                                             {{"set_class_install_params", StateChangeStep::SetClassInstallParams},
                                              {"call_class_installer", StateChangeStep::CallClassInstaller}},
                                             StateChangeStep::CallClassInstaller);
  });
}

void readSamples(JsonFieldReader& r, const char* key, std::vector<CounterSample>& into) {
  r.objectArray(key, [&](JsonFieldReader& s, std::size_t) {
    into.push_back({s.requiredString("instance"), static_cast<double>(s.unsignedInteger("value", 0))});
  });
}

}  // namespace

std::optional<std::uint64_t> fileTimeFromDate(const std::string& text) {
  int year = 0, month = 0, day = 0;
  bool ok = text.size() == 10 && text[4] == '-' && text[7] == '-';
  for (std::size_t i = 0; ok && i < text.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (text[i] < '0' || text[i] > '9') ok = false;
  }
  if (ok) {
    year = std::stoi(text.substr(0, 4));
    month = std::stoi(text.substr(5, 2));
    day = std::stoi(text.substr(8, 2));
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    ok = year >= 1601 && month >= 1 && month <= 12 && day >= 1 &&
         day <= kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
  }
  if (!ok) return std::nullopt;
  std::uint64_t days = 0;
  for (int y = 1601; y < year; ++y) days += isLeap(y) ? 366 : 365;
  static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  days += static_cast<std::uint64_t>(kBefore[month - 1] + (month > 2 && isLeap(year) ? 1 : 0) + day - 1);
  return days * 86400ULL * 10000000ULL;
}

void readDevicesProfile(JsonFieldReader& section, DevicesProfile& into) {
  into.displayClassFails = section.boolean("display_class_fails", false);
  section.objectArray("display_devices", [&](JsonFieldReader& r, std::size_t) {
    into.displays.emplace_back();
    readDisplay(r, into.displays.back());
  });

  section.object("gpu_memory_counters", [&](JsonFieldReader& r) {
    GpuMemoryCounters& c = into.gpuMemoryCounters;
    c.failedAt = readChoice<PdhStep>(r, "fail_at",
                                     {{"open_query", PdhStep::OpenQuery},
                                      {"add_counter", PdhStep::AddCounter},
                                      {"collect_query_data", PdhStep::CollectQueryData},
                                      {"get_formatted_counter_array", PdhStep::GetFormattedCounterArray}},
                                     PdhStep::None);
    c.status = r.uint32("status", c.failedAt == PdhStep::None ? 0 : 0xC0000BB8u);
    readSamples(r, "dedicated", c.dedicated);
    readSamples(r, "shared", c.shared);
  });

  section.object("cpu", [&](JsonFieldReader& r) {
    into.cpuRegistryName = optionalString(r, "registry_name");
    if (r.has("registry_mhz")) into.cpuRegistryMhz = r.uint32("registry_mhz", 0);
    into.cpuidBrand = optionalString(r, "cpuid_brand");
    into.processors = r.uint32("processors", 1);
  });

  section.object("memory", [&](JsonFieldReader& r) {
    into.memory.ok = true;
    into.memory.totalPhysical = r.unsignedInteger("total_physical", 0);
    into.memory.availablePhysical = r.unsignedInteger("available_physical", 0, into.memory.totalPhysical);
  });

  section.object("audio", [&](JsonFieldReader& r) {
    r.objectArray("setup_devices", [&](JsonFieldReader& d, std::size_t) {
      AudioSetupDevice device;
      device.instanceId = d.requiredString("instance_id");
      device.friendlyName = d.string("friendly_name", "");
      device.driverKey = d.string("driver_key", "");
      device.driverVersion = d.string("driver_version", "");
      into.audioSetupDevices.push_back(std::move(device));
    });
    r.objectArray("render_endpoints", [&](JsonFieldReader& e, std::size_t) {
      into.audioRender.endpoints.push_back({e.requiredString("id"), e.string("friendly_name", "")});
    });
    into.audioRender.failure = readChoice<AudioFailure>(r, "fail_at",
                                                        {{"create_enumerator", AudioFailure::CreateEnumerator},
                                                         {"enumerate_devices", AudioFailure::EnumerateDevices},
                                                         {"get_device_count", AudioFailure::GetDeviceCount}},
                                                        AudioFailure::None);
  });

  section.object("screen", [&](JsonFieldReader& r) {
    into.screen.width = static_cast<int>(r.integer("width", 0, 0, 65535));
    into.screen.height = static_cast<int>(r.integer("height", 0, 0, 65535));
    into.screen.devicePixelRatio = static_cast<double>(r.integer("scale_percent", 100, 25, 800)) / 100.0;
  });
}

}  // namespace platform
