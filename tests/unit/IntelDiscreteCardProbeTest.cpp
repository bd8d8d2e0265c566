#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// The Intel card probe as a real child process on a machine profile, and the
// host's library loader against libraries planted where it must not look.

namespace {

using lumo::testkit::ProgramRun;
using lumo::testkit::RunResult;
using nlohmann::json;

// True when one whole line of `text` matches `pattern`.
bool hasLine(const std::string& text, const QString& pattern) {
  return QRegularExpression(pattern, QRegularExpression::MultilineOption)
      .match(QString::fromStdString(text))
      .hasMatch();
}

constexpr int kExitMinusOne = 255;  // -1 as a process exit status

// An application folder holding the probe and the stand-in dispatcher side
// by side, so the profile's default library location is the one exercised.
class IntelProbe : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    appDir_ = new QTemporaryDir;
    ASSERT_TRUE(appDir_->isValid());
    ASSERT_TRUE(QFile::copy(LUMO_INTEL_PROBE_CHILD, probePath()));
    ASSERT_TRUE(QFile::copy(LUMO_VPL_STANDIN, appDir_->filePath("libvpl_standin.so")));
  }
  static void TearDownTestSuite() {
    delete appDir_;
    appDir_ = nullptr;
  }
  static QString probePath() { return appDir_->filePath("intel_probe_child"); }

  RunResult probe(const QStringList& arguments, const QString& profile) {
    ProgramRun run;
    run.program = probePath();
    run.arguments = arguments;
    run.home = home_.path();
    run.profile = profile;
    if (profile.isEmpty()) run.environment.insert("LUMO_MACHINE_PROFILE", "");
    return run.run();
  }

  QString inlineProfile(const json& vplEntry) {
    const json profile = {{"name", "inline"}, {"os", json::object()}, {"libraries", {{"libvpl.dll", vplEntry}}}};
    const QString file = home_.folder("machine.json");
    lumo::testkit::writeFile(file, QByteArray::fromStdString(profile.dump()));
    return file;
  }

  lumo::testkit::TempHome home_;
  static QTemporaryDir* appDir_;
};

QTemporaryDir* IntelProbe::appDir_ = nullptr;

TEST_F(IntelProbe, MissingDeviceIdIsAnArgsCountError) {
  const RunResult r = probe({"-check_intel_discrete_card"}, lumo::testkit::machineProfile("two-intel-cards"));
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, kExitMinusOne);
  const std::string err = r.standardError.toStdString();
  EXPECT_TRUE(hasLine(
      err, R"(^ERROR     : \(\S*IntelDiscreteCardProbe\.cpp:\d+,detect_intel_discrete_card\) args count error$)"))
      << err;
  EXPECT_EQ(err.find("IntelOneApiWrapper"), std::string::npos) << "the dispatcher must not be touched:\n" << err;
}

struct ProbeCase {
  const char* name;
  const char* machine;  // testbed machine, or empty for `vplEntry`
  json vplEntry;
  const char* deviceId;
  int exitCode;
  const char* line;  // must appear on standard error
};

class IntelProbeCases : public IntelProbe, public testing::WithParamInterface<ProbeCase> {};

TEST_P(IntelProbeCases, AnswersByExitCode) {
  const ProbeCase& c = GetParam();
  const QString profile = *c.machine ? lumo::testkit::machineProfile(c.machine) : inlineProfile(c.vplEntry);
  const RunResult r = probe({"-check_intel_discrete_card", c.deviceId}, profile);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.crashed);
  EXPECT_EQ(r.exitCode, c.exitCode);
  const std::string err = r.standardError.toStdString();
  EXPECT_NE(err.find(c.line), std::string::npos) << err;
  const QString answer =
      QString(R"(^INFO      : \(\S*IntelDiscreteCardProbe\.cpp:\d+,detect_intel_discrete_card\) device_id:)") +
      c.deviceId + R"( card_type:-?\d+$)";
  EXPECT_TRUE(hasLine(err, answer)) << err;
}

const json kTypeTwo = {{"adapters", {{{"device_id", "56a0"}, {"media_adapter_type", 2}}}}};

INSTANTIATE_TEST_SUITE_P(
    Machines, IntelProbeCases,
    testing::Values(ProbeCase{"discrete", "two-intel-cards", {}, "56A0", 1, "device_id:56A0 card_type:1"},
                    ProbeCase{"integrated_lower_case", "two-intel-cards", {}, "9a49", 0, "device_id:9a49 card_type:0"},
                    ProbeCase{
                        "not_an_adapter", "two-intel-cards", {}, "4680", kExitMinusOne, "device_id:4680 card_type:-1"},
                    ProbeCase{"dispatcher_missing",
                              "intel-vpl-missing",
                              {},
                              "4680",
                              kExitMinusOne,
                              "cannot find the dll: libvpl.dll error:126"},
                    ProbeCase{"media_type_two", "", kTypeTwo, "56A0", kExitMinusOne, "device_id:56A0 card_type:-1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A dispatcher call that never returns: the probe blocks in exactly that call,
// after the adapter count came back when the hang is in the adapter list. A
// hang named for one card blocks only that card's probe; the other card answers.
TEST_F(IntelProbe, BlocksInTheDispatcherCallTheMachineHangs) {
  const struct {
    const char* call;
    const char* hangDeviceId;  // nullptr: every probe hangs
    const char* probed;
    bool countAnswered;  // when it hangs
    int exitCode;        // -1: it hangs
  } cases[] = {{"query_adapters_number", nullptr, "56A0", false, -1},
               {"query_adapters", nullptr, "56A0", true, -1},
               {"query_adapters", "56a0", "56A0", true, -1},
               {"query_adapters_number", "56A0", "56a0", false, -1},
               {"query_adapters", "56A0", "9A49", false, 0},
               {"query_adapters_number", "56A0", "9A49", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + (c.hangDeviceId ? c.hangDeviceId : "every card") + ", probe of " +
                 c.probed);
    json vpl = {{"hang_at", c.call},
                {"adapters", {{{"device_id", "9A49"}, {"media_adapter_type", 0}},
                              {{"device_id", "56A0"}, {"media_adapter_type", 1}}}}};
    if (c.hangDeviceId) vpl["hang_device_id"] = c.hangDeviceId;
    ProgramRun request;
    request.program = probePath();
    request.arguments = {"-check_intel_discrete_card", c.probed};
    request.home = home_.path();
    request.profile = inlineProfile(vpl);
    lumo::testkit::RunningProgram child(request);
    ASSERT_TRUE(child.started());
    std::string err;
    bool ended = false;
    lumo::testkit::waitUntil(
        [&] {
          ended = child.waitForExit(20);  // also collects its output
          err += child.standardError().toStdString();
          return ended || err.find("simulated driver hang at") != std::string::npos;
        },
        10000);
    if (c.exitCode >= 0) {
      ASSERT_TRUE(ended) << err;
      EXPECT_EQ(child.exitCode(), c.exitCode) << err;
      EXPECT_EQ(err.find("simulated driver hang"), std::string::npos) << err;
      EXPECT_NE(err.find(std::string("device_id:") + c.probed + " card_type:" + std::to_string(c.exitCode)),
                std::string::npos)
          << err;
      continue;
    }
    EXPECT_TRUE(child.running()) << err;
    EXPECT_NE(err.find(std::string("simulated driver hang at ") + c.call + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("num_adapters:2") != std::string::npos, c.countAnswered) << err;
    EXPECT_EQ(err.find("card_type:"), std::string::npos) << err;
  }
}

TEST_F(IntelProbe, RefusesAHangAtAnotherCall) {
  const RunResult r =
      probe({"-check_intel_discrete_card", "56A0"}, inlineProfile({{"hang_at", "MFXQueryAdapters"}}));
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.standardError.indexOf("field /libraries/libvpl.dll/hang_at: must be one of query_adapters_number, "
                                    "query_adapters"),
            -1)
      << r.standardError.toStdString();
}

// This computer, without a profile: Debian's dispatcher has no adapter queries
// on Linux (or is not installed), and no device has ID FFFF anyway.
TEST_F(IntelProbe, HostAnswersMinusOne) {
  const RunResult r = probe({"-check_intel_discrete_card", "FFFF"}, QString());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, kExitMinusOne) << r.standardError.toStdString();
  EXPECT_NE(r.standardError.indexOf("device_id:FFFF card_type:-1"), -1) << r.standardError.toStdString();
}

// A library of the system's name planted in LD_LIBRARY_PATH and in the
// current folder is never the one loaded.
TEST(HostLibraries, IgnorePlantedLibraries) {
  QTemporaryDir plant;
  ASSERT_TRUE(plant.isValid());
  ASSERT_TRUE(QFile::copy(LUMO_VPL_STANDIN, plant.filePath("libvpl.so.2")));
  ASSERT_TRUE(QFile::copy(LUMO_VPL_STANDIN, plant.filePath("libvpl.dll")));

  ProgramRun run;
  run.program = LUMO_LIBRARY_LOAD_CHILD;
  run.arguments = {plant.path(), "libvpl.dll", "MFXQueryAdapters"};
  run.environment.insert("LD_LIBRARY_PATH", plant.path());
  run.environment.insert("LUMO_MACHINE_PROFILE", "");
  const RunResult r = run.run();
  ASSERT_TRUE(r.started);
  const QString out = QString::fromUtf8(r.standardOutput);
  EXPECT_FALSE(out.contains(plant.path())) << out.toStdString();
  if (r.exitCode == 0) {
    EXPECT_TRUE(out.startsWith("loaded /usr/lib/") || out.startsWith("loaded /lib/")) << out.toStdString();
  } else {
    EXPECT_TRUE(out.startsWith("failed 126 ")) << out.toStdString();
  }
}

}  // namespace
