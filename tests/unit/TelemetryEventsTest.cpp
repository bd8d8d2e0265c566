// Event objects, their params and the request document, without sending.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "detectors/Settings.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "settings/DeviceRegistration.h"
#include "telemetry/CheckResultEvents.h"
#include "telemetry/DriverInstallState.h"
#include "telemetry/DriverPageEvents.h"
#include "telemetry/EventTraceDocument.h"
#include "telemetry/LaunchSource.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"
#include "tests/unit/TelemetryCatalogue.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Every test here sees the same profiled machine; the platform reads it on first use.
class ProfiledMachine : public testing::Environment {
 public:
  // Setting the variable here rather than inside a test puts it in place before any test body
  // reaches the platform, which reads it on first use, so every test here sees the same profiled
  // machine.
  void SetUp() override {
    qputenv("LUMO_MACHINE_PROFILE", lumo::testkit::machineProfile("healthy-desktop").toUtf8());
  }
};
// Registration happens during static initialization, before main runs the tests; gtest owns the
// environment object, and the pointer is kept only so that the call is made.
[[maybe_unused]] testing::Environment* const kProfiledMachine = testing::AddGlobalTestEnvironment(new ProfiledMachine);

using telemetry_catalogue::kGpu;
using telemetry_catalogue::kOffered;
using telemetry_catalogue::layout;

// Each row's own list starts after the flag, so the expected layout is the flag entry followed by
// the row's fields; a row listing {"key:s"} must lay out as {"_staging_flag:i", "key:s"}, and the
// flag's value must be 0.
TEST(TelemetryEvents, EveryEventHasItsNameAndFieldsInOrder) {
  const auto rows = telemetry_catalogue::catalogue();
  // This count is also the number of lines the child program must print in
  // FollowsTheProcessArguments, one per catalogue row.
  EXPECT_EQ(rows.size(), 18u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.event->name(), row.name);
    std::vector<std::string> expected = {"_staging_flag:i"};
    expected.insert(expected.end(), row.fields.begin(), row.fields.end());
    EXPECT_EQ(layout(*row.event), expected);
    EXPECT_EQ(row.event->params()["_staging_flag"], 0);
  }
}

// The same kind of input comes out in different shapes per event: true flags become integer 1
// here, the list type gains a "_list" suffix, and the file size from kOffered is a decimal string.
TEST(TelemetryEvents, FieldValues) {
  auto limit = std::make_shared<UserHostDriverConfigLimit>();
  limit->fill({true, false, true, "2018-01-01", kGpu, true, "general", kOffered});
  EXPECT_EQ(limit->params()["driver_list_type"], "general_list");
  EXPECT_EQ(limit->params()["hit"], 1);
  EXPECT_EQ(limit->params()["is_notebook"], 1);
  EXPECT_EQ(limit->params()["new_driver_filesize"], "650000000");

  auto miss = std::make_shared<UserHostDriverConfigLimit>();
  // With an empty list type and no offered driver, the type stays empty rather than becoming
  // "_list", and the hit flag reads 0.
  miss->fill({false, true, false, "2018-01-01", kGpu, false, "", {}});
  EXPECT_EQ(miss->params()["driver_list_type"], "");
  EXPECT_EQ(miss->params()["hit"], 0);

  auto tip = std::make_shared<UpdateVideoDriverTipEvent>();
  // Unlike the integer flags above, this event writes its boolean as the string "0".
  tip->fill(false, kGpu, "Windows 10", "finish");
  EXPECT_EQ(tip->params()["accept"], "0");

  auto state = std::make_shared<DownloadAndInstallDriverState>();
  // The state is written by its enumerator name, not its number, and the vendor id comes from kGpu
  // as the text "10DE".
  state->fill({DriverInstallState::UnZipPackageErrorSmallRetry, 5, "uzip error 5", kGpu, kOffered, 0});
  EXPECT_EQ(state->params()["state"], "UnZipPackageErrorSmallRetry");
  EXPECT_EQ(state->params()["driver_vendor_id"], "10DE");
  EXPECT_EQ(state->params()["err_msg"], "uzip error 5");

  // This test program was started without arguments of its own.
  EXPECT_EQ(state->params()["launch_source"], "main");
}

// Indices 0 to 15 map to the names in declaration order; any index outside that range, such as -1
// or 16, falls back to "Unknown", the same text as index 0.
TEST(TelemetryEvents, StateNames) {
  const char* names[] = {"Unknown",      "ShowTip",           "ShowTipCancel", "Download",
                         "DownloadErrorSmallRetry", "DownloadError", "DownloadRetry", "DownloadSuccess",
                         "UnZipPackage", "UnZipPackageError", "UnZipRetry",    "UnZipPackageErrorSmallRetry",
                         "Install",      "StartProcessFail",  "InstallError",  "InstallSuccess"};
  // Streaming the index names the failing entry in the message.
  for (int i = 0; i < 16; ++i) EXPECT_STREQ(driverInstallStateName(i), names[i]) << i;
  EXPECT_STREQ(driverInstallStateName(-1), "Unknown");
  EXPECT_STREQ(driverInstallStateName(16), "Unknown");
}

// Only the argument after the program name counts: one leading dash is stripped ("--double" gives
// "-double"), a dashless word is used as is, later arguments are ignored, and an empty list or a
// program name alone gives "main", while an empty argument gives "".
TEST(TelemetryEvents, LaunchSourceRule) {
  const struct {
    QStringList arguments;
    std::string expected;
  } cases[] = {
      {{"LumoDetector.exe"}, "main"},
      {{"LumoDetector.exe", "-by_user"}, "by_user"},
      {{"LumoDetector.exe", "-check_display_drive", "-x"}, "check_display_drive"},
      {{"LumoDetector.exe", "--double"}, "-double"},  // one dash only
      {{"LumoDetector.exe", "plain"}, "plain"},
      {{"LumoDetector.exe", ""}, ""},
      {{}, "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(launchSourceOf(c.arguments), c.expected) << c.arguments.join(' ').toStdString();
}

// Whatever bytes a reporter passes, the params text and the document stay valid JSON.
TEST(TelemetryEvents, HostileTextStaysValidJson) {
  // The length form of the constructor keeps the embedded nul; without the count of 12 the string
  // would stop before it.
  const std::string hostile[] = {
      "quote \" and backslash \\ and slash /",
      std::string("control \x01\x02\x1f\n\r\t end"),
      std::string("nul \0 inside", 12),
      "invalid utf-8 \xff\xfe and truncated \xe2\x82",
      "overlong \xc0\xaf and surrogate \xed\xa0\x80",
      "valid \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
  };
  // Each text goes into all three string params at once, so every field has to be escaped.
  for (const std::string& text : hostile) {
    SCOPED_TRACE(testing::PrintToString(text));
    auto event = std::make_shared<EnvWriteConfigFile>();
    event->fill(text, text, text);
    const std::string params = event->paramsText();
    // Passing false for exceptions makes a bad result come back as a discarded value, which the
    // assertion below reports together with the text, instead of throwing.
    const json parsed = json::parse(params, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << params;
    // Only texts containing none of the bytes 0xff, 0xc0 or 0xe2 are compared back exactly; for
    // the others the test demands only that the output parse.
    if (text.find('\xff') == std::string::npos && text.find('\xc0') == std::string::npos &&
        text.find('\xe2') == std::string::npos) {
      EXPECT_EQ(parsed["key"], text);
    }
    // The element carries the params as a JSON string equal to paramsText, not as a nested object.
    const ordered_json element = event->toEventElement();
    EXPECT_EQ(element["params"], params);
    EXPECT_TRUE(element["params"].is_string());
  }
}

// Each test gets its own TempHome member; MissingChannelAndStoreReadEmpty relies on it holding no
// channel file or store values from the other tests.
class TelemetryDocument : public testing::Test {
 protected:
  lumo::testkit::TempHome home_;
};

// The envelope of a request on a machine profile: user, header with its
// custom block, events, verbose.
TEST_F(TelemetryDocument, EnvelopeOnAProfiledMachine) {
  // The channel file has to exist before the frame is built:
  // FrameAsksTheMachineOnceEvenForEmptyAnswers shows that a channel written after construction is
  // never picked up.
  QDir().mkpath(home_.configDir());
  QSettings channel(home_.configDir() + "/channel", QSettings::IniFormat);
  channel.setValue("qor_channel", "partner_17");
  // sync writes the value to disk now, so the frame reads "partner_17" from the file.
  channel.sync();
  {
    Settings store;
    store.setValue("scid", "sc-1");
    store.setValue("installDir", "D:\\Zendra");
    store.setValue("installTime", "2024-03-01 10:00:00");
  }

  auto first = std::make_shared<EnvWriteConfigFile>();
  first->fill("globalSetting", "hardwareRenderEnable", "true");
  auto second = std::make_shared<ResetGraphicsDeviceProcessResult>();
  second->fill(true, 0);
  // A fresh DocumentFrame reads this test's home, whereas the process-wide
  // event_trace_document::build keeps whatever it read first.
  const json document =
      json::parse(event_trace_document::DocumentFrame(platform::current()).build({first, second}));

  EXPECT_EQ(document["verbose"], 1);
  ASSERT_EQ(document["events"].size(), 2u);
  EXPECT_EQ(document["events"][0]["event"], "env_write_config_success");
  // The params are a JSON text inside the document, so they are parsed a second time to reach
  // "key".
  EXPECT_EQ(json::parse(document["events"][0]["params"].get<std::string>())["key"], "hardwareRenderEnable");
  EXPECT_EQ(document["events"][1]["event"], "reset_graphics_device_process_result");

  const json& user = document["user"];
  // A fixed value expected for the healthy-desktop machine profile.
  EXPECT_EQ(user["user_unique_id"], "6f0c1d2e-3b4a-4c5d-9e8f-0a1b2c3d4e5f");
  EXPECT_EQ(user["user_is_login"], false);
  EXPECT_EQ(user["device_id"], settings::deviceId());
  // The device id must be an unsigned number, not a string, equal to settings::deviceId().
  EXPECT_TRUE(user["device_id"].is_number_unsigned());
  EXPECT_EQ(user["user_id"], "");

  const json& header = document["header"];
  EXPECT_EQ(header["app_id"], LumoConfig::deviceRegister::AID);
  EXPECT_EQ(header["app_version"], LumoConfig::product::VERSION);
  EXPECT_EQ(header["app_install_id"], settings::installId());
  EXPECT_EQ(header["os_name"], "windows");
  EXPECT_EQ(header["os_version"], "Windows 10.0.19045 Pro");
  EXPECT_EQ(header["app_channel"], "partner_17");
  EXPECT_EQ(header["traffic_type"], "release");
  // The custom block is itself a JSON text embedded as a string; it is parsed below.
  ASSERT_TRUE(header["custom"].is_string());

  const json custom = json::parse(header["custom"].get<std::string>());
  EXPECT_EQ(custom["cpu"], "AMD Ryzen 7 5800X 8-Core Processor");
  EXPECT_EQ(custom["using_gpu"], "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(custom["memory"], 32670u);
  EXPECT_TRUE(custom["dpi"].is_number_integer());
  EXPECT_NE(custom["resolution"].get<std::string>().find('*'), std::string::npos);
  // Adapter names are joined with '&' in one string.
  EXPECT_EQ(custom["gpu"], "NVIDIA GeForce RTX 3060&Microsoft Basic Render Driver");
  EXPECT_EQ(custom["gpu_driver_version"], "31.0.15.5123");
  EXPECT_EQ(custom["scid"], "sc-1");
  EXPECT_EQ(custom["install_dir"], "D:\\Zendra");
  EXPECT_EQ(custom["install_time"], "2024-03-01 10:00:00");
  EXPECT_EQ(custom["build_number"], LumoConfig::product::BUILDNUMBER);
  std::vector<std::string> keys;
  // ordered_json keeps keys in the order they appear in the text, while plain json sorts them; the
  // order check includes keys whose values are not checked above.
  const ordered_json orderedCustom = ordered_json::parse(header["custom"].get<std::string>());
  for (const auto& [key, value] : orderedCustom.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "using_gpu", "memory", "dpi", "resolution", "c_gpu",
                                            "c_gpu_driver_version", "gpu", "gpu_driver_version", "apu",
                                            "apu_driver_version", "scid", "install_dir", "install_time",
                                            "build_number"}));
}

// With nothing written into the fresh home, the missing channel and store values appear as empty
// strings rather than being left out.
TEST_F(TelemetryDocument, MissingChannelAndStoreReadEmpty) {
  // An empty event list still produces a full header.
  const json header = json::parse(event_trace_document::DocumentFrame(platform::current()).build({}))["header"];
  EXPECT_EQ(header["app_channel"], "");
  const json custom = json::parse(header["custom"].get<std::string>());
  EXPECT_EQ(custom["scid"], "");
  EXPECT_EQ(custom["install_dir"], "");
}

// Counts every service the document asks the machine for.
class CountingPlatform : public platform::Platform {
 public:
  // Each forwarding call bumps calls; inner is held by reference and must outlive this object.
  explicit CountingPlatform(platform::Platform& inner) : inner_(inner) {}
  int calls = 0;

  // The comma operator increments first and then returns the inner service unchanged.
  platform::ISystemInfo& system() override { return ++calls, inner_.system(); }
  platform::IClock& clock() override { return ++calls, inner_.clock(); }
  platform::IFileSystem& fileSystem() override { return ++calls, inner_.fileSystem(); }
  platform::IProcesses& processes() override { return ++calls, inner_.processes(); }
  platform::IComRuntime& com() override { return ++calls, inner_.com(); }
  platform::IDxgi& dxgi() override { return ++calls, inner_.dxgi(); }
  platform::IOpenGl& openGl() override { return ++calls, inner_.openGl(); }
  platform::ILibraryLoader& libraries() override { return ++calls, inner_.libraries(); }
  platform::IDevices& devices() override { return ++calls, inner_.devices(); }
  platform::IFirmware& firmware() override { return ++calls, inner_.firmware(); }

 private:
  platform::Platform& inner_;
};

// A machine that answers nothing (no DXGI adapter, no audio, no CPU name) is
// asked once; later batches reuse the empty answers and open no file.
TEST_F(TelemetryDocument, FrameAsksTheMachineOnceEvenForEmptyAnswers) {
  // The profile answers nothing for os and cpu, and audio fails at enumerator creation.
  const platform::ProfileLoadResult loaded = platform::parseMachineProfile(
      R"({"name":"bare","os":{},"devices":{"cpu":{},"audio":{"fail_at":"create_enumerator"}}})", "bare.json");
  // On failure the loader's error text is shown.
  ASSERT_TRUE(loaded.ok) << loaded.error;
  platform::profile::ProfilePlatform bare(loaded.profile);
  CountingPlatform counting(bare);

  const event_trace_document::DocumentFrame frame(counting);
  // The count right after construction is the baseline; the later builds must add nothing to it.
  const int afterFrame = counting.calls;
  EXPECT_GT(afterFrame, 0);
  auto event = std::make_shared<EnvWriteConfigFile>();
  event->fill("globalSetting", "k", "v");
  // Written after the frame exists, this channel must not appear; app_channel stays "" below.
  QDir().mkpath(home_.configDir());
  QSettings channel(home_.configDir() + "/channel", QSettings::IniFormat);
  channel.setValue("qor_channel", "written_later");
  channel.sync();

  std::string first;
  // Three builds must give byte-identical text, showing the frame reuses what it read, even the
  // empty answers.
  for (int batch = 0; batch < 3; ++batch) {
    const std::string text = frame.build({event});
    if (batch == 0) first = text;
    EXPECT_EQ(text, first);
  }
  EXPECT_EQ(counting.calls, afterFrame);

  const json document = json::parse(first);
  EXPECT_EQ(document["header"]["app_channel"], "");
  // With no unique id from the machine, the user falls back to kUnknownDevice.
  EXPECT_EQ(document["user"]["user_unique_id"], event_trace_document::kUnknownDevice);
  const json custom = json::parse(document["header"]["custom"].get<std::string>());
  // Every empty machine answer becomes an empty string in custom.
  for (const char* key : {"cpu", "using_gpu", "gpu", "c_gpu", "apu", "apu_driver_version"}) {
    EXPECT_EQ(custom[key], "") << key;
  }
  ASSERT_EQ(document["events"].size(), 1u);
  EXPECT_EQ(document["events"][0]["event"], "env_write_config_success");
}

// The only test here that uses the process-wide frame: what it read first stays.
TEST_F(TelemetryDocument, ProcessWideHeaderIsReadOncePerProcess) {
  QDir().mkpath(home_.configDir());
  // The lambda rewrites both sources the header takes values from, the channel file and the
  // store's scid.
  auto writeChannelAndScid = [&](const char* value) {
    QSettings channel(home_.configDir() + "/channel", QSettings::IniFormat);
    channel.setValue("qor_channel", value);
    channel.sync();
    Settings store;
    store.setValue("scid", value);
  };
  writeChannelAndScid("first");
  // Because the process-wide frame keeps its first reading, "first" is seen only if nothing in
  // this program built the process-wide document earlier.
  const json before = json::parse(event_trace_document::build({}));
  writeChannelAndScid("second");
  const json after = json::parse(event_trace_document::build({}));
  EXPECT_EQ(before["header"]["app_channel"], "first");
  // Header and user stay as first read even though both sources now hold "second".
  EXPECT_EQ(after["header"], before["header"]);
  EXPECT_EQ(after["user"], before["user"]);
  EXPECT_EQ(json::parse(after["header"]["custom"].get<std::string>())["scid"], "first");
}

// The first value wins when non-empty, otherwise the second; with both empty the result is
// "alpha".
TEST(TelemetryDocumentRules, TrafficType) {
  EXPECT_EQ(event_trace_document::trafficType("gray3", "release"), "gray3");
  EXPECT_EQ(event_trace_document::trafficType("", "release"), "release");
  EXPECT_EQ(event_trace_document::trafficType("", ""), "alpha");
}

// "launch_source" is the same in every event of a process and follows its first argument.
TEST(TelemetryLaunchSource, FollowsTheProcessArguments) {
  // These lists are the child's own arguments, after its program name, so an empty list means no
  // arguments and gives "main".
  const struct {
    QStringList arguments;
    const char* expected;
  } cases[] = {{{}, "main"}, {{"-check_display_drive"}, "check_display_drive"}, {{"-by_user", "-x"}, "by_user"}};
  for (const auto& c : cases) {
    // Each case runs the child in its own fresh home.
    lumo::testkit::TempHome home;
    lumo::testkit::ProgramRun request;
    request.program = QStringLiteral(LUMO_TELEMETRY_EVENTS_CHILD);
    request.arguments = c.arguments;
    request.home = home.path();
    const lumo::testkit::RunResult result = request.run();
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // SkipEmptyParts drops the empty piece after the last newline, so only the 18 printed lines
    // remain.
    const QStringList lines = QString::fromUtf8(result.standardOutput).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 18) << result.standardOutput.toStdString();
    for (const QString& line : lines) {
      const json params = json::parse(line.toStdString());
      if (params.contains("launch_source")) {
        EXPECT_EQ(params["launch_source"], c.expected) << line.toStdString();
      } else {
        EXPECT_EQ(params.size(), 3u) << line.toStdString();  // the reset result has none
      }
    }
  }
}

}  // namespace
