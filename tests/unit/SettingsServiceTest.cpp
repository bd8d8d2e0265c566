#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "settings/DeviceRegistration.h"
#include "settings/HostServices.h"
#include "settings/QtSettingsNetwork.h"
#include "settings/SettingsService.h"
#include "settings/Tracking.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/TempHome.h"
#include "tests/unit/SettingsRecorders.h"

namespace {

using lumo::testkit::RecordingCallback;
using lumo::testkit::RecordingLog;

using nlohmann::json;
using lumo::testkit::Fault;
using lumo::testkit::LoopbackHttpServer;
using lumo::testkit::Route;
using lumo::testkit::TempHome;

constexpr char kPath[] = "/api/v1/settings";

Route answer(std::string body, Fault fault = Fault::None, int status = 200) {
  Route route;
  route.status = status;
  route.body = std::move(body);
  route.contentType = "application/json";
  route.fault = fault;
  return route;
}

json readJsonFile(const QString& path) {
  return json::parse(lumo::testkit::readFile(path).toStdString(), nullptr, false);
}

class FixedParams final : public settings::ISettingsRetrieveCommonParams {
 public:
  json commonParams() override {
    return {{"enterprise_ids", "e-17;e-18"},
            {"device_brand", "Acme"},
            {"pc_gl_vendor", "Vendor GL"},
            {"pc_gl_version", "4.6.0"},
            {"opengl_version", "4.6"},
            {"nv_driver_branch_version", "r550_00"},
            {"cpu_score", 7},
            {"gpu_score", 9}};
  }
};

class SettingsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never through whatever proxy the machine is configured with.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    settings::resetSettingsForTests();
    ASSERT_TRUE(server.start());
  }
  void TearDown() override {
    settings::resetSettingsForTests();
    server.stop();
  }

  QString cacheFile() const { return home.configDir() + "/" + settings::kCacheFileName; }
  void seedCache(const std::string& text) { lumo::testkit::writeFile(cacheFile(), QByteArray::fromStdString(text)); }

  void init() {
    settings::initSettings({home.configDir().toStdString()});
    settings::setLoggingImpl(log);
    settings::setSettingsUpdateCallback(callback);
  }

  void start(std::string url = {}, int timeoutMs = 5000) {
    if (url.empty()) url = server.baseUrl() + kPath;
    settings::SettingsConfig config;
    config.appId = "7301";
    config.appVersion = "1.0.0";
    config.platform = "windows";
    settings::SettingsUrlConfig urls;
    urls.settingsUrl = url;
    urls.timeoutMs = timeoutMs;
    settings::startSettings(config, urls, std::make_shared<FixedParams>(),
                            std::make_shared<settings::QtSettingsNetwork>());
  }

  json lastRequestBody() const {
    const auto all = server.requests();
    return all.empty() ? json() : json::parse(all.back().body, nullptr, false);
  }

  static json model(const std::string& key, bool f1 = false, bool f2 = false, bool f3 = false) {
    return settings::getSettingsModel(key, f1, f2, f3);
  }

  TempHome home;
  LoopbackHttpServer server;
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::shared_ptr<RecordingCallback> callback = std::make_shared<RecordingCallback>();
};

// ---------------------------------------------------------------------------
// Fetching

TEST_F(SettingsServiceTest, GoodAnswerIsCachedReadableAndReportedOnce) {
  const json document = {{"feature_gray_config", {{"checkNvSettingSwitch", 1}, {"tos_domain", "pkg.example"}}},
                         {"abtest_use_new_host", {{"enabled", true}}}};
  const struct {
    const char* name;
    json body;
  } cases[] = {
      {"plain document", document},
      {"wrapped document", {{"code", 0}, {"data", document}, {"message", "ok"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::resetSettingsForTests();
    QFile::remove(cacheFile());
    server.clearRequests();
    server.serve(kPath, answer(c.body.dump()));
    init();
    start();
    EXPECT_EQ(callback->waitFor(1), std::vector<bool>{true});
    callback = std::make_shared<RecordingCallback>();

    EXPECT_EQ(readJsonFile(cacheFile()), document);
    EXPECT_EQ(model("feature_gray_config.checkNvSettingSwitch"), 1);
    EXPECT_EQ(settings::getSettingsItemValueJson("feature_gray_config.tos_domain", false, false, true),
              "\"pkg.example\"");
    EXPECT_EQ(settings::getSettingsItemValueJson("feature_gray_config", false, false, false),
              document["feature_gray_config"].dump());
    EXPECT_TRUE(settings::hasKeyPath("abtest_use_new_host.enabled", true, false, false));

    ASSERT_EQ(server.requestCount(kPath), 1u);
    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    json body = json::parse(request.body, nullptr, false);
    EXPECT_EQ(body["app_id"], "7301");
    EXPECT_EQ(body["app_version"], "1.0.0");
    EXPECT_EQ(body["platform"], "windows");
    EXPECT_EQ(body["common_params"]["enterprise_ids"], "e-17;e-18");
    EXPECT_EQ(body["common_params"]["device_brand"], "Acme");
    EXPECT_FALSE(body.contains("keys"));
  }
}

TEST_F(SettingsServiceTest, FailedFetchLeavesCacheAndMemoryAlone) {
  const std::string cached = R"({"feature_gray_config":{"checkNvSettingSwitch":1}})";
  struct Case {
    const char* name;
    Route route;
    int timeoutMs;
    bool unreachable;
  };
  const Case cases[] = {
      {"404", answer("{}", Fault::NotFound), 5000, false},
      {"500", answer("{}", Fault::ServerError), 5000, false},
      {"403 with a JSON body", answer(R"({"a":1})", Fault::None, 403), 5000, false},
      {"not JSON", answer("<html>busy</html>"), 5000, false},
      {"JSON array", answer("[1,2]"), 5000, false},
      {"JSON string", answer("\"text\""), 5000, false},
      {"empty body", answer(""), 5000, false},
      {"wrapper refusing", answer(R"({"code":7,"data":{"feature_gray_config":{}}})"), 5000, false},
      {"refused after request", answer("{}", Fault::Refuse), 5000, false},
      {"reset", answer("{}", Fault::Reset), 5000, false},
      {"truncated body", answer(R"({"feature_gray_config":{"checkNvSettingSwitch":0}})", Fault::TruncatedBody), 5000,
       false},
      {"stall past the time-out", answer("{}", Fault::Stall), 300, false},
      {"nothing listening", answer("{}"), 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::resetSettingsForTests();
    seedCache(cached);
    server.serve(kPath, c.route);
    init();
    std::string url;
    if (c.unreachable) url = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unusedPort()) + kPath;
    start(url, c.timeoutMs);
    EXPECT_EQ(callback->waitFor(1), std::vector<bool>{false});
    callback = std::make_shared<RecordingCallback>();

    EXPECT_EQ(lumo::testkit::readFile(cacheFile()).toStdString(), cached);
    EXPECT_EQ(model("feature_gray_config.checkNvSettingSwitch"), 1);
    // Nothing fresh arrived: "fresh only" readers answer from the same document
    // as every other reader, so a switch and the question whether switches
    // exist never disagree.
    EXPECT_EQ(model("feature_gray_config.checkNvSettingSwitch", true), 1);
    EXPECT_EQ(settings::hasKeyPath("feature_gray_config", true, false, false),
              settings::hasKeyPath("feature_gray_config", false, false, true));
  }
}

TEST_F(SettingsServiceTest, FailureWithoutCacheLeavesEveryReaderEmpty) {
  server.serve(kPath, answer("{}", Fault::ServerError));
  init();
  start();
  EXPECT_EQ(callback->waitFor(1), std::vector<bool>{false});
  EXPECT_FALSE(QFile::exists(cacheFile()));
  for (int flags = 0; flags < 8; ++flags) {
    EXPECT_TRUE(model("feature_gray_config", flags & 1, flags & 2, flags & 4).is_null());
    EXPECT_FALSE(settings::hasKeyPath("feature_gray_config", flags & 1, flags & 2, flags & 4));
  }
}

TEST_F(SettingsServiceTest, CorruptCacheStartsEmptyAndIsReplacedByTheNextGoodFetch) {
  const char* corrupt[] = {"{\"feature_gray_config\": {", "[1, 2]", "", "\"text\"", "\xff\xfe\x00garbage", "null"};
  const json good = {{"feature_gray_config", {{"checkLinkCableSwitch", 1}}}};
  server.serve(kPath, answer(good.dump()));
  for (const char* contents : corrupt) {
    SCOPED_TRACE(contents);
    settings::resetSettingsForTests();
    log = std::make_shared<RecordingLog>();
    seedCache(contents);
    init();  // the logger arrives after the cache was read; the line is kept for it
    EXPECT_TRUE(log->contains("error", "corrupt"));
    EXPECT_FALSE(settings::hasKeyPath("feature_gray_config", false, false, false));
    EXPECT_TRUE(model("feature_gray_config.checkLinkCableSwitch", false, true, false).is_null());

    start();
    EXPECT_EQ(callback->waitFor(1), std::vector<bool>{true});
    callback = std::make_shared<RecordingCallback>();
    EXPECT_EQ(readJsonFile(cacheFile()), good);
    EXPECT_EQ(model("feature_gray_config.checkLinkCableSwitch"), 1);
  }
}

TEST_F(SettingsServiceTest, DeviceDescriptionIsSentOnlyWhileItsSwitchIsOn) {
  const struct {
    const char* name;
    const char* cache;  // nullptr: no cache file
    bool sent;
  } cases[] = {
      {"no cache: on by default", nullptr, true},
      {"switch true", R"({"feature_gray_config":{"enable_device_info_settings_param":true}})", true},
      {"switch false", R"({"feature_gray_config":{"enable_device_info_settings_param":false}})", false},
      {"switch not a boolean", R"({"feature_gray_config":{"enable_device_info_settings_param":0}})", true},
  };
  server.serve(kPath, answer(R"({"feature_gray_config":{"enable_device_info_settings_param":false}})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::resetSettingsForTests();
    QFile::remove(cacheFile());
    if (c.cache) seedCache(c.cache);
    server.clearRequests();
    init();
    start();
    EXPECT_EQ(callback->waitFor(1), std::vector<bool>{true});

    json params = lastRequestBody()["common_params"];
    EXPECT_EQ(params["enterprise_ids"], "e-17;e-18");
    EXPECT_EQ(params["device_brand"], "Acme");
    for (const std::string& key : settings::deviceDescriptionParamKeys())
      EXPECT_EQ(params.contains(key), c.sent) << key;

    // The answer switched it off: the next request of this run leaves the description out.
    start();
    EXPECT_EQ(callback->waitFor(2), (std::vector<bool>{true, true}));
    callback = std::make_shared<RecordingCallback>();
    EXPECT_FALSE(lastRequestBody()["common_params"].contains("gpu_score"));
  }
}

// ---------------------------------------------------------------------------
// Specific updates and lookup flags

TEST_F(SettingsServiceTest, SpecificUpdateMergesRequestedKeysOnly) {
  init();
  settings::updateSpecificSettings({"feature_gray_config.b"}, true);
  EXPECT_EQ(callback->waitFor(1), std::vector<bool>{false}) << "before startSettings there is nowhere to ask";

  server.serve(kPath, answer(R"({"feature_gray_config":{"a":1,"b":2},"other":{"k":"v"}})"));
  start();
  ASSERT_EQ(callback->waitFor(2), (std::vector<bool>{false, true}));

  server.serve(kPath, answer(R"({"feature_gray_config":{"b":20,"c":30},"other":{"k":"changed"}})"));
  settings::updateSpecificSettings({"feature_gray_config.b", "feature_gray_config.c", "missing.key", "a..b"}, true);
  ASSERT_EQ(callback->waitFor(3), (std::vector<bool>{false, true, true}));

  json request = lastRequestBody();
  EXPECT_EQ(request["keys"], json({"feature_gray_config.b", "feature_gray_config.c", "missing.key"}));
  EXPECT_EQ(request["force"], true);
  EXPECT_EQ(request["common_params"]["device_brand"], "Acme");

  EXPECT_EQ(model("feature_gray_config.b", false, false, true), 20);
  EXPECT_EQ(model("feature_gray_config.c", false, false, true), 30);
  EXPECT_EQ(model("feature_gray_config.a", false, false, true), 1);
  EXPECT_EQ(model("other.k", false, false, true), "v") << "not requested, not merged";
  EXPECT_EQ(model("feature_gray_config.b"), 2) << "without flag 3 the full fetch's value stays";
  EXPECT_FALSE(settings::hasKeyPath("feature_gray_config.c", false, false, false));
  EXPECT_EQ(readJsonFile(cacheFile()),
            json::parse(R"({"feature_gray_config":{"a":1,"b":20,"c":30},"other":{"k":"v"}})"));

  // Not forced, after this run's full fetch: nothing is asked, the update still reports.
  const std::size_t asked = server.requestCount(kPath);
  settings::updateSpecificSettings({"feature_gray_config.b"}, false);
  EXPECT_EQ(callback->waitFor(4), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(server.requestCount(kPath), asked);

  // A failed specific update changes nothing.
  const QByteArray cacheBefore = lumo::testkit::readFile(cacheFile());
  server.serve(kPath, answer("{}", Fault::ServerError));
  settings::updateSpecificSettings({"feature_gray_config.b"}, true);
  EXPECT_EQ(callback->waitFor(5), (std::vector<bool>{false, true, true, true, false}));
  EXPECT_EQ(model("feature_gray_config.b", false, false, true), 20);
  EXPECT_EQ(lumo::testkit::readFile(cacheFile()), cacheBefore);
}

TEST_F(SettingsServiceTest, LookupFlagsChooseTheDocument) {
  seedCache(R"({"k":"cache","only_cache":1})");
  init();

  // Expected "k" for each combination: after init, after a full fetch, after a specific refresh.
  struct Row {
    bool f1, f2, f3;
    const char* afterInit;  // nullptr: absent
    const char* afterFetch;
    const char* afterSpecific;
  };
  const Row rows[] = {
      {false, false, false, "cache", "fresh", "fresh"},
      {false, false, true, "cache", "fresh", "specific"},
      {false, true, false, "cache", "cache", "cache"},
      {false, true, true, "cache", "cache", "specific"},
      {true, false, false, nullptr, "fresh", "fresh"},
      {true, false, true, nullptr, "fresh", "specific"},
      {true, true, false, "cache", "cache", "cache"},
      {true, true, true, "cache", "cache", "specific"},
  };
  auto check = [&](const char* stage, auto member) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(stage) + " flags " + std::to_string(row.f1) + std::to_string(row.f2) +
                   std::to_string(row.f3));
      const char* expected = row.*member;
      const json value = settings::getSettingsModel("k", row.f1, row.f2, row.f3);
      if (expected) EXPECT_EQ(value, expected);
      else EXPECT_TRUE(value.is_null());
      EXPECT_EQ(settings::hasKeyPath("k", row.f1, row.f2, row.f3), expected != nullptr);
    }
  };

  check("after init", &Row::afterInit);
  server.serve(kPath, answer(R"({"k":"fresh"})"));
  start();
  ASSERT_EQ(callback->waitFor(1), std::vector<bool>{true});
  check("after fetch", &Row::afterFetch);
  EXPECT_FALSE(settings::hasKeyPath("only_cache", false, false, false)) << "the fetched document replaces the cache";
  EXPECT_TRUE(settings::hasKeyPath("only_cache", false, true, false));

  server.serve(kPath, answer(R"({"k":"specific"})"));
  settings::updateSpecificSettings({"k"}, true);
  ASSERT_EQ(callback->waitFor(2), (std::vector<bool>{true, true}));
  check("after specific", &Row::afterSpecific);

  // A later full fetch is newer than any refreshed key.
  server.serve(kPath, answer(R"({"k":"fresh again"})"));
  start();
  ASSERT_EQ(callback->waitFor(3), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(model("k", false, false, true), "fresh again");
}

TEST_F(SettingsServiceTest, ASecondInitKeepsThisRunsDocuments) {
  seedCache(R"({"k":"cache"})");
  init();
  server.serve(kPath, answer(R"({"k":"fresh"})"));
  start();
  ASSERT_EQ(callback->waitFor(1), std::vector<bool>{true});

  // The cache now holds the fetched document; a second start-up must neither
  // drop this run's answer nor take the new cache as the start-up document.
  init();
  EXPECT_EQ(model("k", true, false, false), "fresh");
  EXPECT_EQ(model("k", false, true, false), "cache");
  server.serve(kPath, answer("{}", Fault::ServerError));
  start();
  ASSERT_EQ(callback->waitFor(2), (std::vector<bool>{true, false}));
  EXPECT_EQ(model("k", true, false, false), "fresh");
  EXPECT_EQ(model("k", false, false, true), "fresh");
}

TEST_F(SettingsServiceTest, ReadersAnswerOddPathsWithoutThrowing) {
  seedCache(R"({"a":{"b":1,"list":[1,{"x":2}],"s":"text","n":null,"":{"e":3}},"dotted.key":4,"ü":{"ß":5}})");
  init();
  const std::string deep = [] {
    std::string path = "a";
    for (int i = 0; i < 2000; ++i) path += ".a";
    return path;
  }();
  const struct {
    std::string path;
    bool present;
    json value;  // expected model when present
  } cases[] = {
      {"", false, nullptr},
      {".", false, nullptr},
      {"..", false, nullptr},
      {"a..b", false, nullptr},
      {"a.", false, nullptr},
      {".a", false, nullptr},
      {"a.s.x", false, nullptr},       // through a string
      {"a.b.c", false, nullptr},       // through a number
      {"a.list.0", false, nullptr},    // arrays are not indexed
      {"a.list.1.x", false, nullptr},
      {"a.list[0]", false, nullptr},
      {"dotted.key", false, nullptr},  // a dot always separates
      {"missing", false, nullptr},
      {"a.missing.deeper", false, nullptr},
      {deep, false, nullptr},
      {std::string("a\0b", 3), false, nullptr},
      {"\xff\xfe", false, nullptr},
      {"a.b", true, 1},
      {"a.list", true, json::parse("[1,{\"x\":2}]")},
      {"a.n", true, nullptr},
      {"ü.ß", true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size() > 40 ? c.path.substr(0, 40) + "..." : c.path);
    for (int flags = 0; flags < 8; ++flags) {
      const bool f1 = flags & 1, f2 = flags & 2, f3 = flags & 4;
      EXPECT_NO_THROW({
        settings::getSettingsModel(c.path, f1, f2, f3);
        settings::getSettingsItemValueJson(c.path, f1, f2, f3);
        settings::hasKeyPath(c.path, f1, f2, f3);
      });
    }
    EXPECT_EQ(settings::hasKeyPath(c.path, false, false, true), c.present);
    EXPECT_EQ(model(c.path), c.present ? c.value : json());
    const std::string text = settings::getSettingsItemValueJson(c.path, false, false, false);
    EXPECT_EQ(text, c.present ? c.value.dump() : std::string());
  }
}

TEST_F(SettingsServiceTest, ReadsStayWholeWhileUpdatesLand) {
  server.serve(kPath, answer(R"({"feature_gray_config":{"v":1,"w":"one"}})"));
  init();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const json group = settings::getSettingsModel("feature_gray_config", false, false, true);
        if (group.is_null()) continue;
        const bool one = group == json::parse(R"({"v":1,"w":"one"})");
        const bool two = group == json::parse(R"({"v":2,"w":"two"})");
        if (!one && !two) ++torn;
        settings::getSettingsItemValueJson("feature_gray_config.w", true, false, false);
      }
    });
  }
  for (int round = 0; round < 6; ++round) {
    server.serve(kPath, answer(round % 2 ? R"({"feature_gray_config":{"v":2,"w":"two"}})"
                                         : R"({"feature_gray_config":{"v":1,"w":"one"}})"));
    start();
    callback->waitFor(static_cast<std::size_t>(round) * 2 + 1);
    settings::updateSpecificSettings({"feature_gray_config.v", "feature_gray_config.w"}, true);
    callback->waitFor(static_cast<std::size_t>(round) * 2 + 2);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  const auto results = callback->waitFor(12);
  EXPECT_EQ(results, std::vector<bool>(12, true));
}

TEST_F(SettingsServiceTest, EventsReachTrackingOnlyWhenItArrives) {
  TempHome trackingHome;
  tracking::resetTrackingForTests();
  server.serve(kPath, answer(R"({"a":1})"));
  init();
  start();
  ASSERT_EQ(callback->waitFor(1), std::vector<bool>{true});
  // The order at start-up: tracking adapter after startSettings, tracking library last.
  settings::setTrackingImpl(std::make_shared<tracking::SettingsTracking>());
  ASSERT_TRUE(tracking::initTracking({trackingHome.folder("tracking").toStdString()}));

  const QList<QByteArray> lines =
      lumo::testkit::readFile(QString::fromStdString(tracking::trackingEventsPath())).split('\n');
  ASSERT_GE(lines.size(), 2);
  json event = json::parse(lines[0].toStdString(), nullptr, false);
  EXPECT_EQ(event["name"], "settings_update_result");
  EXPECT_EQ(event["params"]["type"], "full");
  EXPECT_EQ(event["params"]["success"], true);
  EXPECT_EQ(event["params"]["status_code"], 200);
  tracking::resetTrackingForTests();
}

TEST(SettingsHostServices, AreNeverAvailableHere) { EXPECT_FALSE(settings::hostServicesAvailable()); }

// ---------------------------------------------------------------------------
// The network object on its own: HTTP outcomes against transport failures.

TEST(QtSettingsNetwork, TellsHttpErrorsFromTransportErrors) {
  QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
  LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  const std::string big(64 * 1024, 'x');
  struct Case {
    const char* name;
    Route route;
    std::string url;  // empty: the route's path on the server
    int timeoutMs;
    int status;
    int error;
    const char* body;  // nullptr: not compared
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unusedPort()) + "/x";
  const auto redirect = [](int status, const std::string& location) {
    Route route = answer("");
    route.status = status;
    route.extraHeaders = {{"Location", location}};
    return route;
  };
  const Case cases[] = {
      {"200", answer("hello"), "", 5000, 200, settings::kTransportOk, "hello"},
      {"404 is an answer", answer("gone", Fault::NotFound), "", 5000, 404, settings::kTransportOk, nullptr},
      {"500 is an answer", answer("oops", Fault::ServerError), "", 5000, 500, settings::kTransportOk, nullptr},
      {"503 with body", answer("later", Fault::None, 503), "", 5000, 503, settings::kTransportOk, "later"},
      {"time-out", answer("", Fault::Stall), "", 300, 0, settings::kTransportTimeout, ""},
      {"nothing listening", answer(""), refused, 5000, 0, settings::kTransportRefused, ""},
      {"not http", answer(""), "ftp://127.0.0.1/x", 5000, 0, settings::kTransportBadRequest, ""},
      {"not an address", answer(""), "::::", 5000, 0, settings::kTransportBadRequest, ""},
      {"body over the limit", answer(big), "", 5000, 200, settings::kTransportTooLarge, ""},
      // Plain http only to this computer, at the first address and after every redirect.
      {"plain http elsewhere", answer(""), "http://settings.invalid/x", 5000, 0, settings::kTransportBadRequest, ""},
      {"redirected here", redirect(307, "/case0"), "", 5000, 200, settings::kTransportOk, "hello"},
      {"redirected elsewhere in plain http", redirect(302, "http://settings.invalid/x"), "", 5000, 0,
       settings::kTransportBadRequest, ""},
      {"redirected without end", answer(""), server.baseUrl() + "/loop", 5000, 0, settings::kTransportBadRequest, ""},
  };
  server.serve("/loop", redirect(302, "/loop"));
  settings::QtSettingsNetwork network(5000, 16 * 1024);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/case" + std::to_string(index++);
    server.serve(path, c.route);
    const std::string url = c.url.empty() ? server.baseUrl() + path : c.url;
    const settings::HttpResponse response = network.performWithin("GET", url, {}, "", c.timeoutMs);
    EXPECT_EQ(response.statusCode, c.status);
    EXPECT_EQ(response.errorCode, c.error);
    if (c.body) {
      EXPECT_EQ(response.body, c.body);
    }
  }

  // Refused or reset after the request was read: a transport error, never an HTTP status.
  for (Fault fault : {Fault::Refuse, Fault::Reset, Fault::TruncatedBody}) {
    server.serve("/broken", answer(R"({"a":1})", fault));
    const settings::HttpResponse response = network.perform("GET", server.baseUrl() + "/broken", {}, "");
    EXPECT_NE(response.errorCode, settings::kTransportOk) << static_cast<int>(fault);
    EXPECT_TRUE(response.body.empty());
  }

  // Method, headers and body reach the server unchanged, through the operate function too.
  server.serve("/echo", answer("{}"));
  server.clearRequests();
  const auto operate = settings::makeHttpOperateFunction(std::make_shared<settings::QtSettingsNetwork>());
  const settings::HttpResponse put =
      operate("PUT", server.baseUrl() + "/echo", {{"X-Lumo", "1"}, {"Content-Type", "text/plain"}}, "payload");
  EXPECT_EQ(put.statusCode, 200);
  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "PUT");
  EXPECT_EQ(recorded[0].headers.at("x-lumo"), "1");
  EXPECT_EQ(recorded[0].body, "payload");

  // A 303 after a POST goes on as a GET without the body; a 307 repeats the POST as it was.
  for (const int status : {303, 307}) {
    SCOPED_TRACE(status);
    server.serve("/moved", redirect(status, "/echo"));
    server.clearRequests();
    const settings::HttpResponse posted = operate("POST", server.baseUrl() + "/moved", {{"X-Lumo", "2"}}, "form");
    EXPECT_EQ(posted.statusCode, 200);
    const auto hops = server.requests();
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_EQ(hops[1].path, "/echo");
    EXPECT_EQ(hops[1].method, status == 303 ? "GET" : "POST");
    EXPECT_EQ(hops[1].body, status == 303 ? "" : "form");
    EXPECT_EQ(hops[1].headers.at("x-lumo"), "2");
  }
}

// A body the server read before it reset the connection went out: the request
// failed, and the body is never sent again. (A 307 is a new request to the new
// address, each hop's body sent once: TellsHttpErrorsFromTransportErrors.)
TEST(QtSettingsNetwork, SendsABodyAtMostOnce) {
  QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
  LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  server.serve("/reset", answer("{}", Fault::Reset));
  const struct {
    const char* method;
    const char* path;
  } cases[] = {{"POST", "/reset"}, {"PUT", "/reset"}, {"REPORT", "/reset"}};
  settings::QtSettingsNetwork network(5000);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    server.clearRequests();
    const settings::HttpResponse response =
        network.perform(c.method, server.baseUrl() + c.path, {{"Content-Type", "application/json"}}, R"({"n":1})");
    EXPECT_EQ(response.errorCode, settings::kTransportClosed);
    EXPECT_TRUE(response.body.empty());
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, c.path);
    EXPECT_EQ(received[0].method, c.method);
    EXPECT_EQ(received[0].body, R"({"n":1})");
  }
}

// ---------------------------------------------------------------------------
// Tracking and device registration

TEST(Tracking, AppendsOneJsonLinePerEventFromManyThreads) {
  TempHome home;
  tracking::resetTrackingForTests();
  EXPECT_TRUE(tracking::trackingEventsPath().empty());
  EXPECT_TRUE(tracking::postTrackingEvent("early", R"({"n":0})"));  // kept until initTracking
  const std::string folder = home.folder("tracking").toStdString();
  ASSERT_TRUE(tracking::initTracking({folder}));
  EXPECT_FALSE(tracking::initTracking({home.folder("elsewhere").toStdString()}));
  EXPECT_EQ(tracking::trackingEventsPath(), folder + "/" + tracking::kEventsFileName);

  EXPECT_FALSE(tracking::postTrackingEvent("", "{}"));
  EXPECT_TRUE(tracking::postTrackingEvent("raw", "not json\n%s"));
  EXPECT_TRUE(tracking::postTrackingEvent("none", ""));

  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        tracking::postTrackingEvent("burst", json{{"thread", t}, {"i", i}}.dump());
    });
  }
  for (auto& thread : threads) thread.join();

  QList<QByteArray> lines = lumo::testkit::readFile(QString::fromStdString(tracking::trackingEventsPath())).split('\n');
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().isEmpty());
  lines.removeLast();
  ASSERT_EQ(lines.size(), 3 + kThreads * kEach);
  std::vector<int> perThread(kThreads, 0);
  for (const QByteArray& line : lines) {
    json event = json::parse(line.toStdString(), nullptr, false);
    ASSERT_TRUE(event.is_object()) << line.toStdString();
    EXPECT_TRUE(event["time"].is_string());
    if (event["name"] == "burst") ++perThread[event["params"]["thread"].get<int>()];
  }
  EXPECT_EQ(json::parse(lines[0].toStdString())["params"], json({{"n", 0}}));
  EXPECT_EQ(json::parse(lines[1].toStdString())["params"], "not json\n%s");
  EXPECT_EQ(json::parse(lines[2].toStdString())["params"], json::object());
  EXPECT_EQ(perThread, std::vector<int>(kThreads, kEach));
  tracking::resetTrackingForTests();
}

TEST(DeviceRegistration, IdsPersistAndAreRemadeWhenUnusable) {
  TempHome home;
  const QString dir = home.configDir();
  const QString file = dir + "/" + settings::kDeviceRegisterFileName;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  auto isId = [&](std::uint64_t id) { return id != 0 && id < kLimit; };

  const settings::DeviceIds first = settings::loadOrCreateDeviceIds(dir);
  EXPECT_TRUE(isId(first.deviceId));
  EXPECT_TRUE(isId(first.installId));
  EXPECT_NE(first.deviceId, first.installId);
  const settings::DeviceIds again = settings::loadOrCreateDeviceIds(dir);
  EXPECT_EQ(again.deviceId, first.deviceId);
  EXPECT_EQ(again.installId, first.installId);
  EXPECT_EQ(readJsonFile(file), json({{"device_id", first.deviceId}, {"install_id", first.installId}}));

  const struct {
    const char* name;
    std::string contents;
    bool keepsDevice;
  } cases[] = {
      {"not JSON", "{device", false},
      {"empty", "", false},
      {"array", "[]", false},
      {"wrong types", R"({"device_id":"5","install_id":null})", false},
      {"zero ids", R"({"device_id":0,"install_id":0})", false},
      {"negative and fractional", R"({"device_id":-5,"install_id":2.5})", false},
      {"too large to stay exact", R"({"device_id":9223372036854775808,"install_id":1})", false},
      {"one good id", R"({"device_id":77,"install_id":"x"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumo::testkit::writeFile(file, QByteArray::fromStdString(c.contents));
    const settings::DeviceIds remade = settings::loadOrCreateDeviceIds(dir);
    if (c.keepsDevice) EXPECT_EQ(remade.deviceId, 77u);
    else EXPECT_TRUE(isId(remade.deviceId));
    EXPECT_TRUE(isId(remade.installId));
    EXPECT_NE(remade.deviceId, first.deviceId);
    EXPECT_EQ(readJsonFile(file), json({{"device_id", remade.deviceId}, {"install_id", remade.installId}}));
    const settings::DeviceIds reread = settings::loadOrCreateDeviceIds(dir);
    EXPECT_EQ(reread.deviceId, remade.deviceId);
    EXPECT_EQ(reread.installId, remade.installId);
  }

  // The process-wide registration reads the configuration folder under LUMO_HOME.
  lumo::testkit::writeFile(file, R"({"device_id":4242,"install_id":4343})");
  EXPECT_EQ(settings::deviceId(), 4242u);
  EXPECT_EQ(settings::installId(), 4343u);
}

}  // namespace
