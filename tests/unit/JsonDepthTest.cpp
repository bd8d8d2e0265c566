#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkProxy>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/JsonDepth.h"
#include "settings/DeviceRegistration.h"
#include "settings/QtSettingsNetwork.h"
#include "settings/SettingsDocument.h"
#include "settings/SettingsReaders.h"
#include "settings/SettingsService.h"
#include "settings/Tracking.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/TempHome.h"
#include "tests/unit/SettingsRecorders.h"

namespace {

using nlohmann::json;
using platform::kMaxJsonDepth;
using lumo::testkit::LoopbackHttpServer;
using lumo::testkit::RecordingCallback;
using lumo::testkit::RecordingLog;
using lumo::testkit::TempHome;

constexpr int kWaitMs = 20000;  // an upper bound for what should happen, never a performance claim
constexpr std::size_t kDeep = 100000;  // deep enough that writing or copying it runs off the stack

// Arrays nested `depth` deep around `inner`: "[[1]]" for depth 2.
std::string arrays(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// An object whose member "x" holds arrays so that the whole text nests `depth` deep.
std::string objectOfDepth(std::size_t depth, const std::string& members = R"("k":1)") {
  return "{" + members + R"(,"x":)" + arrays(depth - 1) + "}";
}

TEST(JsonDepth, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::optional<std::pair<std::size_t, std::size_t>> beyond;  // line, column
  };
  const Case cases[] = {
      {"a scalar", "1", 0, std::nullopt},
      {"arrays at the limit", arrays(kMaxJsonDepth), kMaxJsonDepth, std::nullopt},
      {"arrays one deeper", arrays(kMaxJsonDepth + 1), kMaxJsonDepth, std::make_pair(1, kMaxJsonDepth + 1)},
      {"objects one deeper", R"({"a":{"a":{"a":1}}})", 2, std::make_pair(1, 11)},
      {"objects and arrays mixed", R"({"a":[{"b":[1]}]})", 3, std::make_pair(1, 12)},
      {"siblings do not add up", R"([[1],[2],{"a":3},[4]])", 2, std::nullopt},
      {"brackets in a string", "[\"" + std::string(100, '[') + "{\"]", 1, std::nullopt},
      {"an escaped quote keeps the string open", R"(["\"[[[{"])", 1, std::nullopt},
      {"an escaped backslash closes it", R"(["\\", [[1]]])", 2, std::make_pair(1, 9)},
      {"line and column of the first excess", "{\n  \"a\": [[1]]}", 2, std::make_pair(2, 9)},
      {"a hundred thousand deep", arrays(kDeep), kMaxJsonDepth, std::make_pair(1, kMaxJsonDepth + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto beyond = platform::jsonNestingBeyond(c.text, c.limit);
    ASSERT_EQ(beyond.has_value(), c.beyond.has_value());
    if (!beyond) continue;
    EXPECT_EQ(beyond->line, c.beyond->first);
    EXPECT_EQ(beyond->column, c.beyond->second);
  }
}

TEST(JsonDepth, OutsideJsonDeeperThanTheLimitIsRefusedLikeBadJson) {
  EXPECT_EQ(platform::parseOutsideJson(arrays(kMaxJsonDepth)), json::parse(arrays(kMaxJsonDepth)));
  EXPECT_TRUE(platform::parseOutsideJson(arrays(kMaxJsonDepth + 1)).is_discarded());
  EXPECT_TRUE(platform::parseOutsideJson(arrays(kDeep)).is_discarded());
  EXPECT_TRUE(platform::parseOutsideJson("{").is_discarded());
}

TEST(JsonDepth, SettingsAnswersAndCachesDeeperThanTheLimitAreRefused) {
  const struct {
    const char* name;
    std::string body;
    bool accepted;
  } cases[] = {
      {"at the limit", objectOfDepth(kMaxJsonDepth), true},
      {"one deeper", objectOfDepth(kMaxJsonDepth + 1), false},
      // The wrapper's levels count too: the body as a whole is what gets parsed.
      {"wrapped, at the limit", R"({"code":0,"data":)" + objectOfDepth(kMaxJsonDepth - 1) + "}", true},
      {"wrapped, one deeper", R"({"code":0,"data":)" + objectOfDepth(kMaxJsonDepth) + "}", false},
      {"a hundred thousand deep", objectOfDepth(kDeep), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = settings::document::parseAnswer(c.body);
    EXPECT_EQ(answer.ok, c.accepted) << answer.error;
    EXPECT_EQ(settings::document::parseObject(c.body).ok, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(answer.document["k"], 1);
    } else {
      EXPECT_EQ(answer.error, "nested deeper than 64 levels");
      EXPECT_TRUE(answer.document.is_null());
    }
  }
}

class NoParams final : public settings::ISettingsRetrieveCommonParams {
 public:
  json commonParams() override { return json::object(); }
};

class SettingsReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    settings::resetSettingsForTests();
  }
  void TearDown() override {
    settings::waitForSettingsIdle(kWaitMs);
    settings::resetSettingsForTests();
  }
  QString cacheFile() const { return home.configDir() + "/" + settings::kCacheFileName; }
  void init() {
    settings::initSettings({home.configDir().toStdString()});
    settings::setLoggingImpl(log);
    settings::setSettingsUpdateCallback(callback);
  }

  TempHome home;
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::shared_ptr<RecordingCallback> callback = std::make_shared<RecordingCallback>();
};

TEST_F(SettingsReaders, ACacheDeeperThanTheLimitStartsEmpty) {
  const struct {
    const char* name;
    std::string cache;
    bool loaded;
  } cases[] = {
      {"at the limit", objectOfDepth(kMaxJsonDepth), true},
      {"one deeper", objectOfDepth(kMaxJsonDepth + 1), false},
      {"a hundred thousand deep", objectOfDepth(kDeep), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::resetSettingsForTests();
    log = std::make_shared<RecordingLog>();
    lumo::testkit::writeFile(cacheFile(), QByteArray::fromStdString(c.cache));
    init();
    EXPECT_EQ(settings::hasKeyPath("k", false, false, false), c.loaded);
    EXPECT_EQ(log->contains("settings cache is corrupt (nested deeper than 64 levels)"), !c.loaded);
  }
}

TEST_F(SettingsReaders, AnAnswerDeeperThanTheLimitIsAFailedFetchNotACrash) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  const std::string cached = R"({"feature_gray_config":{"checkNvSettingSwitch":1}})";
  lumo::testkit::writeFile(cacheFile(), QByteArray::fromStdString(cached));
  lumo::testkit::Route route;
  route.body = objectOfDepth(kDeep, R"("feature_gray_config":{"checkNvSettingSwitch":0})");
  route.contentType = "application/json";
  server.serve("/settings", route);

  init();
  settings::SettingsConfig config;
  config.appId = "7301";
  settings::SettingsUrlConfig urls;
  urls.settingsUrl = server.baseUrl() + "/settings";
  settings::startSettings(config, urls, std::make_shared<NoParams>(), std::make_shared<settings::QtSettingsNetwork>());

  EXPECT_EQ(callback->waitFor(1), std::vector<bool>{false});
  EXPECT_EQ(server.requestCount("/settings"), 1u);
  EXPECT_EQ(lumo::testkit::readFile(cacheFile()).toStdString(), cached);
  EXPECT_EQ(settings::getSettingsModel("feature_gray_config.checkNvSettingSwitch", false, false, false), 1);
  server.stop();
}

// An experiment override carries object and array switches as JSON text inside a string, where
// the check of the whole answer does not look.
TEST_F(SettingsReaders, AnOverrideTextDeeperThanTheLimitReadsAsTheDefault) {
  const struct {
    const char* name;
    std::string text;
    bool taken;
  } cases[] = {
      {"at the limit", arrays(kMaxJsonDepth), true},
      {"one deeper", arrays(kMaxJsonDepth + 1), false},
      {"a hundred thousand deep", arrays(kDeep), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::resetSettingsForTests();
    settings_readers::resetExperimentOverrideForTests();
    const json cache = {{"feature_gray_config", {{"driver_list", json::array({1})}}},
                        {"container_experiment_keylist", {{"keylist", json::array({"exp"})}}},
                        {"exp", {{"feature_gray_config.driver_list", c.text}}}};
    lumo::testkit::writeFile(cacheFile(), QByteArray::fromStdString(cache.dump()));
    init();
    const json read = getSettingsJsonArray("feature_gray_config.driver_list", false, false, false);
    EXPECT_EQ(!read.empty(), c.taken);
  }
  settings_readers::resetExperimentOverrideForTests();
}

TEST(JsonDepthTracking, ParamsDeeperThanTheLimitAreKeptAsText) {
  TempHome home;
  tracking::resetTrackingForTests();
  ASSERT_TRUE(tracking::initTracking({home.folder("tracking").toStdString()}));
  const std::string atLimit = objectOfDepth(kMaxJsonDepth);
  const std::string deeper = objectOfDepth(kMaxJsonDepth + 1);
  const std::string deepest = arrays(kDeep);
  EXPECT_TRUE(tracking::postTrackingEvent("at_limit", atLimit));
  EXPECT_TRUE(tracking::postTrackingEvent("deeper", deeper));
  EXPECT_TRUE(tracking::postTrackingEvent("deepest", deepest));

  const QList<QByteArray> lines =
      lumo::testkit::readFile(QString::fromStdString(tracking::trackingEventsPath())).split('\n');
  ASSERT_EQ(lines.size(), 4);
  // Each line is one level deeper than its params: the event object around them.
  EXPECT_EQ(json::parse(lines[0].toStdString())["params"], json::parse(atLimit));
  EXPECT_EQ(platform::parseOutsideJson(lines[1].toStdString())["params"], deeper);
  EXPECT_EQ(platform::parseOutsideJson(lines[2].toStdString())["params"], deepest);
  tracking::resetTrackingForTests();
}

TEST(JsonDepthDeviceRegistration, AFileDeeperThanTheLimitIsUnusable) {
  const struct {
    const char* name;
    std::size_t depth;
    bool kept;
  } cases[] = {
      {"at the limit", kMaxJsonDepth, true},
      {"one deeper", kMaxJsonDepth + 1, false},
      {"a hundred thousand deep", kDeep, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const QString file = home.configDir() + "/" + settings::kDeviceRegisterFileName;
    lumo::testkit::writeFile(file, QByteArray::fromStdString(objectOfDepth(c.depth, R"("device_id":77,"install_id":78)")));
    const settings::DeviceIds ids = settings::loadOrCreateDeviceIds(home.configDir());
    EXPECT_EQ(ids.deviceId == 77 && ids.installId == 78, c.kept);
    EXPECT_EQ(lumo::testkit::readFile(file).size() < 100, !c.kept) << "an unusable file is replaced by new ids";
  }
}

}  // namespace
