/*
 * Drives DetectorManager with ScriptedDetector instances whose answers come from a per-type
 * Script. The run order is read back from captured trace lines marked "cur_detector type:". The
 * fixture's factory builds each detector from scripts_[type] and records it in made_, so a test
 * sets scripts_ before starting a chain. runChain then spins the event loop until the chain's end
 * signal. Other tests call checkInternal on one detector to examine the simulated comparison with
 * the record at context_->recordPath, the switched-off paths, result-file writing and teardown
 * timing, and the last test runs the real detectors over a FakeDetectorContext.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "detectors/DetectorBase.h"
#include "detectors/DetectorManager.h"
#include "detectors/DetectorType.h"
#include "detectors/ResultFile.h"
#include "system_wrappers/TraceLog.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceCapture.h"
#include "tests/unit/FakeDetectorContext.h"

// The detector framework and the sequencer with scripted detectors: which
// detectors run in which order, what the simulated comparison decides, and
// what a result file holds.

namespace {

using lumo::testkit::TempHome;
using nlohmann::json;

// Held in a namespace-scope variable so the trace capture is set up during static initialisation,
// before any test runs; the value itself is never read.
[[maybe_unused]] testing::Environment* const g_traceEnvironment = lumo::testkit::captureTrace("DetectorFrameworkTest");

// Types in the order the log says they were started.
std::vector<int> runOrderFromLog() {
  std::vector<int> order;
  const std::string marker = "cur_detector type:";
  // takeTexts drains the capture, so each call sees only lines since the previous take; for
  // example "cur_detector type:10" yields 10, and stoi stops at the first non-digit.
  for (const std::string& line : lumo::testkit::TraceCapture::takeTexts()) {
    const auto at = line.find(marker);
    if (at != std::string::npos) order.push_back(std::stoi(line.substr(at + marker.size())));
  }
  return order;
}

// merge_patch merges objects recursively, so patching {"sys_env":{"os_version":"7"}} changes only
// that one member and leaves settings and result as they were.
json patched(json base, const json& patch) {
  base.merge_patch(patch);
  return base;
}

// Puts the record under the OpenglVersionCheck key, the shape the detector of that type looks up
// in the stored file.
QByteArray storedFile(const json& record) { return QByteArray::fromStdString(json{{"OpenglVersionCheck", record}}.dump()); }

void clearLog() { lumo::testkit::TraceCapture::take(); }

// A detector whose answers the test sets.
struct Script {
  // Defaults describe a detector that runs, needs no reset and passes with 1; tests override
  // single fields with designated initialisers and keep the rest.
  bool needCheck = true;
  bool needReset = false;
  int checkResult = 1;
  json env = json{{"os_version", "Windows 10.0.19045"}};
  json settings = json{{"switch", 1}};
  json result = json{{"finding", 1}};
};

class ScriptedDetector : public DetectorBase {
 public:
  // Uses the manager's thread pool and context, so checks started by a chain may run off the test
  // thread.
  ScriptedDetector(DetectorManager& manager, DetectorType type, int mode, Script script)
      : DetectorBase(&manager, manager.threadPool(), type, mode, false, manager.context()), script_(std::move(script)) {}

  bool needReset() override { return script_.needReset; }
  bool needCheck() override { return script_.needCheck; }
  // Counts calls and records the simulate flag; the members are atomic because the pool thread
  // writes them while the test thread reads them.
  int doCheck(bool simulate) override {
    ++checks;
    simulated = simulate;
    return script_.checkResult;
  }
  int applyDefault(bool simulate) override {
    ++defaults;
    simulated = simulate;
    // Always reports success, so the result of a switched-off detector depends only on whether a
    // reset was asked for.
    return 1;
  }
  json sysEnvJson() override { return script_.env; }
  json settingsJson() override { return script_.settings; }
  json resultJson() override { return script_.result; }

  std::atomic<int> checks{0};
  std::atomic<int> defaults{0};
  std::atomic<bool> simulated{false};

 private:
  Script script_;
};

class DetectorFrameworkTest : public testing::Test {
 protected:
  void SetUp() override {
    context_ = std::make_shared<FakeDetectorContext>();
    context_->recordPath = home_.path() + "/EnvDetect.json";
    manager_ = std::make_unique<DetectorManager>(nullptr, context_);
    // std::map::operator[] default-constructs a Script for a type with no entry, so unscripted
    // detectors run with the defaults.
    manager_->setFactory([this](DetectorManager& manager, DetectorType type, int mode) -> DetectorBase* {
      auto* detector = new ScriptedDetector(manager, type, mode, scripts_[type]);
      made_[type] = detector;
      return detector;
    });
    // Drops lines logged while the manager was constructed, so runOrderFromLog sees only the chain
    // under test.
    clearLog();
  }

  // Runs one chain to its end signal.
  void runChain(const std::function<void()>& start, const char* endSignal = "finished") {
    bool ended = false;
    // Only the two named end signals are supported; any text other than "finished" selects
    // checkAfterUpgradeDriverFinished.
    QMetaObject::Connection connection =
        std::string(endSignal) == "finished"
            ? QObject::connect(manager_.get(), &DetectorManager::finished, [&] { ended = true; })
            : QObject::connect(manager_.get(), &DetectorManager::checkAfterUpgradeDriverFinished, [&] { ended = true; });
    start();
    // An ASSERT failure here leaves only this helper, not the calling test, which then goes on
    // with its next check.
    ASSERT_TRUE(lumo::testkit::spinEventsUntil([&] { return ended; }, 10000));
    // Disconnects so the lambda, which captures the local ended, cannot fire after this frame is
    // gone.
    QObject::disconnect(connection);
  }

  TempHome home_;
  std::shared_ptr<FakeDetectorContext> context_;
  std::unique_ptr<DetectorManager> manager_;
  std::map<int, Script> scripts_;
  std::map<int, ScriptedDetector*> made_;
};

TEST(DetectorTypeTest, NamesFollowTheTableAndUnknownValuesHaveNone) {
  const std::map<int, QString> expected{
      {-1, "NoneCheck"},          {0, "UnknownCard"},        {1, "UseDescreteGraphicsCard"},
      {2, "CheckGraphcisDriverUpdate"}, {3, "LumoCheckOpenHWDecode"}, {4, "Qt6RenderEnvironment"},
      {5, "LumoHwCheck"},         {6, "GpuBugListCheck"},    {7, "AVoluteDriverCheck"},
      {8, "NvidiaGSyncCheck"},    {9, "OpenglVersionCheck"}, {10, "IntelDiscreteCardCheck"},
      {11, "NvSettingsCheck"},    {12, "Check11GenIntelDescreate"}, {13, ""}, {-2, ""}};
  // Values -1 through 12 each have a name; 13 and -2 give an empty text.
  for (const auto& [type, name] : expected) EXPECT_EQ(detectorTypeName(type), name) << type;
}

// The full order shows a priority part 10, 11, 1, 0, 2 and a main part 3, 5, 4, 6, 8, 9, 12. A
// failing 10 drops 11, 1, 0 and 2 but the main part still runs. A switched-off 11 is still started
// and logged. CheckAfterNvSetting omits 11.
TEST_F(DetectorFrameworkTest, ChainsRunTheirDetectorsInListOrder) {
  const struct {
    const char* name;
    std::function<void(DetectorManager&)> start;
    std::map<int, Script> scripts;
    std::vector<int> order;
    const char* endSignal;
  } cases[] = {
      {"full check, every switch on", [](DetectorManager& m) { m.CheckAll(); }, {},
       {10, 11, 1, 0, 2, 3, 5, 4, 6, 8, 9, 12}, "finished"},
      {"a failing priority detector ends the priority list only", [](DetectorManager& m) { m.CheckAll(); },
       {{10, Script{.checkResult = 0}}}, {10, 3, 5, 4, 6, 8, 9, 12}, "finished"},
      {"a switched-off priority detector does not stop the list", [](DetectorManager& m) { m.CheckAll(); },
       {{11, Script{.needCheck = false}}}, {10, 11, 1, 0, 2, 3, 5, 4, 6, 8, 9, 12}, "finished"},
      {"after the NVIDIA settings the NVIDIA check is left out", [](DetectorManager& m) { m.CheckAfterNvSetting(); },
       {}, {10, 1, 0, 2, 3, 5, 4, 6, 8, 9, 12}, "finished"},
      {"render check only", [](DetectorManager& m) { m.CheckQtRender(); }, {}, {4}, "finished"},
      {"driver update only", [](DetectorManager& m) { m.CheckGraphicsDriverUpdate(1); }, {}, {2}, "finished"},
      // Keeps the NVIDIA choice of the last chain, which left it out.
      {"after a driver upgrade", [](DetectorManager& m) { m.CheckAfterUpgradeDriver("10DE", "2504"); }, {},
       {10, 1, 0, 2, 3, 5, 4, 6, 8, 9, 12}, "checkAfterUpgradeDriverFinished"},
      // Without a stored record the first detector needs a re-check, which ends the priority list.
      {"simulated check", [](DetectorManager& m) { m.CheckAllSimulate(); }, {}, {10, 3, 5, 4, 6, 8, 9, 12},
       "finished"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripts_ = c.scripts;
    clearLog();
    QSignalSpy started(manager_.get(), &DetectorManager::started);
    QSignalSpy finished(manager_.get(), &DetectorManager::finished);
    runChain([&] { c.start(*manager_); }, c.endSignal);
    EXPECT_EQ(runOrderFromLog(), c.order);
    const bool afterUpgrade = std::string(c.endSignal) != "finished";
    // A chain after a driver upgrade ends with its own signal and emits neither started nor
    // finished.
    EXPECT_EQ(started.count(), afterUpgrade ? 0 : 1);
    EXPECT_EQ(finished.count(), afterUpgrade ? 0 : 1);
  }
}

// With 3 and 5 failing, the priority list passes and the main list fails, yet only 3 and 4 produce
// items. The second run resets scripts_, so 10 fails and becomes currentPriorityType, 4 is
// switched off, and the single item left belongs to 3.
TEST_F(DetectorFrameworkTest, VerdictsAndResultItemsCountOnlyTheChecksThatRan) {
  scripts_[3] = Script{.checkResult = 0};
  scripts_[5] = Script{.checkResult = 0};  // never an item and never part of the verdict
  runChain([&] { manager_->CheckAll(); });
  EXPECT_TRUE(manager_->isPriorityListPassed());
  EXPECT_FALSE(manager_->isMainListPassed());
  const DetectorManager::ResultItems items = manager_->getResultItems();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->type, LumoCheckOpenHWDecode);
  EXPECT_FALSE(items[0]->success);
  EXPECT_EQ(items[1]->type, Qt6RenderEnvironment);
  EXPECT_TRUE(items[1]->success);

  scripts_ = {{10, Script{.checkResult = 0}}, {4, Script{.needCheck = false}}};
  runChain([&] { manager_->CheckAll(); });
  EXPECT_FALSE(manager_->isPriorityListPassed());
  EXPECT_EQ(manager_->currentPriorityType(), IntelDiscreteCardCheck);
  EXPECT_TRUE(manager_->isMainListPassed());
  EXPECT_EQ(manager_->getResultItems().size(), 1) << "a switched-off check makes no item";
}

// A full check takes the GPU from the context's update ids and limits the driver date.
// CheckGraphicsDriverUpdate picks the context card whose vendorType matches the argument. With no
// card of that vendor, vendorId stays empty.
TEST_F(DetectorFrameworkTest, TheGpuOfTheUpdateCheckComesFromTheContext) {
  context_->updateVendorId = "10de";
  context_->updateDeviceId = "2504";
  runChain([&] { manager_->CheckAll(); });
  EXPECT_EQ(manager_->vendorId(), "10de");
  EXPECT_TRUE(manager_->needLimitDriverDate());

  GraphicsCardRecord amd;
  amd.vendorId = "1002";
  amd.deviceId = "73BF";
  amd.vendorType = CardVendorType::AMD;
  context_->cards.cards = {amd};
  runChain([&] { manager_->CheckGraphicsDriverUpdate(static_cast<int>(CardVendorType::AMD)); });
  EXPECT_EQ(manager_->vendorId(), "1002");
  EXPECT_EQ(manager_->deviceId(), "73BF");
  EXPECT_FALSE(manager_->needLimitDriverDate());
  runChain([&] { manager_->CheckGraphicsDriverUpdate(static_cast<int>(CardVendorType::Intel)); });
  EXPECT_TRUE(manager_->vendorId().isEmpty()) << "no card of that vendor: nothing to look at";
}

// The simulated comparison against a stored record.
TEST_F(DetectorFrameworkTest, ASimulatedCheckComparesWithTheStoredRecord) {
  const Script script;
  const json record = {{"sys_env", script.env}, {"settings", script.settings}, {"result", script.result},
                       {"need_check", true}, {"need_reset", false}};
  // The check runs only when the stored sys_env and settings match the script. A changed finding
  // still runs the check but then needs a recheck. Every missing, unreadable or wrongly shaped
  // file skips the check and needs a recheck. The returned value and the checkFinished flag follow
  // needRecheck.
  const struct {
    const char* name;
    std::optional<QByteArray> file;  // nullopt: no file
    bool checkRuns;
    bool needRecheck;
  } cases[] = {
      {"unchanged machine", storedFile(record), true, false},
      {"changed environment", storedFile(patched(record, {{"sys_env", {{"os_version", "7"}}}})), false, true},
      {"changed switch", storedFile(patched(record, {{"settings", {{"switch", 0}}}})), false, true},
      {"changed finding", storedFile(patched(record, {{"result", {{"finding", 2}}}})), true, true},
      {"no file", std::nullopt, false, true},
      {"not JSON", QByteArray("{\"OpenglVersionCheck\": "), false, true},
      {"empty object", QByteArray("{}"), false, true},
      {"record of the wrong type", QByteArray("{\"OpenglVersionCheck\": [1, 2]}"), false, true},
      {"members of the wrong type", QByteArray("{\"OpenglVersionCheck\": {\"sys_env\": 5, \"settings\": \"x\"}}"), false, true},
      {"a document that is an array", QByteArray("[{\"OpenglVersionCheck\": {}}]"), false, true},
      {"nested beyond the limit", QByteArray(std::string(200, '[').c_str()) + QByteArray(std::string(200, ']').c_str()),
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the file it writes, or from none, since the same record path is reused
    // across cases.
    QFile::remove(context_->recordPath);
    if (c.file) lumo::testkit::writeFile(context_->recordPath, *c.file);
    ScriptedDetector detector(*manager_, OpenglVersionCheck, DetectorBase::kModeSimulate, script);
    QSignalSpy finished(&detector, &DetectorBase::checkFinished);
    // checkInternal runs on this thread and emits checkFinished once before returning; argument 1
    // of the signal is the pass flag.
    const int result = detector.checkInternal();
    EXPECT_EQ(detector.checks > 0, c.checkRuns);
    EXPECT_TRUE(detector.simulated || !c.checkRuns);
    EXPECT_EQ(detector.needRecheck(), c.needRecheck);
    EXPECT_EQ(result, c.needRecheck ? 0 : 1);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(1).toBool(), !c.needRecheck);
  }
}

// A detector that needs no check never calls doCheck. In full mode a reset calls applyDefault once
// and yields 1, while no reset yields 0. In render-only mode a reset also calls applyDefault and
// yields 1.
TEST_F(DetectorFrameworkTest, SwitchedOffDetectorsResetOrKeepTheirResult) {
  const struct {
    const char* name;
    int mode;
    bool needReset;
    int defaults;
    int result;
    bool recordBuilt;
  } cases[] = {
      {"full check, reset", DetectorBase::kModeFull, true, 1, 1, true},
      {"full check, no reset", DetectorBase::kModeFull, false, 0, 0, false},
      {"render only, reset", DetectorBase::kModeQtRender, true, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDetector detector(*manager_, LumoHwCheck, c.mode, Script{.needCheck = false, .needReset = c.needReset});
    EXPECT_EQ(detector.checkInternal(), c.result);
    EXPECT_EQ(detector.defaults, c.defaults);
    EXPECT_EQ(detector.checks, 0);
    EXPECT_FALSE(detector.simulated);
    EXPECT_TRUE(detector.isFinished());
    // The record is built on demand all the same.
    EXPECT_EQ(detector.getInfoJson()["result"], Script{}.result);
  }
}

TEST_F(DetectorFrameworkTest, AResultFileHoldsEveryDetectorByNameWithFiveMembers) {
  // OpenglVersionCheck is switched off with a reset, so its record must carry need_check false and
  // need_reset true.
  scripts_[9] = Script{.needCheck = false, .needReset = true};
  runChain([&] { manager_->CheckAll(); });
  const QString path = home_.path() + "/EnvDetect.json";
  ASSERT_TRUE(writeResultFile(path, manager_->getAllDetectors()));
  const QByteArray text = lumo::testkit::readFile(path);
  const json document = json::parse(text.toStdString());
  std::vector<std::string> names;
  for (const auto& [name, record] : document.items()) {
    names.push_back(name);
    std::vector<std::string> members;
    for (const auto& [member, value] : record.items()) members.push_back(member);
    // Parsed members come back sorted, so every record must have exactly these five and no others.
    EXPECT_EQ(members, (std::vector<std::string>{"need_check", "need_reset", "result", "settings", "sys_env"})) << name;
  }
  // Twelve names in sorted order; type 7 is in none of the chains and has no entry.
  EXPECT_EQ(names, (std::vector<std::string>{"Check11GenIntelDescreate", "CheckGraphcisDriverUpdate", "GpuBugListCheck",
                                             "IntelDiscreteCardCheck", "LumoCheckOpenHWDecode", "LumoHwCheck",
                                             "NvSettingsCheck", "NvidiaGSyncCheck", "OpenglVersionCheck",
                                             "Qt6RenderEnvironment", "UnknownCard", "UseDescreteGraphicsCard"}));
  EXPECT_EQ(document["OpenglVersionCheck"]["need_check"], false);
  EXPECT_EQ(document["OpenglVersionCheck"]["need_reset"], true);
  // Checked on the raw text, so the file itself must be written in sorted order with two-space
  // indentation.
  EXPECT_TRUE(text.startsWith("{\n  \"Check11GenIntelDescreate\": {\n    \"need_check\": true,")) << text.left(80).data();
  // Listing hidden files too makes sure no temporary file from the write is left in the folder.
  EXPECT_EQ(QDir(home_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"EnvDetect.json"})
      << "no temporary file is left behind";
}

TEST_F(DetectorFrameworkTest, AResultFileThatCannotBeWrittenLeavesTheOldOneWhole) {
  runChain([&] { manager_->CheckQtRender(); });
  // A folder in the file's place: as root too, nothing can be written there.
  const QString blocked = home_.path() + "/blocked";
  // The directory occupies the target name, so the write must fail; an empty path must fail as
  // well.
  ASSERT_TRUE(QDir().mkpath(blocked + "/EnvDetect.json"));
  EXPECT_FALSE(writeResultFile(blocked + "/EnvDetect.json", manager_->getAllDetectors()));
  EXPECT_FALSE(writeResultFile(QString(), manager_->getAllDetectors()));

  const QString path = home_.path() + "/EnvDetect.json";
  lumo::testkit::writeFile(path, "{\"old\": {}}");
  // Root can still write into a read-only folder, so the old content is compared only when this
  // write actually failed.
  ASSERT_TRUE(QFile::setPermissions(home_.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  const bool written = writeResultFile(path, manager_->getAllDetectors());
  // Write permission is restored before any check so the temporary home can be removed afterwards.
  QFile::setPermissions(home_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (!written) {
    EXPECT_EQ(lumo::testkit::readFile(path), "{\"old\": {}}");
  }
}

// A detector whose check takes its time and then asks the machine something.
class SlowDetector : public ScriptedDetector {
 public:
  using ScriptedDetector::ScriptedDetector;
  // The 4000 ms sleep outlasts the manager's wait; the osVersion call afterwards shows the context
  // is still usable once the manager is gone.
  int doCheck(bool simulate) override {
    QThread::msleep(4000);
    context().osVersion();
    done = true;
    return ScriptedDetector::doCheck(simulate);
  }
  std::atomic<bool> done{false};
};

TEST_F(DetectorFrameworkTest, DestroyingTheSequencerWaitsAtMostThreeSecondsForARunningCheck) {
  SlowDetector* slow = nullptr;
  manager_->setFactory([&](DetectorManager& manager, DetectorType type, int mode) -> DetectorBase* {
    slow = new SlowDetector(manager, type, mode, Script{});
    return slow;
  });
  manager_->CheckQtRender();
  // Waits until the factory has built the detector and its check has begun.
  ASSERT_TRUE(lumo::testkit::waitUntil([&] { return slow && !slow->isFinished(); }, 2000));
  QThread::msleep(100);  // the check is under way
  const auto start = std::chrono::steady_clock::now();
  manager_.reset();
  const auto waited = std::chrono::steady_clock::now() - start;
  // The bounds bracket a wait of about three seconds; since the check needs four, reset returns
  // while it is still running.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::milliseconds(3900));
  // The check goes on with the context it was given, and ends without touching freed objects.
  context_.reset();
  // Releasing the test's context reference leaves the detector's own reference as the only one
  // keeping the context alive until the check finishes.
  EXPECT_TRUE(lumo::testkit::waitUntil([&] { return slow->done.load() && slow->isFinished(); }, 5000));
}

}  // namespace

namespace {

// The real checks over a fake machine: a simulated check right after a full
// check changes nothing and finds nothing; after a driver change it names the
// first check in list order and starts no child for the checks that changed.
TEST(DetectionChainTest, ASimulatedCheckAfterAFullCheckChangesNothing) {
  TempHome home;
  auto context = std::make_shared<FakeDetectorContext>();
  context->recordPath = home.path() + "/EnvDetect.json";
  // One primary card with one driver, plus scripted probe exit codes and daemon answers, are
  // enough for the real detectors to complete a full chain.
  GraphicsCardRecord card;
  card.isPrimary = true;
  card.vendorId = "10DE";
  card.deviceId = "2504";
  card.vendorType = CardVendorType::NVIDIA;
  GraphicsDriverRecord driver;
  driver.driverVersion = "31.0.15.5123";
  driver.driverDate = SystemTime{2024, 1, 1, 15};
  card.drivers = {driver};
  card.curDriverIndex = 1;
  context->cards.cards = {card};
  context->cards.primaryPosition = 1;
  context->probeCodes = {{"-cmd_qt6render_dx_hw_support", 4}, {"-cmd_qt6render_dx_sw_support", 1}};
  context->daemonAnswers = {{"cuvid", {0, 0}}};
  // Makes the full check find something to act on, so it records writes that the simulated run
  // must then leave untouched.
  context->mainDriverOutdated = true;

  DetectorManager manager(nullptr, context);
  // Takes a pointer to a member function, so the same helper starts either chain; real detectors
  // get up to 20000 ms.
  auto runChain = [&](auto start) {
    bool ended = false;
    auto connection = QObject::connect(&manager, &DetectorManager::finished, [&] { ended = true; });
    (manager.*start)();
    EXPECT_TRUE(lumo::testkit::spinEventsUntil([&] { return ended; }, 20000));
    QObject::disconnect(connection);
  };

  runChain(&DetectorManager::CheckAll);
  // The full check must have written settings, otherwise an empty writes list in the simulated run
  // would prove nothing.
  ASSERT_FALSE(context->writes.empty());
  ASSERT_TRUE(writeResultFile(context->recordPath, manager.getAllDetectors()));
  const QByteArray record = lumo::testkit::readFile(context->recordPath);

  context->writes.clear();
  context->backups = context->reverts = 0;
  runChain(&DetectorManager::CheckAllSimulate);
  // gtest evaluates the streamed message only on failure, so front() is reached only when writes
  // is not empty.
  EXPECT_TRUE(context->writes.empty()) << context->writes.front().key;
  EXPECT_EQ(context->backups, 0);
  EXPECT_EQ(context->reverts, 0);
  for (DetectorBase* detector : manager.getAllDetectors())
    EXPECT_FALSE(detector->needRecheck()) << detector->name().toStdString();
  EXPECT_EQ(buildResultDocument(manager.getAllDetectors()), json::parse(record.toStdString()))
      << "the simulated record equals the full check's";

  // Changing only the driver version makes every detector that records it differ from the stored
  // record.
  context->cards.cards[0].drivers[0].driverVersion = "32.0.15.6094";
  context->probesRun.clear();
  context->daemonCommands.clear();
  runChain(&DetectorManager::CheckAllSimulate);
  DetectorBase* first = nullptr;
  for (DetectorBase* detector : manager.getAllDetectors())
    if (detector->needRecheck() && !first) first = detector;
  ASSERT_NE(first, nullptr);
  // The first check in list order that records driver versions.
  EXPECT_EQ(first->name(), "NvSettingsCheck");
  // A changed environment skips the check, so no probe runs, no daemon command is sent and nothing
  // is written.
  EXPECT_TRUE(context->probesRun.empty());
  EXPECT_TRUE(context->daemonCommands.empty());
  EXPECT_TRUE(context->writes.empty());
}

}  // namespace
