#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>

#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// DetectorConfig as the window mode runs it (no arguments: fetch) and as the
// background mode runs it (arguments: no fetch, the cache serves).

using lumo::testkit::Fault;
using lumo::testkit::LoopbackHttpServer;
using lumo::testkit::Route;

namespace {

constexpr char kDocument[] =
    R"({"feature_gray_config": {"checkNvSettingSwitch": 1}, "abtest_use_new_host": {"enabled": true}})";

class DetectorConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  void serve(int status, const std::string& body, Fault fault = Fault::None) {
    Route route;
    route.status = status;
    route.body = body;
    route.contentType = "application/json";
    route.fault = fault;
    server_.serve("/settings", route);
  }

  nlohmann::json runChild(const lumo::testkit::TempHome& home, QStringList arguments, const char* scenario = "") {
    lumo::testkit::ProgramRun run;
    run.program = lumo::testkit::binDir() + "/detector_config_child";
    run.arguments = std::move(arguments);
    run.home = home.path();
    run.environment["LUMO_SETTINGS_URL"] = QString::fromStdString(server_.baseUrl() + "/settings");
    run.environment["no_proxy"] = "127.0.0.1";
    run.environment["DETECTOR_CONFIG_SCENARIO"] = scenario;
    const auto result = run.run();
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return nlohmann::json::parse(result.standardOutput.toStdString(), nullptr, false);
  }

  LoopbackHttpServer server_;
};

TEST_F(DetectorConfigTest, TheWindowStartFetchesCachesAndReports) {
  lumo::testkit::TempHome home;
  serve(200, kDocument);
  const auto seen = runChild(home, {});
  EXPECT_FALSE(seen["ready_at_once"].get<bool>());
  EXPECT_TRUE(seen["ready"].get<bool>());
  EXPECT_EQ(seen["signals"], nlohmann::json::array({true}));
  ASSERT_EQ(seen["reports"].size(), 1u);
  EXPECT_EQ(seen["reports"][0], nlohmann::json({{"name", "settings"}, {"success", true}, {"error_code", 0}, {"error_msg", ""}}));
  EXPECT_EQ(server_.requestCount("/settings"), 1u);
  EXPECT_EQ(server_.requests().front().method, "POST");
  EXPECT_TRUE(QFile::exists(home.configDir() + "/settings_cache.json"));
  EXPECT_FALSE(seen["use_new_host"].get<bool>()) << "read from the start-up document, which was empty";

  // The background start: no fetch, the cached switches answer at once.
  const auto background = runChild(home, {"-detect_simulate_check"});
  EXPECT_TRUE(background["ready_at_once"].get<bool>());
  EXPECT_EQ(background["signals"], nlohmann::json::array({true}));
  EXPECT_EQ(background["reports"][0]["success"], true);
  EXPECT_TRUE(background["use_new_host"].get<bool>());
  EXPECT_EQ(server_.requestCount("/settings"), 1u) << "no second request";
}

TEST_F(DetectorConfigTest, AFailedFetchStillReleasesTheChecksWithDefaults) {
  const struct {
    int status;
    const char* body;
    Fault fault;
  } cases[] = {{500, "", Fault::None}, {200, "not json", Fault::None}, {200, "", Fault::Reset}};
  for (const auto& c : cases) {
    lumo::testkit::TempHome home;
    serve(c.status, c.body, c.fault);
    const auto seen = runChild(home, {});
    EXPECT_TRUE(seen["ready"].get<bool>());
    EXPECT_EQ(seen["signals"], nlohmann::json::array({false}));
    EXPECT_EQ(seen["reports"][0]["error_msg"], "unknown");
    EXPECT_FALSE(QFile::exists(home.configDir() + "/settings_cache.json"));
  }
}

TEST_F(DetectorConfigTest, WithArgumentsAndNoCacheTheResultIsImmediateAndEmpty) {
  lumo::testkit::TempHome home;
  serve(200, kDocument);
  const auto seen = runChild(home, {"-check_display_drive", "NVIDIA"});
  EXPECT_TRUE(seen["ready_at_once"].get<bool>());
  EXPECT_EQ(seen["signals"], nlohmann::json::array({false}));
  EXPECT_EQ(server_.requestCount("/settings"), 0u);
}

TEST_F(DetectorConfigTest, ALaterUpdateChangesNothing) {
  lumo::testkit::TempHome home;
  serve(200, kDocument);
  const auto seen = runChild(home, {}, "second-update");
  EXPECT_EQ(server_.requestCount("/settings"), 2u);
  EXPECT_EQ(seen["signals"], nlohmann::json::array({true}));
  EXPECT_EQ(seen["reports"].size(), 1u);
}

TEST_F(DetectorConfigTest, AnObjectDestroyedBeforeTheResultHearsNothing) {
  lumo::testkit::TempHome home;
  serve(200, kDocument);
  const auto seen = runChild(home, {}, "destroy-early");
  EXPECT_EQ(seen["signals"], nlohmann::json::array());
  EXPECT_EQ(seen["reports"], nlohmann::json::array());
  EXPECT_EQ(server_.requestCount("/settings"), 1u) << "the fetch itself still ran and was cached";
  EXPECT_TRUE(QFile::exists(home.configDir() + "/settings_cache.json"));
}

}  // namespace
