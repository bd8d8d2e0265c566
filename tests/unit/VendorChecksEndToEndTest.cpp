#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/DetectionRun.h"

// The NVIDIA settings, G-Sync, Intel card, unknown-vendor and discrete-card
// checks through the real program on simulated machines: what they find,
// what they change on the machine (the NVIDIA driver settings live in the
// machine's state file), what the host's files hold afterwards, and where the
// chain goes on. Machines of one table run side by side.

using json = nlohmann::json;
using lumo::testkit::RunningProgram;
using namespace detection_run;

namespace {

class VendorChecksEndToEndTest : public DetectionRunTest {};

// Every check that exists is on; the NVIDIA settings are changed only after asking.
constexpr char kEverySwitchOn[] =
    R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1, "checkLumoHwSwitch": 1,
        "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1, "check_cbr_encode_switch": 1,
        "checkIntelDiscreteCardSwitch": 1, "checkNvSettingSwitch": 1, "checkNvidiaGSyncSwitch": 1,
        "checkUnknowDeviceSwitch": 1, "checkLinkCableSwitch": 1, "show_nvsetting_confirm_switch": 1}})";
constexpr char kRepairWithoutAsking[] =
    R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1, "checkLumoHwSwitch": 1,
        "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1, "check_cbr_encode_switch": 1,
        "checkIntelDiscreteCardSwitch": 1, "checkNvSettingSwitch": 1, "checkNvidiaGSyncSwitch": 1,
        "checkUnknowDeviceSwitch": 1, "checkLinkCableSwitch": 1, "show_nvsetting_confirm_switch": 0}})";

const std::vector<int> kWholeChain = {10, 11, 1, 0, 2, 3, 5, 4, 6, 8, 9, 12};
const std::vector<int> kStopsAtNvidia = {10, 11, 3, 5, 4, 6, 8, 9, 12};
const std::vector<int> kStopsAtUnknownCard = {10, 11, 1, 0, 3, 5, 4, 6, 8, 9, 12};

// The driver settings the check reads, by setting ID.
constexpr std::uint32_t kAnisoSelector = 0x10D2BB16;
constexpr std::uint32_t kAnisoLevel = 0x101E61A9;
constexpr std::uint32_t kFxaa = 0x1074C972;
constexpr std::uint32_t kGsync = 0x1194F158;
using Settings = std::map<std::uint32_t, std::uint32_t>;

std::string hex(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(id));
  return text;
}

// The NVIDIA driver interface of a machine with these base-profile settings (driver 531.05).
std::string nvapiEntry(const Settings& settings) {
  json entry{{"driver_version", 53105}, {"branch", "r530_00"}, {"settings", json::object()}};
  for (const auto& [id, value] : settings) entry["settings"][hex(id)] = {{"value", value}};
  return entry.dump();
}

// What the driver interface saved into the machine's state file; nothing when it never saved.
std::optional<Settings> savedSettings(const Machine& machine, const char* example) {
  const QString file = machine.home() + "/testbed/" + example + ".state.json";
  if (!QFile::exists(file)) return std::nullopt;
  const json state = json::parse(lumo::testkit::readFile(file).toStdString(), nullptr, false);
  if (!state.contains("nvapi")) return std::nullopt;
  Settings saved;
  for (const auto& [key, value] : state["nvapi"]["settings"].items())
    saved[static_cast<std::uint32_t>(std::stoul(key, nullptr, 16))] = value.get<std::uint32_t>();
  return saved;
}

json record(const Machine& machine) {
  return json::parse(lumo::testkit::readFile(machine.config("EnvDetect.json")).toStdString(), nullptr, false);
}

const char* key(const ConfigKeys& keys, const std::string& name) {
  const auto found = keys.find(name);
  return found == keys.end() ? nullptr : found->second.c_str();
}

void expectKey(const ConfigKeys& keys, const std::string& name, const char* value) {
  const char* found = key(keys, name);
  if (!value) {
    EXPECT_EQ(found, nullptr) << name << " = " << found;
  } else {
    ASSERT_NE(found, nullptr) << name;
    EXPECT_STREQ(found, value) << name;
  }
}

// Normal values: nothing to do.
const Settings kNormal = {{kAnisoSelector, 0}, {kAnisoLevel, 0}, {kFxaa, 0}, {kGsync, 0}};

Settings with(Settings settings, std::uint32_t id, std::uint32_t value) {
  settings[id] = value;
  return settings;
}

// The NVIDIA settings check, and the G-Sync question beside it, on an NVIDIA desktop.
TEST_F(VendorChecksEndToEndTest, NvidiaSettingsFailOrAreRepairedAndGsyncIsReported) {
  const Settings offNormal = with(with(with(kNormal, kAnisoSelector, 1), kAnisoLevel, 16), kFxaa, 1);
  const struct Row {
    const char* name;
    std::string nvapi;  // the "nvapi64.dll" entry; empty: NVAPI missing
    const char* switches;
    bool forbidden;  // "forbidCheckGsync" = 1 in globalSetting
    const char* gsyncAnswer;  // the daemon's answer to the G-Sync question
    int nvSuccess;
    std::vector<int> order;
    std::optional<Settings> saved;  // the state file after the run
    const char* branchVersion;      // commonSetting.ini; nullptr: not written
    json nvResult;
    int gsync;
  } rows[] = {
      {"normal values", nvapiEntry(kNormal), kEverySwitchOn, false, R"({"exit_code": 0})", 1, kWholeChain,
       std::nullopt, "531.5", {{"aniso_mode", 0}, {"fxaa_enable", 0}, {"gsync", 0}}, 0},
      {"anisotropic filtering forced", nvapiEntry(with(with(kNormal, kAnisoSelector, 1), kAnisoLevel, 16)),
       kEverySwitchOn, false, R"({"exit_code": 2})", 0, kStopsAtNvidia, std::nullopt, "531.5",
       {{"aniso_mode", 16}, {"fxaa_enable", 0}, {"gsync", 0}}, 2},
      {"anisotropic level without the mode", nvapiEntry(with(kNormal, kAnisoLevel, 16)), kEverySwitchOn, false,
       R"({"exit_code": 0})", 1, kWholeChain, std::nullopt, "531.5",
       {{"aniso_mode", 0}, {"fxaa_enable", 0}, {"gsync", 0}}, 0},
      {"FXAA forced", nvapiEntry(with(kNormal, kFxaa, 1)), kEverySwitchOn, false, R"({"exit_code": 0})", 0,
       kStopsAtNvidia, std::nullopt, "531.5", {{"aniso_mode", 0}, {"fxaa_enable", 1}, {"gsync", 0}}, 0},
      {"G-Sync application mode forced", nvapiEntry(with(kNormal, kGsync, 1)), kEverySwitchOn, false,
       R"({"exit_code": 0})", 0, kStopsAtNvidia, std::nullopt, "531.5",
       {{"aniso_mode", 0}, {"fxaa_enable", 0}, {"gsync", 1}}, 0},
      // Repaired at once: the selector goes to 0, the level stays as it was (and is not saved).
      {"repaired without asking", nvapiEntry(with(offNormal, kGsync, 1)), kRepairWithoutAsking, false,
       R"({"exit_code": 0})", 1, kWholeChain, Settings{{kAnisoSelector, 0}, {kFxaa, 0}, {kGsync, 0}},
       "531.5", {{"aniso_mode", 16}, {"fxaa_enable", 1}, {"gsync", 1}}, 0},
      // Switched off for this host: not read, nothing written, and the chain goes on.
      {"forbidden by the host", nvapiEntry(offNormal), kRepairWithoutAsking, true, R"({"exit_code": 0})", 0,
       kWholeChain, std::nullopt, nullptr, json::object(), 0},
      // The daemon never answers: killed after 10 s, and the check still passes.
      {"no driver interface, no daemon answer", "", kEverySwitchOn, false, R"({"hang": true})", 1, kWholeChain,
       std::nullopt, "", json::object(), -1},
      // Nothing read, and still the normal values are set: they are the driver's defaults anyway.
      {"a driver that knows none of the settings", nvapiEntry({}), kRepairWithoutAsking, false, R"({"exit_code": 0})",
       1, kWholeChain, Settings{{kAnisoSelector, 0}, {kFxaa, 0}, {kGsync, 0}}, "531.5", json::object(), 0},
  };

  std::vector<std::unique_ptr<Machine>> machines;
  std::vector<std::unique_ptr<RunningProgram>> windows;
  for (const Row& row : rows) {
    Edits edits = {{"/daemon/commands", "{}"}};
    const std::string daemon = std::string(R"({"nvidiaGeting GYSNC_APPLICATIONMODE": )") + row.gsyncAnswer + "}";
    edits[0].second = daemon.c_str();
    const std::string nvapi = row.nvapi.empty() ? R"({"present": false})" : row.nvapi;
    edits.push_back({"/libraries/nvapi64.dll", nvapi.c_str()});
    machines.push_back(std::make_unique<Machine>("healthy-desktop", edits, row.switches));
    if (row.forbidden) lumo::testkit::writeFile(machines.back()->config("globalSetting"), "forbidCheckGsync=1\n");
    windows.push_back(startWindow(*machines.back(), "-by_user"));
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    Machine& machine = *machines[i];
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(waitForChain(machine, *windows[i], true)) << machine.trace().toStdString();
    const QString trace = machine.trace();
    EXPECT_EQ(runOrder(trace), row.order);
    EXPECT_TRUE(trace.contains(QString("type:11 success:%1").arg(row.nvSuccess)));
    EXPECT_TRUE(trace.contains("type:8 success:1")) << "G-Sync never fails";
    EXPECT_EQ(savedSettings(machine, "healthy-desktop"), row.saved);
    const ConfigKeys keys = configKeys(machine);
    expectKey(keys, "commonSetting.ini:nv_driver_branch_version", row.branchVersion);
    const json found = record(machine);
    EXPECT_EQ(found["NvSettingsCheck"]["result"], row.nvResult);
    EXPECT_EQ(found["NvSettingsCheck"]["need_check"], !row.forbidden);
    EXPECT_EQ(found["NvidiaGSyncCheck"]["result"], (json{{"gsync_switch", row.gsync}}));
    EXPECT_TRUE(daemonCommands(machine).contains("nvidiaGeting GYSNC_APPLICATIONMODE"));
    if (row.nvapi.empty()) {
      EXPECT_TRUE(trace.contains("load fail dll: nvapi64.dll"));
    }
  }
  windows.clear();
  expectNothingLeftRunning();
}

// The page's "OK": the settings go back to normal in the driver, and the
// re-check runs without the NVIDIA check. The host's profile moves to the
// integrated GPU and back through the daemon. A simulated check never repairs:
// it only says that a full check is needed.
TEST_F(VendorChecksEndToEndTest, AcceptingRepairsAndASimulatedCheckOnlyAsksForARecheck) {
  const Settings offNormal = with(with(with(kNormal, kAnisoSelector, 1), kAnisoLevel, 8), kFxaa, 1);
  Machine accepting("healthy-desktop",
                    {{"/libraries/nvapi64.dll", nvapiEntry(offNormal).c_str()},
                     {"/daemon/commands", R"({"setNvidiaUserProfile \"Orvena Pro\" SHIM_RENDERING_MODE INTEGRATED":
                                              {"exit_code": 0},
                                              "setNvidiaUserProfile \"Orvena Pro\" SHIM_RENDERING_MODE AUTO_SELECT":
                                              {"exit_code": 5}})"}},
                    kEverySwitchOn);
  Machine simulating("healthy-desktop", {{"/libraries/nvapi64.dll", nvapiEntry(offNormal).c_str()}},
                     kEverySwitchOn);

  ProgramRun request = accepting.request({});
  request.program = LUMO_NV_SETTINGS_ACCEPT_CHILD;
  const QString answerFile = accepting.home() + "/answer.json";
  request.environment["LUMO_TEST_ANSWER"] = answerFile;
  RunningProgram accept(request);
  // The full check fails at the NVIDIA settings and changes nothing.
  auto window = startWindow(simulating, "-by_user");

  ASSERT_TRUE(accept.waitForExit(60000));
  EXPECT_EQ(accept.exitCode(), 0) << accept.standardError().toStdString();
  const json answer = json::parse(lumo::testkit::readFile(answerFile).toStdString(), nullptr, false);
  EXPECT_EQ(answer["ended"], true);
  EXPECT_EQ(answer["shim"], (json{0, 5})) << "the daemon's answers";
  const auto starts = lumo::testkit::daemonStarts(accepting.home());
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[0].arguments, (QStringList{"setNvidiaUserProfile", "Orvena Pro", "SHIM_RENDERING_MODE", "INTEGRATED"}));
  EXPECT_EQ(starts[1].arguments, (QStringList{"setNvidiaUserProfile", "Orvena Pro", "SHIM_RENDERING_MODE", "AUTO_SELECT"}));
  EXPECT_EQ(answer["chain"], (json{10, 1, 0, 2, 3, 5, 4, 6, 8, 9, 12})) << "no NVIDIA settings check";
  EXPECT_EQ(savedSettings(accepting, "healthy-desktop"),
            (Settings{{kAnisoSelector, 0}, {kFxaa, 0}, {kGsync, 0}}));

  ASSERT_TRUE(waitForChain(simulating, *window, true)) << simulating.trace().toStdString();
  EXPECT_EQ(runOrder(simulating.trace()), kStopsAtNvidia);
  window.reset();
  EXPECT_EQ(savedSettings(simulating, "healthy-desktop"), std::nullopt);

  // Now the host no longer wants to be asked; the machine is as the full check saw it.
  lumo::testkit::writeFile(simulating.config("settings_cache.json"), kRepairWithoutAsking);
  std::vector<std::unique_ptr<RunningProgram>> runs;
  expectSimulationEnded(*startSimulation(simulating, runs));
  const QString trace = simulating.trace();
  EXPECT_TRUE(trace.contains("need recheck: NvSettingsCheck")) << trace.toStdString();
  EXPECT_TRUE(trace.contains("nvidia settings off normal, a full check repairs them"));
  EXPECT_EQ(savedSettings(simulating, "healthy-desktop"), std::nullopt) << "nothing saved in a simulated check";
  runs.clear();
  expectNothingLeftRunning();
}

// The Intel card kinds, the unknown-vendor check, and the card topology of notebooks.
TEST_F(VendorChecksEndToEndTest, CardKindsAndVendorsOfEachMachine) {
  constexpr char kForcedUnknown[] = "forced";
  const struct Row {
    const char* name;
    const char* example;
    Edits edits;
    const char* switches;
    const char* special;  // kForcedUnknown: the test switch forces the unknown-card check to fail
    QStringList probes;   // the Intel card probes, in order
    std::map<std::string, const char*> cardKinds;  // globalSetting keys of the Intel cards
    int unknownSuccess;
    int unknownValue;
    bool accelerationOff;  // the three acceleration keys are false after the run
    int timeOuts;          // "detect time out" lines
  } rows[] = {
      {"an integrated and a discrete Intel card", "two-intel-cards", {}, kEverySwitchOn, nullptr,
       {"9A49", "56A0"}, {{"8086_9a49", "integrated"}, {"8086_56a0", "discrete"}}, 1, 0, false, 0},
      {"Intel's media library missing", "two-intel-cards",
       {{"/libraries/libvpl.dll/present", "false"}}, kEverySwitchOn, nullptr, {"9A49", "56A0"},
       {{"8086_9a49", ""}, {"8086_56a0", ""}}, 1, 0, false, 0},
      {"a card the library does not list", "two-intel-cards",
       {{"/libraries/libvpl.dll/adapters", R"([{"device_id": "9A49", "media_adapter_type": 0}])"}}, kEverySwitchOn,
       nullptr, {"9A49", "56A0"}, {{"8086_9a49", "integrated"}, {"8086_56a0", ""}}, 1, 0, false, 0},
      {"the library's query hangs", "two-intel-cards",
       {{"/libraries/libvpl.dll/hang_at", R"("query_adapters")"}}, kEverySwitchOn, nullptr, {"9A49", "56A0"},
       {{"8086_9a49", ""}, {"8086_56a0", ""}}, 1, 0, false, 2},
      {"the library's query hangs for the discrete card only", "two-intel-cards",
       {{"/libraries/libvpl.dll/hang_at", R"("query_adapters")"}, {"/libraries/libvpl.dll/hang_device_id", R"("56A0")"}},
       kEverySwitchOn, nullptr, {"9A49", "56A0"}, {{"8086_9a49", "integrated"}, {"8086_56a0", ""}}, 1, 0, false, 1},
      // Switched off, the kinds are still gathered for the host.
      {"Intel check switched off", "two-intel-cards", {}, kAllSwitchesOn, nullptr, {"9A49", "56A0"},
       {{"8086_9a49", "integrated"}, {"8086_56a0", "discrete"}}, 0, 0, false, 0},
      {"a notebook with Intel and NVIDIA cards", "hybrid-notebook", {}, kEverySwitchOn, nullptr, {"9A49"},
       {{"8086_9a49", "integrated"}}, 1, 0, false, 0},
      {"an unknown vendor's primary card", "unknown-vendor", {}, kEverySwitchOn, nullptr, {}, {}, 0, 1, true, 0},
      {"an unknown vendor's secondary card", "unknown-vendor",
       {{"/devices/display_devices/0/primary", "false"}, {"/devices/display_devices/1/primary", "true"}},
       kEverySwitchOn, nullptr, {}, {}, 1, 0, false, 0},
      {"a remote vendor list in lower case", "unknown-vendor", {},
       R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkUnknowDeviceSwitch": 1,
           "known_card_vendor_list": "8086;10de;1a03"}})",
       nullptr, {}, {}, 1, 0, false, 0},
      {"forced to fail", "healthy-desktop", {}, kEverySwitchOn, kForcedUnknown, {}, {}, 0, 0, true, 0},
  };

  std::vector<std::unique_ptr<Machine>> machines;
  std::vector<std::unique_ptr<RunningProgram>> windows;
  for (const Row& row : rows) {
    machines.push_back(std::make_unique<Machine>(row.example, row.edits, row.switches));
    if (row.special == kForcedUnknown)
      lumo::testkit::writeFile(machines.back()->config("buriedPointLogCfg"), "UnknowGraphicsCard=false\n");
    windows.push_back(startWindow(*machines.back(), "-by_user"));
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    Machine& machine = *machines[i];
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(waitForChain(machine, *windows[i], true,
                             row.accelerationOff ? "hardware acceleration turned off" : nullptr))
        << machine.trace().toStdString();
    const QString trace = machine.trace();
    // A failed unknown-card check ends the priority list before the driver-update check.
    const bool unknownChecked = row.switches != kAllSwitchesOn;
    EXPECT_EQ(runOrder(trace), unknownChecked && row.unknownSuccess == 0 ? kStopsAtUnknownCard : kWholeChain);
    EXPECT_TRUE(trace.contains(QString("type:0 success:%1").arg(row.unknownSuccess)));
    EXPECT_EQ(trace.count("detect time out"), row.timeOuts);

    QStringList probes;
    auto matches = QRegularExpression("ShellExecuteEx exe_path:\\S+ param:-check_intel_discrete_card (\\S+)").globalMatch(trace);
    while (matches.hasNext()) probes << matches.next().captured(1);
    EXPECT_EQ(probes, row.probes);

    const ConfigKeys keys = configKeys(machine);
    std::map<std::string, const char*> kinds;
    for (const auto& [name, value] : keys)
      if (name.rfind("globalSetting:8086_", 0) == 0) kinds[name.substr(std::string("globalSetting:").size())] = value.c_str();
    ASSERT_EQ(kinds.size(), row.cardKinds.size());
    for (const auto& [name, value] : row.cardKinds) expectKey(keys, "globalSetting:" + name, value);

    for (const char* acceleration : {"hardwareEncodeEnable", "hardwareDecodeEnable"})
      expectKey(keys, std::string("globalSetting:") + acceleration, row.accelerationOff ? "false" : nullptr);
    if (row.accelerationOff) expectKey(keys, "globalSetting:hardwareRenderEnable", "false");

    const json found = record(machine);
    EXPECT_EQ(found["UnknownCard"]["result"], (json{{"useUnknownCard", row.unknownValue}}));
    EXPECT_EQ(found["UseDescreteGraphicsCard"]["settings"]["is_noteBook"], machine.isExample("hybrid-notebook") ? 1 : 0);
    // A probe that had to be ended gives no finding, only the cleared key (the cards
    // left empty in the rows with time-outs).
    json intel = json::object();
    for (const auto& [name, value] : row.cardKinds)
      if (row.timeOuts == 0 || *value) intel[name] = value;
    EXPECT_EQ(found["IntelDiscreteCardCheck"]["result"], intel);
    if (machine.isExample("two-intel-cards")) {
      EXPECT_FALSE(daemonCommands(machine).contains("nvidiaGeting GYSNC_APPLICATIONMODE"))
          << "no G-Sync question without an NVIDIA card";
    }
  }
  windows.clear();
  expectNothingLeftRunning();
}

}  // namespace
