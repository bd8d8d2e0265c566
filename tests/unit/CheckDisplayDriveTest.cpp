#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/unit/DetectionRun.h"

// "-check_display_drive <vendor>" through the real program: exit code 2 when
// the vendor's first card needs a driver update, 1 for everything else, over
// example machines with driver lists in the cached remote settings.

namespace {

using detection_run::Machine;
using nlohmann::json;

// Offers a 2024 driver for the RTX 3060 both example desktops carry.
json generalEntry() {
  return json::parse(R"({
    "support_os": [">=10.0.17763"], "support_video_card": ["NVIDIA GeForce RTX 3060"], "check_isnotebook": 0,
    "check_type": 0, "vendorID": "10DE", "date": "2024/2/21", "url": "https://packages.example/nv/551.61.exe",
    "md5": "0123456789abcdef0123456789abcdef", "version": "31.0.15.5161", "size": "654321000",
    "package_type": "exe"})");
}

// healthy-desktop's driver version is known to be bad.
json whiteEntry() {
  json entry = generalEntry();
  entry["date"] = "2024/4/16";
  entry["url"] = "https://packages.example/nv/552.22.exe";
  entry["support_driver_version"] = {"31.0.15.5123"};
  return entry;
}

std::string switches(bool detectionOn, const json& lists, const json& more = json::object()) {
  json members = more;
  if (detectionOn) members["checkVideoDriverSwitch265"] = 1;
  members["video_driver_download_config"] = lists;
  return json{{"feature_gray_config", members}}.dump();
}

class CheckDisplayDriveTest : public detection_run::DetectionRunTest {
 protected:
  // Background mode needs no display.
  void SetUp() override {}
};

TEST_F(CheckDisplayDriveTest, ExitCodesOverMachinesListsAndSwitches) {
  const json general = {{"download_config", {{"NVIDIA", json::array({generalEntry()})}}}};
  const json whiteAndGeneral = {{"white_list_card", {{"NVIDIA", json::array({whiteEntry()})}}},
                                {"download_config", {{"NVIDIA", json::array({generalEntry()})}}}};
  // An offer for unknown-vendor's board graphics, filed under the name unknown vendors get.
  json boardEntry = whiteEntry();
  boardEntry["support_video_card"] = {"Board Graphics Family (WDDM)"};
  boardEntry["support_driver_version"] = {"9.0.10.106"};
  const json unknownVendorWhiteList = {{"white_list_card", {{"UNKNOWN", json::array({boardEntry})}}}};
  const struct {
    const char* name;
    const char* machine;
    std::string switches;
    QStringList arguments;
    int exitCode;
    bool decided = true;  // the update rules ran for a card of the named vendor
  } cases[] = {
      {"switch off", "old-nvidia-driver", switches(false, general), {"-check_display_drive", "NVIDIA"}, 1},
      // The date limits apply here as in the window: a 2018 driver is old and a package is on offer.
      {"old driver, vendor in lower case", "old-nvidia-driver", switches(true, general),
       {"-check_display_drive", "nvidia"}, 2},
      {"old driver, nothing on offer", "old-nvidia-driver", switches(true, json::object()),
       {"-check_display_drive", "NVIDIA"}, 1},
      {"no card of that vendor", "old-nvidia-driver", switches(true, general), {"-check_display_drive", "AMD"}, 1, false},
      // A name that is no vendor of the three must not fall back to a card of an unknown vendor.
      {"a vendor name the check does not know", "unknown-vendor", switches(true, unknownVendorWhiteList),
       {"-check_display_drive", "Matrox"}, 1, false},
      {"no vendor argument", "old-nvidia-driver", switches(true, general), {"-check_display_drive"}, 1},
      {"an argument too many", "old-nvidia-driver", switches(true, general),
       {"-check_display_drive", "NVIDIA", "now"}, 1},
      {"driver newer than the limit", "healthy-desktop", switches(true, general), {"-check_display_drive", "NVIDIA"},
       1},
      {"white list wins", "healthy-desktop", switches(true, whiteAndGeneral), {"-check_display_drive", "NVIDIA"}, 2},
      {"limit from the switches", "healthy-desktop",
       switches(true, general, {{"videoDriverDateLimitNvidia", "2024-06-01"}}), {"-check_display_drive", "NVIDIA"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine(c.machine, {}, c.switches.c_str());
    const auto result = machine.request(c.arguments).run();
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.crashed) << result.standardError.toStdString();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.standardError.toStdString();
    const QString trace = machine.trace();
    if (QString(c.name) == "switch off") {
      EXPECT_TRUE(trace.contains("check drive switch offline"));
    } else if (c.arguments.size() == 2 && c.decided) {
      EXPECT_TRUE(trace.contains(QString("needLimitDriverDate:1 needUpdate:%1").arg(c.exitCode == 2 ? 1 : 0)))
          << trace.toStdString();
    }
  }
  expectNothingLeftRunning();
}

TEST_F(CheckDisplayDriveTest, TheSimulatedCheckPicksTheCardWithTheSameRules) {
  // The coordinator asks the rules for the engine's render card first; the
  // simulated check sets no date limits itself, yet an old driver counts as old.
  const json general = {{"download_config", {{"NVIDIA", json::array({generalEntry()})}}}};
  const struct {
    const char* machine;
    bool needsUpdate;
  } cases[] = {{"old-nvidia-driver", true}, {"healthy-desktop", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    Machine machine(c.machine, {}, switches(true, general).c_str());
    const auto result = machine.request({"-detect_simulate_check"}).run();
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const QString trace = machine.trace();
    EXPECT_EQ(trace.contains("getLumoRenderGpuInfo need update lumo_vendorID:10de lumo_deviceID:2504"),
              c.needsUpdate)
        << trace.toStdString();
  }
  expectNothingLeftRunning();
}

}  // namespace
