#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <string>

#include "deviceinfo/NotebookDetection.h"
#include "platform/Firmware.h"
#include "platform/host/HostFirmware.h"
#include "tests/kit/TempHome.h"
#include "tests/unit/FirmwareTestSupport.h"

namespace {

using firmware_test::machineWithFirmware;

class NotebookDetectionTest : public firmware_test::TracedTest {};

std::string firmware(int batteryFlag, const std::string& chassisTypes) {
  return R"({"battery_flag":)" + std::to_string(batteryFlag) + R"(,"enclosures":[{"chassis_types":")" + chassisTypes +
         R"("}]})";
}

TEST_F(NotebookDetectionTest, DecisionOverBatteryFlagsAndChassisTypes) {
  struct Case {
    int batteryFlag;
    const char* chassisTypes;
    bool notebook;
    const char* why;
  };
  const Case cases[] = {
      {128, "3", false, "desktop without battery"},
      {128, "10", true, "notebook chassis without battery reading"},
      {1, "3", true, "a UPS reporting as system battery on a desktop"},
      {9, "3", true, "charging battery"},
      {0, "3", true, "battery between 33 and 66 percent"},
      {4, "31", true, "critical battery on a convertible"},
      {255, "10", true, "unknown battery status, notebook chassis"},
      {255, "3", false, "unknown battery status, desktop chassis"},
      {128, "31", false, "convertible is unknown"},
      {128, "8", true, "portable"},
      {128, "9", true, "laptop"},
      {128, "11", true, "hand held"},
      {128, "14", true, "sub notebook"},
      {128, "4", false, "low-profile desktop"},
      {128, "3, 10", true, "last element wins"},
      {128, "10, 3", false, "last element wins"},
      {128, "", false, "empty chassis array"},
  };
  for (const Case& c : cases) {
    auto machine = machineWithFirmware(firmware(c.batteryFlag, c.chassisTypes));
    em::NotebookDetection detection(machine->firmware());
    EXPECT_EQ(detection.isNotebookByPower(), c.notebook) << c.why << " (flag " << c.batteryFlag << ")";
  }
}

TEST_F(NotebookDetectionTest, ChassisClassAndTheLastRowWins) {
  auto machine = machineWithFirmware(R"({"enclosures":[{"chassis_types":"9"},{},{"chassis_types":"4"}]})");
  em::NotebookDetection detection(machine->firmware());
  std::string chassisClass;
  EXPECT_EQ(detection.deviceType(chassisClass), 4);
  EXPECT_EQ(chassisClass, "desktop");
  EXPECT_EQ(messages(kTraceInfo),
            (std::vector<std::string>{"device_type : 9", "device_type : 4", "no more", "original_type_cache : 4"}));

  for (int code : {0, 1, 2, 5, 12, 13, 15, 30, 31, 32, 65535}) EXPECT_STREQ(em::chassisClassOf(code), "unknown") << code;
}

TEST_F(NotebookDetectionTest, BatteryAnswerIsAskedAgainOtherAnswersAreKept) {
  // The profile answers a battery; the machine is the same, so every call
  // asks the power status again and logs it.
  auto battery = machineWithFirmware(firmware(1, "3"));
  em::NotebookDetection onBattery(battery->firmware());
  EXPECT_TRUE(onBattery.isNotebookByPower());
  EXPECT_TRUE(onBattery.isNotebookByPower());
  EXPECT_EQ(messages(kTraceInfo), (std::vector<std::string>{"power.BatteryFlag : 1", "power.BatteryFlag : 1"}));

  SetUp();
  auto desktop = machineWithFirmware(firmware(128, "3"));
  em::NotebookDetection onMains(desktop->firmware());
  EXPECT_FALSE(onMains.isNotebookByPower());
  EXPECT_FALSE(onMains.isNotebookByPower());
  std::string chassisClass;
  EXPECT_EQ(onMains.deviceType(chassisClass), 3);
  EXPECT_EQ(onMains.deviceTypeInternal(), 3);
  // Power asked once, WMI read once, chassis logged once.
  EXPECT_EQ(messages(kTraceInfo), (std::vector<std::string>{"power.BatteryFlag : 128", "device_type : 3", "no more",
                                                            "original_type_cache : 3"}));

  SetUp();
  auto notebook = machineWithFirmware(firmware(255, "10"));
  em::NotebookDetection byChassis(notebook->firmware());
  EXPECT_TRUE(byChassis.isNotebookByPower());
  EXPECT_TRUE(byChassis.isNotebookByPower());
  EXPECT_EQ(messages(kTraceInfo).size(), 4u) << "a true answer from the chassis is kept";
}

TEST_F(NotebookDetectionTest, WmiFailuresGiveChassisTypeZero) {
  struct Case {
    const char* firmware;
    const char* error;
  };
  const Case cases[] = {
      {R"({"wmi":{"locator":"0x80040154"}})", "Failed to create IWbemLocator object. Err code = 0x80040154"},
      {R"({"wmi":{"cimv2":{"connect":"0x8004100E"}}})", "Could not connect. Error code. Err code = 0x8004100e"},
      {R"({"wmi":{"cimv2":{"proxy_blanket":"0x80070005"}}})", "Could not set proxy blanket. Err code = 0x80070005"},
      {R"({"wmi":{"cimv2":{"query":"E_FAIL"}}})", "Query for operating system name failed. Err code = 0x80004005"},
      {R"({"unreadable_element":1})", "Failed to SafeArrayGetElement. Err code = 0x80070057"},
      {R"({"unreadable_element":0,"element_error":"E_OUTOFMEMORY"})",
       "Failed to SafeArrayGetElement. Err code = 0x8007000e"},
  };
  for (const Case& c : cases) {
    SetUp();
    // A notebook chassis that the failure hides; element failures go into the row.
    const std::string failure = std::string(c.firmware).substr(1, std::string(c.firmware).size() - 2);
    const bool rowFailure = failure.find("element") != std::string::npos;
    auto machine = machineWithFirmware(rowFailure ? R"({"enclosures":[{"chassis_types":"9, 10",)" + failure + "}]}"
                                                  : R"({"enclosures":[{"chassis_types":"10"}],)" + failure + "}");
    em::NotebookDetection detection(machine->firmware());
    std::string chassisClass;
    EXPECT_EQ(detection.deviceType(chassisClass), 0) << c.firmware;
    EXPECT_EQ(chassisClass, "unknown") << c.firmware;
    EXPECT_FALSE(detection.isNotebookByPower()) << c.firmware;
    const auto errors = messages(kTraceError);
    ASSERT_FALSE(errors.empty()) << c.firmware;
    EXPECT_EQ(errors.front(), c.error);
    const bool queryFailed = std::string(c.firmware).find("query") != std::string::npos;
    EXPECT_EQ(errors.size(), queryFailed ? 2u : 1u);
    if (queryFailed) {
      EXPECT_EQ(errors.back(), "query failed");
    }
  }
}

TEST_F(NotebookDetectionTest, PowerStatusFailureFallsBackToChassis) {
  auto machine = machineWithFirmware(R"({"power_status_fails":true,"battery_flag":1,"enclosures":[{"chassis_types":"3"}]})");
  em::NotebookDetection detection(machine->firmware());
  EXPECT_FALSE(detection.isNotebookByPower());
}

TEST_F(NotebookDetectionTest, ProfileRefusesBadFirmwareFields) {
  struct Case {
    const char* firmware;
    const char* field;
  };
  const Case cases[] = {
      {R"({"battery_flag":256})", "/firmware/battery_flag"},
      {R"({"enclosures":[{"chassis_types":"3 x"}]})", "/firmware/enclosures/0/chassis_types"},
      {R"({"enclosures":[{"chassis_types":"70000"}]})", "/firmware/enclosures/0/chassis_types"},
      {R"({"enclosures":[{"chassis":"3"}]})", "/firmware/enclosures/0/chassis"},
      {R"({"enclosures":[{"chassis_types":"3","element_error":"ok"}]})", "/firmware/enclosures/0/element_error"},
      {R"({"wmi":{"cimv2":{"query":"S_OK"}}})", "/firmware/wmi/cimv2/query"},
      {R"({"wmi":{"root":{}}})", "/firmware/wmi/root"},
      {R"({"smbios":{"table":"00 1"}})", "/firmware/smbios/table"},
      {R"({"smbios":{"table":"0G"}})", "/firmware/smbios/table"},
      {R"({"smbios":{"version":"3"}})", "/firmware/smbios/version"},
      {R"({"smbios":{"firmware_table":"broken"}})", "/firmware/smbios/firmware_table"},
  };
  for (const Case& c : cases) {
    const platform::ProfileLoadResult r =
        platform::parseMachineProfile(R"({"name":"t","os":{},"firmware":)" + std::string(c.firmware) + "}", "t.json");
    EXPECT_FALSE(r.ok) << c.firmware;
    EXPECT_NE(r.error.find(std::string("field ") + c.field + ":"), std::string::npos) << r.error;
  }
}

TEST(HostFirmware, AnswersOnThisComputer) {
  auto firmware = platform::host::makeHostFirmware();
  platform::PowerStatus power;
  ASSERT_TRUE(firmware->systemPowerStatus(power));
  // This computer may have no battery (128) or one; all flags are possible.
  em::NotebookDetection detection(*firmware);
  std::string chassisClass;
  const int type = detection.deviceType(chassisClass);
  EXPECT_EQ(chassisClass, em::chassisClassOf(type));
  if (!QFile::exists("/sys/class/dmi/id/chassis_type")) {
    EXPECT_EQ(type, 0) << "no DMI: no enclosure row";
  }
}

// A made-up sysfs tree, so the mapping onto the battery flag is checked.
class HostFirmwareTree : public ::testing::Test {
 protected:
  void supply(const QString& name, const QList<QPair<QString, QString>>& files) {
    QDir(home_.path()).mkpath("power/" + name);
    for (const auto& [file, text] : files) {
      QFile f(home_.path() + "/power/" + name + "/" + file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write((text + "\n").toUtf8());
    }
  }
  platform::PowerStatus power() {
    platform::host::FirmwareSources sources;
    sources.powerSupplyDir = (home_.path() + "/power").toStdString();
    sources.dmiIdDir = (home_.path() + "/dmi").toStdString();
    auto firmware = platform::host::makeHostFirmware(sources);
    platform::PowerStatus status;
    EXPECT_TRUE(firmware->systemPowerStatus(status));
    return status;
  }
  lumo::testkit::TempHome home_;
};

TEST_F(HostFirmwareTree, PowerSuppliesMapOntoTheBatteryFlag) {
  EXPECT_EQ(power().batteryFlag, 128) << "no power supplies at all";
  supply("AC", {{"type", "Mains"}, {"online", "1"}});
  supply("hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "50"}});
  EXPECT_EQ(power().batteryFlag, 128) << "a mouse battery is no system battery";
  EXPECT_EQ(power().acLineStatus, 1);

  supply("BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}});
  EXPECT_EQ(power().batteryFlag, 1 | 8);
  EXPECT_EQ(power().batteryLifePercent, 80);
  supply("BAT0", {{"capacity", "20"}, {"status", "Discharging"}});
  EXPECT_EQ(power().batteryFlag, 2);
  supply("BAT0", {{"capacity", "3"}});
  EXPECT_EQ(power().batteryFlag, 4);
  supply("BAT0", {{"capacity", "50"}});
  EXPECT_EQ(power().batteryFlag, 0);
  QFile::remove(home_.path() + "/power/BAT0/capacity");
  supply("BAT0", {{"energy_now", "9000"}, {"energy_full", "10000"}});
  EXPECT_EQ(power().batteryFlag, 1);
  QFile::remove(home_.path() + "/power/BAT0/energy_now");
  EXPECT_EQ(power().batteryFlag, 255) << "a battery without a charge reading";
  supply("BAT0", {{"present", "0"}});
  EXPECT_EQ(power().batteryFlag, 128);
  supply("ups", {{"type", "UPS"}, {"capacity", "100"}});
  EXPECT_EQ(power().batteryFlag, 1) << "a UPS counts as a system battery";
}

TEST_F(HostFirmwareTree, ChassisTypeFromDmi) {
  QDir(home_.path()).mkpath("dmi");
  QFile f(home_.path() + "/dmi/chassis_type");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("10\n");
  f.close();
  platform::host::FirmwareSources sources;
  sources.dmiIdDir = (home_.path() + "/dmi").toStdString();
  auto firmware = platform::host::makeHostFirmware(sources);
  em::NotebookDetection detection(*firmware);
  std::string chassisClass;
  EXPECT_EQ(detection.deviceType(chassisClass), 10);
  EXPECT_EQ(chassisClass, "notebook");
}

}  // namespace
