/*
 * Checks the typed settings readers, the experiment override and the detector switch object
 * against the real settings service. Each case resets the service and the override. It then either
 * writes a cache document into the temporary configuration folder and starts the service from it,
 * or starts a fetch that the fixed in-memory network answers and waits until the service is idle.
 * A global trace callback collects lines into a shared vector, and switchLines splits each line
 * into its writing operation and message, so reads can be checked to log exactly one line. Order
 * matters: a seeded cache alone reaches non-fresh lookups, while switches in a process started
 * bare see only a fetch.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/LumoConfig.h"
#include "settings/LumoDetectorSettings.h"
#include "settings/SettingsReaders.h"
#include "settings/SettingsService.h"
#include "system_wrappers/TraceLog.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceEnvironment.h"

// Typed readers and detector switches over the real settings service: values
// come from a cache file in a temporary configuration folder, or from a
// fetch answered by an in-memory network object. Trace lines are captured
// through the trace callback.

namespace {

using lumo::testkit::TempHome;
using nlohmann::json;

// --- trace capture ----------------------------------------------------------

struct Line {
  // Trace level as the callback reports it, compared with kTraceInfo or kTraceError.
  std::uint32_t level;
  std::string text;
};

// Guards g_lines, because the callback and takeLines may run on different threads.
std::mutex g_linesMutex;
// Every line captured since the last takeLines; tests call takeLines first to drop lines logged by
// earlier steps.
std::vector<Line> g_lines;

void captureLine(std::uint32_t level, const char* module, const char* text, std::size_t length) {
  if (!module) return;  // the writer's finished file lines
  std::lock_guard<std::mutex> lock(g_linesMutex);
  // The text is copied with its given length, so it need not end in a null character.
  g_lines.push_back({level, std::string(text, length)});
}

// Hands over and clears the captured lines in one locked step, so a line logged between reading
// and clearing is not lost.
std::vector<Line> takeLines() {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  return std::exchange(g_lines, {});
}

// Registered during static initialisation, so the trace environment with this callback exists
// before any test runs; the pointer is kept only to force the registration.
[[maybe_unused]] testing::Environment* const g_traceEnvironment =
    testing::AddGlobalTestEnvironment(new lumo::testkit::TraceEnvironment("SettingsSwitchesTest", captureLine));

// One logged line of the switch object: the operation that wrote it and its message.
struct SwitchLine {
  std::uint32_t level;
  std::string operation;
  std::string message;
};

// Matches the call-site prefix the switch object writes. For example
// "(LumoDetectorSettings.cpp:N,LumoDetectorSettings::GetTosDomain) cur domain:x" gives operation
// GetTosDomain and message "cur domain:x". A line from anywhere else gets operation "?" and its
// full text, so it still counts in the size checks.
std::vector<SwitchLine> switchLines(const std::vector<Line>& lines) {
  // Static, so the pattern is compiled once for all calls.
  static const QRegularExpression callSite(R"(^\(LumoDetectorSettings\.cpp:\d+,LumoDetectorSettings::(\w+)\) (.*)$)");
  std::vector<SwitchLine> out;
  for (const Line& line : lines) {
    const auto match = callSite.match(QString::fromStdString(line.text));
    if (match.hasMatch()) out.push_back({line.level, match.captured(1).toStdString(), match.captured(2).toStdString()});
    else out.push_back({line.level, "?", line.text});
  }
  return out;
}

// --- settings seeding ---------------------------------------------------------

class FixedAnswer : public settings::ISettingsNetwork {
 public:
  explicit FixedAnswer(std::string body) : body_(std::move(body)) {}
  // Answers every request with status 200 and the fixed body, whatever URL, headers or body are
  // passed.
  settings::HttpResponse perform(const std::string&, const std::string&, const std::map<std::string, std::string>&,
                                 const std::string&) override {
    return {200, 0, body_};
  }

 private:
  std::string body_;
};

// Wraps members in the feature_gray_config object, so a member "v" is read through the key
// feature_gray_config.v.
json switches(const json& members) { return json{{"feature_gray_config", members}}; }

class SettingsTest : public testing::Test {
 protected:
  // Each test starts with no documents, no kept override and an empty line capture.
  void SetUp() override {
    settings::resetSettingsForTests();
    settings_readers::resetExperimentOverrideForTests();
    takeLines();
  }
  // Resets again so a fetched or seeded document does not reach the next test in this process.
  void TearDown() override {
    settings::resetSettingsForTests();
    settings_readers::resetExperimentOverrideForTests();
  }

  // The document the service loads at start-up from the configuration folder,
  // as a new process would (a second start-up in one process keeps its documents).
  void seedCache(const json& document) {
    // Written under the temporary home, where the service looks for its cache on start-up.
    lumo::testkit::writeFile(home_.configDir() + "/" + settings::kCacheFileName,
                             QByteArray::fromStdString(document.dump()));
    // The reset is needed because a second start-up in one process keeps its documents; the
    // start-up then loads the file just written.
    settings::resetSettingsForTests();
    settings::initSettings({LumoConfig::path::getConfigPath().toStdString()});
  }

  // A document fetched during this run.
  void fetch(const json& document) {
    // The settings URL uses the .invalid domain and FixedAnswer serves the request, so the fetch
    // returns the given document without touching a real network.
    settings::startSettings({"lumo-test", "1.0", "linux"}, {"http://settings.invalid/switches", 5000}, nullptr,
                            std::make_shared<FixedAnswer>(document.dump()));
    // The fetched document must be applied before the test reads; a timeout stops the test here.
    ASSERT_TRUE(settings::waitForSettingsIdle(10000));
  }

  // The configuration folder that seedCache writes into and that ResultFilePaths checks lies below
  // this home.
  TempHome home_;
};

// --- typed readers ------------------------------------------------------------

constexpr char kKey[] = "feature_gray_config.v";

using TypedReaders = SettingsTest;

// Each remote value sits under feature_gray_config.v and is read with default 7. Integers and
// booleans convert, and floats truncate toward zero, so 2.7 gives 2 and -2.7 gives -2. Every other
// type, the string "1" and 4294967296, which does not fit in 32 bits, all give the default.
TEST_F(TypedReaders, IntegerConversions) {
  struct Case {
    const char* name;
    std::optional<json> remote;  // nullopt: key absent
    int expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, 7},
      {"null", json(nullptr), 7},
      {"empty object", json::object(), 7},
      {"empty array", json::array(), 7},
      {"non-empty object", json{{"a", 1}}, 7},
      {"non-empty array", json{1}, 7},
      {"string one", "1", 7},
      {"integer", 5, 5},
      {"zero", 0, 0},
      {"negative", -3, -3},
      {"true", true, 1},
      {"false", false, 0},
      {"float truncated", 2.7, 2},
      {"negative float truncated", -2.7, -2},
      {"beyond 32 bits", 4294967296LL, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::resetSettingsForTests();
    seedCache(c.remote ? switches({{"v", *c.remote}}) : switches(json::object()));
    // The three false flags ask for an ordinary lookup; LookupFlagsReachTheService shows what the
    // first two change.
    EXPECT_EQ(getSettingsIntValue(kKey, 7, false, false, false), c.expected);
  }
}

// A boolean comes only from JSON true or false, so the integers 2 and 0 keep the default. A string
// comes only from a JSON string, so "true" reads as text and "" reads as an empty string, not as
// "dflt".
TEST_F(TypedReaders, BooleanAndStringConversions) {
  struct Case {
    const char* name;
    std::optional<json> remote;
    bool defaultBool;
    bool expectedBool;
    std::string expectedString;  // default "dflt"
  };
  const Case cases[] = {
      {"absent", std::nullopt, true, true, "dflt"},
      {"null", json(nullptr), true, true, "dflt"},
      {"empty object", json::object(), true, true, "dflt"},
      {"empty array", json::array(), false, false, "dflt"},
      {"integer 2 is no boolean", 2, false, false, "dflt"},
      {"integer 0 is no boolean", 0, true, true, "dflt"},
      {"string true is no boolean", "true", false, false, "true"},
      {"true", true, false, true, "dflt"},
      {"false", false, true, false, "dflt"},
      {"empty string", "", true, true, ""},
      {"object with members", json{{"a", "b"}}, false, false, "dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::resetSettingsForTests();
    seedCache(c.remote ? switches({{"v", *c.remote}}) : switches(json::object()));
    EXPECT_EQ(getSettingsBoolValue(kKey, c.defaultBool, false, false, false), c.expectedBool);
    EXPECT_EQ(getSettingsStringValue(kKey, "dflt", false, false, false), c.expectedString);
  }
}

// The first flag alone set hides the cached 5 and gives 7, while both flags set or both clear find
// it. The array reader with the first flag set returns an empty array.
TEST_F(TypedReaders, LookupFlagsReachTheService) {
  // Only the cache is known: a fresh-only read finds nothing, the others find it.
  seedCache(switches({{"v", 5}}));
  EXPECT_EQ(getSettingsIntValue(kKey, 7, true, false, false), 7);
  EXPECT_EQ(getSettingsIntValue(kKey, 7, false, false, false), 5);
  EXPECT_EQ(getSettingsIntValue(kKey, 7, true, true, false), 5);
  EXPECT_EQ(getSettingsJsonArray(kKey, true, false, false), json::array());
}

// The override object of this process: the experiment key list names it.
json withOverride(json document, const json& overrideObject) {
  // The key list names "exp.one", which is found as the member one of the top-level exp object,
  // where the override object is placed.
  document["container_experiment_keylist"] = {{"keylist", {"exp.one"}}};
  document["exp"] = {{"one", overrideObject}};
  return document;
}

// Override values replace the service's value, but each reader takes only its own JSON type from
// the override. The text "9" and the float 2.5 give 0, not the default and not a truncated 2. The
// integer 1 gives false to a boolean reader whose default is true, and 3 gives an empty string. A
// key held only by the override, "only", reads 11.
TEST_F(TypedReaders, OverrideReplacesTheServiceValue) {
  seedCache(withOverride(switches({{"i", 5}, {"iw", 5}, {"if", 5}, {"b", false}, {"bw", true}, {"s", "svc"}, {"sw", "svc"}}),
                         {{"feature_gray_config.i", 9},
                          {"feature_gray_config.iw", "9"},
                          {"feature_gray_config.if", 2.5},
                          {"feature_gray_config.b", true},
                          {"feature_gray_config.bw", 1},
                          {"feature_gray_config.s", "over"},
                          {"feature_gray_config.sw", 3},
                          {"feature_gray_config.only", 11}}));
  EXPECT_EQ(getSettingsIntValue("feature_gray_config.i", 7, false, false, false), 9);
  EXPECT_EQ(getSettingsIntValue("feature_gray_config.iw", 7, false, false, false), 0);
  EXPECT_EQ(getSettingsIntValue("feature_gray_config.if", 7, false, false, false), 0);
  EXPECT_EQ(getSettingsIntValue("feature_gray_config.only", 7, false, false, false), 11);
  EXPECT_TRUE(getSettingsBoolValue("feature_gray_config.b", false, false, false, false));
  EXPECT_FALSE(getSettingsBoolValue("feature_gray_config.bw", true, false, false, false));
  EXPECT_EQ(getSettingsStringValue("feature_gray_config.s", "dflt", false, false, false), "over");
  EXPECT_EQ(getSettingsStringValue("feature_gray_config.sw", "dflt", false, false, false), "");
  // Keys the override does not hold keep the service's answer.
  EXPECT_EQ(getSettingsIntValue("feature_gray_config.other", 7, false, false, false), 7);
}

// A service value is returned only by the reader of its type; otherwise the reader gives an empty
// object or array. An override for these readers must be JSON text. "{\"o\":2}" and "[3]" parse
// and replace the service value, even one of the other type. Text that fails to parse, or an
// override that is itself an object, gives empties rather than the service value.
TEST_F(TypedReaders, JsonObjectsAndArrays) {
  struct Case {
    const char* name;
    std::optional<json> remote;
    std::optional<json> override;
    json expectedObject;
    json expectedArray;
  };
  const json obj = {{"a", 1}};
  const json arr = {1, 2};
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, json::object(), json::array()},
      {"object", obj, std::nullopt, obj, json::array()},
      {"array", arr, std::nullopt, json::object(), arr},
      {"string value", "{\"a\":1}", std::nullopt, json::object(), json::array()},
      {"number", 3, std::nullopt, json::object(), json::array()},
      {"override text of an object", arr, "{\"o\":2}", json{{"o", 2}}, json::array()},
      {"override text of an array", obj, "[3]", json::object(), json{3}},
      {"override text that does not parse", obj, "{bad", json::object(), json::array()},
      {"override that is no text", obj, json{{"o", 2}}, json::object(), json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::resetSettingsForTests();
    // Needed per case because an override, once loaded, is kept for the process.
    settings_readers::resetExperimentOverrideForTests();
    json document = c.remote ? switches({{"v", *c.remote}}) : switches(json::object());
    // The override object maps the full key feature_gray_config.v to the case's value.
    if (c.override) document = withOverride(document, {{kKey, *c.override}});
    seedCache(document);
    EXPECT_EQ(getSettingsJsonObject(kKey, false, false, false), c.expectedObject);
    EXPECT_EQ(getSettingsJsonArray(kKey, false, false, false), c.expectedArray);
  }
}

using ExperimentOverride = SettingsTest;

// Key list entries are tried in order and the first that names an object wins. The number 5, the
// missing entry, the array and the JSON text are skipped, so exp.first gives 1 and exp.second is
// never used.
TEST_F(ExperimentOverride, FirstObjectEntryWins) {
  json document = switches({{"v", 5}});
  document["container_experiment_keylist"] = {
      {"keylist", {5, "exp.missing", "exp.array", "exp.text", "exp.first", "exp.second"}}};
  document["exp"] = {{"array", {1}},
                     {"text", "{\"feature_gray_config.v\":3}"},
                     {"first", {{"feature_gray_config.v", 1}}},
                     {"second", {{"feature_gray_config.v", 2}}}};
  seedCache(document);
  EXPECT_EQ(getSettingsIntValue(kKey, 7, false, false, false), 1);
  // The kept override is the whole winning object, not just the value read.
  EXPECT_EQ(settings_readers::experimentOverride(), json({{"feature_gray_config.v", 1}}));
}

TEST_F(ExperimentOverride, KeyListThatIsNoArrayGivesNoOverride) {
  json document = switches({{"v", 5}});
  // The keylist value here is an object mapping "a" to "exp.first", not an array, so exp.first is
  // never reached.
  document["container_experiment_keylist"] = {{"keylist", {{"a", "exp.first"}}}};
  document["exp"] = {{"first", {{"feature_gray_config.v", 1}}}};
  seedCache(document);
  EXPECT_EQ(getSettingsIntValue(kKey, 7, false, false, false), 5);
  EXPECT_TRUE(settings_readers::experimentOverride().empty());
}

// While no override is found, later reads look again; once one is found it is kept, so changing
// exp.first to 2 still reads 1.
TEST_F(ExperimentOverride, RetriedWhileEmptyThenKeptForTheProcess) {
  json document = switches({{"v", 5}});
  document["container_experiment_keylist"] = {{"keylist", {"exp.first"}}};
  seedCache(document);
  EXPECT_EQ(getSettingsIntValue(kKey, 7, false, false, false), 5);
  EXPECT_TRUE(settings_readers::experimentOverride().empty());

  document["exp"] = {{"first", {{"feature_gray_config.v", 1}}}};
  // seedCache resets the service but not the override, so this value 1 is reached only through the
  // retry of an empty override.
  seedCache(document);
  EXPECT_EQ(getSettingsIntValue(kKey, 7, false, false, false), 1);

  // Later settings do not change an override once loaded.
  document["exp"] = {{"first", {{"feature_gray_config.v", 2}}}};
  seedCache(document);
  EXPECT_EQ(getSettingsIntValue(kKey, 7, false, false, false), 1);
}

// Pool threads and the user-interface thread read switches at once; whichever load lands first,
// every reader sees the override, and none sees a half-published object.
TEST_F(ExperimentOverride, FirstLoadFromSeveralThreadsAtOnce) {
  json document = switches({{"v", 5}, {"b", false}});
  document["container_experiment_keylist"] = {{"keylist", {"exp.first"}}};
  document["exp"] = {{"first", {{"feature_gray_config.v", 1}, {"feature_gray_config.b", true}}}};
  for (int round = 0; round < 20; ++round) {
    seedCache(document);
    // Cleared each round so the four threads race to load the override first.
    settings_readers::resetExperimentOverrideForTests();
    std::atomic<int> wrong{0};
    // Threads spin until go is set, so their first reads, where the load happens, start together.
    std::atomic<bool> go{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 50; ++i) {
          // A 7 or 5 means the override was missed; a false boolean means the reader saw only part
          // of it.
          if (getSettingsIntValue(kKey, 7, false, false, false) != 1) ++wrong;
          if (!getSettingsBoolValue("feature_gray_config.b", false, false, false, false)) ++wrong;
        }
      });
    }
    go = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
  }
}

// --- start kind -----------------------------------------------------------------

TEST(StartKind, ThisProcessHasNoArguments) {
  // CTest starts the program bare and GoogleTest strips its own flags before
  // the application object is made, which the test main does before any test;
  // the path "asked before the application exists" runs in the child below.
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  EXPECT_TRUE(isStartedWithoutArguments());
}

// Runs the child program with a cache that turns checkNvSettingSwitch on and compares the child's
// single output line. Started bare, nv reads 0 because only a fetch counts; with -by_user or with
// -check_display_drive 1 it reads the cached 1. before is 0 in all three cases, and after is 1
// only for the bare start.
TEST(StartKind, ChildProcessBeforeAndAfterTheApplication) {
  TempHome home;
  lumo::testkit::writeFile(home.configDir() + "/" + settings::kCacheFileName,
                           QByteArray::fromStdString(switches({{"checkNvSettingSwitch", 1}}).dump()));
  struct Case {
    QStringList arguments;
    const char* expected;
  };
  // Started bare, the switch reads only this run's fetch (none here); with an
  // argument it reads the cache.
  const Case cases[] = {
      {{}, "before=0 after=1 nv=0\n"},
      {{"-by_user"}, "before=0 after=0 nv=1\n"},
      {{"-check_display_drive", "1"}, "before=0 after=0 nv=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    lumo::testkit::ProgramRun run;
    run.program = LUMO_SETTINGS_ARGS_CHILD;
    run.arguments = c.arguments;
    // Points the child at the temporary home so it finds the cache written above.
    run.home = home.path();
    const lumo::testkit::RunResult result = run.run();
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput.toStdString(), c.expected);
  }
}

// --- LumoDetectorSettings ---------------------------------------------------------

LumoDetectorSettings& detectorSettings() { return LumoDetectorSettings::instance(); }

using DetectorSwitches = SettingsTest;

TEST_F(DetectorSwitches, EveryOnOffSwitch) {
  // The first round of reads below expects defaults, which holds only while this process is
  // started bare.
  ASSERT_TRUE(isStartedWithoutArguments());
  using Reader = bool (LumoDetectorSettings::*)() const;
  struct Row {
    const char* operation;
    Reader reader;
    const char* key;
    bool defaultOn;
    const char* label;  // nullptr: logs nothing
  };
  using S = LumoDetectorSettings;
  const Row rows[] = {
      {"CanQuitOnLoading", &S::CanQuitOnLoading, "can_quit_on_loading", true, "can_quit"},
      {"GetCheckCbrEncodeSwitch", &S::GetCheckCbrEncodeSwitch, "check_cbr_encode_switch", false,
       "check cbr encode switch"},
      {"GetCheckGpuBugListSwitch", &S::GetCheckGpuBugListSwitch, "gpu_driver_bug_list_switch", false,
       "check gpu bug list switch"},
      {"GpuBugListSwitch", &S::GpuBugListSwitch, "gpu_driver_bug_list_switch", false, "gpu_bug_list_switch"},
      {"GetCheckQt6RenderEnvSwitch", &S::GetCheckQt6RenderEnvSwitch, "checkQt6RenderEnvSwitch", false,
       "check qt render env switch"},
      {"GetCheckUnknownDeviceSwitch", &S::GetCheckUnknownDeviceSwitch, "checkUnknowDeviceSwitch", false,
       "check unknown device switch"},
      {"GetCheckUpdateDriverSwitch", &S::GetCheckUpdateDriverSwitch, "checkUpdateDriverSwitch", false,
       "check update driver switch"},
      {"GetCheckLumoDeviceExSwitch", &S::GetCheckLumoDeviceExSwitch, "checkLumoHwSwitch", false,
       "check lumo hw ex device switch"},
      {"GetCheckLumoDeviceSwitch", &S::GetCheckLumoDeviceSwitch, "checkLumoDectorSwitch", false,
       "check lumo hw device switch"},
      {"GetEnvDetectorSwitch", &S::GetEnvDetectorSwitch, "checkVideoDriverSwitch265", false,
       "check env detector switch"},
      {"GetIntelDiscreteCardSwitch", &S::GetIntelDiscreteCardSwitch, "checkIntelDiscreteCardSwitch", false,
       "check intel discrete switch"},
      {"GetLinkCableSwitch", &S::GetLinkCableSwitch, "checkLinkCableSwitch", false, "check link cable switch"},
      {"GetNvSettingDetectorSwitch", &S::GetNvSettingDetectorSwitch, "checkNvSettingSwitch", false,
       "check nv setting detector switch"},
      {"GetNvidiaGSyncCheckSwitch", &S::GetNvidiaGSyncCheckSwitch, "checkNvidiaGSyncSwitch", false,
       "check G-Sync switch"},
      {"GetOpenglVersionCheckSwitch", &S::GetOpenglVersionCheckSwitch, "checkOpenglVersionSwitch", false,
       "check opengl version switch"},
      {"GetShowNvSettingConfirmSwitch", &S::GetShowNvSettingConfirmSwitch, "show_nvsetting_confirm_switch", true,
       "show nv setting confirm switch"},
      {"IsUseFileLoaderEx", &S::IsUseFileLoaderEx, "download_driver_use_fileloader_EX", false, "use_fileloader_ex"},
      {"NeedCheckDriverMd5", &S::NeedCheckDriverMd5, "download_driver_need_check_md5", false, nullptr},
  };
  // The remote value turns each switch away from its default: 2 counts as on.
  json remote = json::object();
  // Each remote value differs from its row's default: default-on rows get 0 and default-off rows
  // get 2. Two rows share gpu_driver_bug_list_switch, which receives 2 twice.
  for (const Row& r : rows) remote[r.key] = r.defaultOn ? 0 : 2;

  // Reads one switch and checks the single info line "<label> : <value>" and its operation; a row
  // without a label must log nothing at all.
  const auto expectRead = [&](const Row& r, bool expected, int loggedValue) {
    SCOPED_TRACE(r.operation);
    takeLines();
    EXPECT_EQ((detectorSettings().*r.reader)(), expected);
    const auto lines = switchLines(takeLines());
    if (!r.label) {
      EXPECT_TRUE(lines.empty());
      return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kTraceInfo);
    EXPECT_EQ(lines[0].operation, r.operation);
    // The logged number is the raw value, not the boolean: after the fetch,
    // check_cbr_encode_switch logs 2 and can_quit_on_loading logs 0.
    EXPECT_EQ(lines[0].message, std::string(r.label) + " : " + std::to_string(loggedValue));
  };

  // Started without arguments, the switches read only this run's fetch.
  seedCache(switches(remote));
  // Cache only: every switch keeps its default and logs it as 1 or 0.
  for (const Row& r : rows) expectRead(r, r.defaultOn, r.defaultOn ? 1 : 0);

  fetch(switches(remote));
  // After the fetch every switch flips and logs the remote number.
  for (const Row& r : rows) expectRead(r, !r.defaultOn, r.defaultOn ? 0 : 2);

  // A JSON true counts as on, the text "1" as the default.
  fetch(switches({{"checkNvSettingSwitch", true}, {"checkLinkCableSwitch", "1"}}));
  // True turns it on although the default is off.
  EXPECT_TRUE(detectorSettings().GetNvSettingDetectorSwitch());
  // Text "1" keeps the default, which is off.
  EXPECT_FALSE(detectorSettings().GetLinkCableSwitch());
}

// Each row's lambda renders its value as text, so numbers, flags, strings and a JSON object
// compare the same way. Rows marked followsStartKind behave like the on/off switches and give
// their default while only the cache is loaded; the others read the cache at once. After a fetch
// every row gives its remote value.
TEST_F(DetectorSwitches, ValuedReaders) {
  struct Row {
    const char* operation;
    std::function<QString()> read;
    const char* key;
    json remote;
    QString expectedDefault;
    QString expectedRemote;
    bool followsStartKind;  // fresh-only while started without arguments
    const char* logFormat;  // "%1" is the value read; nullptr: logs nothing
  };
  const auto num = [](int v) { return QString::number(v); };
  // A boolean shows as 1 or 0, so the remote 3 for checkVideoDriverSwitch265 shows as 1 and remote
  // false shows as 0.
  const auto flag = [](bool v) { return QString::number(v ? 1 : 0); };
  const QString filterDefault =
      "whql;international.exe;international.zip;amd;igfx;radeon;15.33.53.5161;15.36.5180;15.40.5171;15.45.5174;"
      "15.40.45.5126";
  const Row rows[] = {
      {"GetDriverDownloadTimeoutSecond", [&] { return num(detectorSettings().GetDriverDownloadTimeoutSecond()); },
       "check_download_driver_timeout_second", 30, "1200", "30", true, "download_timeout_seconds : %1"},
      {"GetTosDomain", [] { return detectorSettings().GetTosDomain(); }, "tos_domain", "cdn.example.test",
       QString::fromStdString(LumoConfig::host::PACKAGE_STORAGE_DOMAIN()), "cdn.example.test", true, "cur domain:%1"},
      {"GetVideoDriverCheckSwitch", [&] { return flag(detectorSettings().GetVideoDriverCheckSwitch()); },
       "checkVideoDriverSwitch265", 3, "0", "1", false, nullptr},
      {"GetWin7NeedCheckVersion", [] { return detectorSettings().GetWin7NeedCheckVersion(); },
       "win7_need_check_version", "6.1.7601", "6.1.7600;6.1.7601", "6.1.7601", false, "os_version : %1"},
      {"GetWin7NeedPackList", [] { return detectorSettings().GetWin7NeedPackList(); }, "win7_need_pack_list",
       "KB1", "KB4532945;KB4474419", "KB1", false, nullptr},
      {"GetRevertLumoHwDetectResultSwitch",
       [&] { return flag(detectorSettings().GetRevertLumoHwDetectResultSwitch()); }, "revertLumoHwDetectResult", 1,
       "0", "1", true, nullptr},
      {"GetDisableQtHwOnDriverFailSwitch", [&] { return flag(detectorSettings().GetDisableQtHwOnDriverFailSwitch()); },
       "checkDirverFail_disable_qt_hw_switch", 1, "0", "1", true, "disble_qt_hw_switch:%1"},
      {"GetGpuDriverBugListFeatureSwitch",
       [] { return QString::fromStdString(detectorSettings().GetGpuDriverBugListFeatureSwitch().dump()); },
       "gpu_driver_bug_list_feature_switch", json{{"feat", "open"}}, "{}", R"({"feat":"open"})", true, nullptr},
      {"GetDriverConfigLimitDate", [] { return detectorSettings().GetDriverConfigLimitDate(); },
       "videoDriverDateLimit", "2021-02-03", "2018-01-01", "2021-02-03", false, nullptr},
      {"GetDownloadDriverRetryCount", [&] { return num(detectorSettings().GetDownloadDriverRetryCount()); },
       "check_download_driver_retry_count", 5, "3", "5", false, nullptr},
      {"GetUnzipDriverRetryCount", [&] { return num(detectorSettings().GetUnzipDriverRetryCount()); },
       "check_unzip_driver_retry_count", 4, "3", "4", false, nullptr},
      {"GetInstallDriverNeedSpace", [&] { return num(detectorSettings().GetInstallDriverNeedSpace()); },
       "install_driver_need_space", 10, "5", "10", false, nullptr},
      {"GetInstallDriverSystemDiskNeedSpace",
       [&] { return num(detectorSettings().GetInstallDriverSystemDiskNeedSpace()); },
       "install_driver_system_disk_need_space", 7, "3", "7", false, nullptr},
      {"IsInstallDriverTipCancelBtnVisible",
       [&] { return flag(detectorSettings().IsInstallDriverTipCancelBtnVisible()); },
       "installDriver_tip_cancel_btn_visible", 1, "0", "1", false, nullptr},
      {"IsInstallDriverCloseBtnDisable", [&] { return flag(detectorSettings().IsInstallDriverCloseBtnDisable()); },
       "installDriver_close_btn_disable", 1, "0", "1", false, nullptr},
      {"GetUpdateDriverShowTipPageSwitch",
       [&] { return flag(detectorSettings().GetUpdateDriverShowTipPageSwitch()); },
       "update_driver_show_tip_page_switch", 1, "0", "1", false, nullptr},
      {"GetUpdateDriverType NVIDIA", [] { return detectorSettings().GetUpdateDriverType("NVIDIA"); },
       "update_driver_type_NVIDIA", "tos_download_package", "jump_vendor_download_page", "tos_download_package",
       false, nullptr},
      {"GetUpdateDriverType AMD", [] { return detectorSettings().GetUpdateDriverType("AMD"); },
       "update_driver_type_AMD", "tos_download_package", "jump_vendor_download_page", "tos_download_package", false,
       nullptr},
      {"GetUpdateDriverType Intel", [] { return detectorSettings().GetUpdateDriverType("Intel"); },
       "update_driver_type_Intel", "tos_download_package", "jump_vendor_download_page", "tos_download_package",
       false, nullptr},
      {"GetDriverFilterList", [] { return detectorSettings().GetDriverFilterList(); }, "driver_filter_list", "whql",
       filterDefault, "whql", false, nullptr},
      {"GetDriverExcludeList", [] { return detectorSettings().GetDriverExcludeList(); }, "driver_exclude_list",
       "beta;old", "", "beta;old", false, nullptr},
      {"GetDiscreteCardVendorList", [] { return detectorSettings().GetDiscreteCardVendorList(); },
       "discrete_card_vendor_list", "10DE", "1002;10DE;1ED5", "10DE", false, nullptr},
      {"GetKnownCardVendorList", [] { return detectorSettings().GetKnownCardVendorList(); },
       "known_card_vendor_list", "8086", "8086;1002;10DE;1ED5", "8086", false, nullptr},
      {"GetEnableDeviceInfoSettingsParam", [&] { return flag(detectorSettings().GetEnableDeviceInfoSettingsParam()); },
       "enable_device_info_settings_param", false, "1", "0", false, nullptr},
      {"GetZadizuv", [&] { return num(detectorSettings().GetZadizuv()); }, "zadizuv", 0, "1", "0", false, nullptr},
      {"GetLogMode", [&] { return num(detectorSettings().GetLogMode()); }, "logmode", 1, "0", "1", false, nullptr},
      {"GetCheckQmlcGrayOn", [&] { return num(detectorSettings().GetCheckQmlcGrayOn()); }, "check_qmlc_gray_on", 1,
       "0", "1", false, nullptr},
  };
  json remote = json::object();
  // One document carries every row's key, so a single seed and a single fetch cover the whole
  // table.
  for (const Row& r : rows) remote[r.key] = r.remote;

  // Only the level and message are compared, not the operation; the message is logFormat with %1
  // replaced by the expected text.
  const auto expectRead = [&](const Row& r, const QString& expected) {
    SCOPED_TRACE(r.operation);
    takeLines();
    EXPECT_EQ(r.read().toStdString(), expected.toStdString());
    const auto lines = switchLines(takeLines());
    if (!r.logFormat) {
      EXPECT_TRUE(lines.empty());
      return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kTraceInfo);
    // For example "cur domain:%1" after the fetch gives "cur domain:cdn.example.test".
    EXPECT_EQ(lines[0].message, QString(r.logFormat).arg(expected).toStdString());
  };

  seedCache(switches(remote));
  for (const Row& r : rows) expectRead(r, r.followsStartKind ? r.expectedDefault : r.expectedRemote);
  fetch(switches(remote));
  for (const Row& r : rows) expectRead(r, r.expectedRemote);
}

// GetUseCacheCookie logs nothing when off and one line naming its key when on.
// GetRuntimeGuardSwitches logs one combined line in which each guard reads opened unless its key
// is 0. reduce_eventloop_crash is never seeded, so it stays opened in both rounds.
TEST_F(DetectorSwitches, SharedRuntimeSwitchLines) {
  seedCache(switches({{"use_cache_cookie", 0}}));
  // Drops lines logged while the cache was loaded, so only the reads' own lines are counted.
  takeLines();
  EXPECT_FALSE(detectorSettings().GetUseCacheCookie());
  EXPECT_TRUE(switchLines(takeLines()).empty());
  const auto guards = detectorSettings().GetRuntimeGuardSwitches();
  EXPECT_TRUE(guards.reduceThreadCrash && guards.reduceEventloopCrash && guards.qtLogFilter);
  auto lines = switchLines(takeLines());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "Setting update,Reduce thread crash: opened.,Reduce eventloop crash: opened., QtlogFilter:opened.");

  // Seeding again replaces the whole document, so the next reads see only these three keys.
  seedCache(switches({{"use_cache_cookie", 1}, {"reduce_thread_crash", 0}, {"open_qt_log_filter", 0}}));
  takeLines();
  EXPECT_TRUE(detectorSettings().GetUseCacheCookie());
  lines = switchLines(takeLines());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "feature_gray_config.use_cache_cookie enable");
  const auto changed = detectorSettings().GetRuntimeGuardSwitches();
  EXPECT_FALSE(changed.reduceThreadCrash);
  EXPECT_TRUE(changed.reduceEventloopCrash);
  EXPECT_FALSE(changed.qtLogFilter);
  lines = switchLines(takeLines());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "Setting update,Reduce thread crash: closed.,Reduce eventloop crash: opened., QtlogFilter:closed.");
}

// Before any fetch, the URL is built from the package storage domain. A fetched tos_domain
// replaces the domain while gpu_driver_bug_list_url is empty, and a non-empty
// gpu_driver_bug_list_url is returned as it is.
TEST_F(DetectorSwitches, GpuDriverBugListUrl) {
  const std::string suffix = "/obj/nimbo-packages/driver/gpu_driver_bug_list.json";
  EXPECT_EQ(detectorSettings().GetGpuDriverBugListUrl().toStdString(),
            "https://" + LumoConfig::host::PACKAGE_STORAGE_DOMAIN() + suffix);

  fetch(switches({{"tos_domain", "cdn.example.test"}, {"gpu_driver_bug_list_url", ""}}));
  EXPECT_EQ(detectorSettings().GetGpuDriverBugListUrl().toStdString(), "https://cdn.example.test" + suffix);

  fetch(switches({{"tos_domain", "cdn.example.test"}, {"gpu_driver_bug_list_url", "https://lists.test/bugs.json"}}));
  EXPECT_EQ(detectorSettings().GetGpuDriverBugListUrl().toStdString(), "https://lists.test/bugs.json");
}

// The lookup goes by region, then vendor, then field, and ignores case at each step:
// NVIDIA/US/host and nvidia/us/AREA both match, and Intel/jp finds "Jp" then "intel" then "HOST".
// A miss logs one error line. An unknown region gives "no area", a region or vendor entry that is
// missing or not an object gives "not object", and a field that is missing or not a string gives
// the last message. Any empty argument returns "" without logging.
TEST_F(DetectorSwitches, DriverUrlConfigValue) {
  fetch(switches({{"driver_url_host_area_config",
                   {{"us", {{"NVIDIA", {{"host", "h.us"}, {"area", "en-us"}, {"num", 5}}}, {"amd", "flat"}}},
                    {"eu", 5},
                    {"Jp", {{"intel", {{"HOST", "h.jp"}}}}}}}}));
  struct Case {
    const char* vendor;
    const char* region;
    const char* field;
    const char* expected;
    const char* error;  // level-4 line, nullptr: none
  };
  const Case cases[] = {
      {"NVIDIA", "US", "host", "h.us", nullptr},
      {"nvidia", "us", "AREA", "en-us", nullptr},
      {"Intel", "jp", "host", "h.jp", nullptr},
      {"NVIDIA", "cn", "host", "", "no area : cn"},
      {"NVIDIA", "eu", "host", "", "not object"},
      {"amd", "us", "host", "", "not object"},
      {"intel", "us", "host", "", "not object"},
      {"NVIDIA", "us", "missing", "", "area value not string"},
      {"NVIDIA", "us", "num", "", "area value not string"},
      {"", "us", "host", "", nullptr},
      {"NVIDIA", "", "host", "", nullptr},
      {"NVIDIA", "us", "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + "/" + c.region + "/" + c.field);
    // Clears earlier lines so each lookup's error line is counted alone.
    takeLines();
    EXPECT_EQ(detectorSettings().GetDriverUrlConfigValue(c.vendor, c.region, c.field).toStdString(), c.expected);
    const auto lines = switchLines(takeLines());
    if (!c.error) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kTraceError);
    EXPECT_EQ(lines[0].operation, "GetDriverUrlConfigValue");
    EXPECT_EQ(lines[0].message, c.error);
  }

  // Without the object every lookup misses its region.
  settings::resetSettingsForTests();
  // The reset drops the earlier fetched object, so the lookup sees only this string value.
  fetch(switches({{"driver_url_host_area_config", "not an object"}}));
  EXPECT_EQ(detectorSettings().GetDriverUrlConfigValue("NVIDIA", "us", "host"), "");
}

// Both result files sit directly in the configuration path, which lies inside this test's
// temporary home.
TEST_F(DetectorSwitches, ResultFilePaths) {
  EXPECT_EQ(detectorSettings().GetEnvDetectFilePath(), LumoConfig::path::getConfigPath() + "/EnvDetect.json");
  EXPECT_EQ(detectorSettings().GetEnvDetectSimulateFilePath(),
            LumoConfig::path::getConfigPath() + "/EnvDetectSimulate.json");
  EXPECT_TRUE(detectorSettings().GetEnvDetectFilePath().startsWith(home_.path()));
}

// Each limit holds index, year, month and day. Indexes 0 to 4 come from videoDriverDateLimit, then
// its Nvidia, Amd and Intel variants, then disable_qt_hw_driverDateLimit. Absent keys give
// 2019-01-01, or 2016-01-01 for index 4. Text that is not a valid zero-padded date, such as
// 2019-02-30, 2019-1-1, "" or "soon", gives 0, 0, 0.
TEST_F(DetectorSwitches, DriverDateLimits) {
  using Limits = std::vector<std::array<int, 4>>;
  struct Case {
    const char* name;
    json remote;
    Limits expected;
  };
  const Case cases[] = {
      {"defaults", json::object(), {{0, 2019, 1, 1}, {1, 2019, 1, 1}, {2, 2019, 1, 1}, {3, 2019, 1, 1}, {4, 2016, 1, 1}}},
      {"remote dates",
       {{"videoDriverDateLimit", "2020-05-06"},
        {"videoDriverDateLimitNvidia", "2021-07-08"},
        {"videoDriverDateLimitAmd", "2022-09-10"},
        {"videoDriverDateLimitIntel", "2023-11-12"},
        {"disable_qt_hw_driverDateLimit", "2017-03-04"}},
       {{0, 2020, 5, 6}, {1, 2021, 7, 8}, {2, 2022, 9, 10}, {3, 2023, 11, 12}, {4, 2017, 3, 4}}},
      {"malformed dates; a number is no date text and keeps the default",
       {{"videoDriverDateLimit", "2019-02-30"},
        {"videoDriverDateLimitNvidia", "2019-1-1"},
        {"videoDriverDateLimitAmd", ""},
        {"videoDriverDateLimitIntel", "soon"},
        {"disable_qt_hw_driverDateLimit", 20190101}},
       {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 2016, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::resetSettingsForTests();
    seedCache(switches(c.remote));
    Limits got;
    // Flattened into arrays so one equality check compares both the order and every field.
    for (const auto& limit : detectorSettings().GetDriverDateLimits())
      got.push_back({limit.index, limit.year, limit.month, limit.day});
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
