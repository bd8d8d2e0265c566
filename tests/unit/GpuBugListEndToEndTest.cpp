#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/kit/LoopbackHttpServer.h"
#include "tests/unit/DetectionRun.h"

// The GPU driver bug list through the real program on the hybrid notebook
// (Intel 9A49 first, NVIDIA 25A2 second): where the list comes from, the
// remedy in the host's configuration, the cache file, the reports and the
// result record. Runs on a private X display; the machines run side by side.

using json = nlohmann::json;
using lumo::testkit::Fault;
using lumo::testkit::LoopbackHttpServer;
using lumo::testkit::Route;
using lumo::testkit::RunningProgram;
using namespace detection_run;

namespace {

class GpuBugListEndToEndTest : public DetectionRunTest {};

constexpr char kNotebook[] = "hybrid-notebook";
constexpr char kListPath[] = "/driver/gpu_driver_bug_list.json";
constexpr char kRemedy[] = "disable_hw_video_render";
constexpr char kAngleDevice[] = "lumosdk.ini:settings/angle_device";
constexpr char kIntel[] = "8086_9A49";
constexpr char kNvidia[] = "10DE_25A2";

// Hits the notebook's NVIDIA card only. The bundled copy hits its Intel card
// (and not the NVIDIA one), so the card that gets the remedy tells which list
// a run read.
constexpr char kServedList[] = R"({"entries": [
  {"id": 901, "description": "served: RTX 3050 Laptop on 537 drivers", "vendor_id": ["0x10DE"],
   "device_id": ["0x25a2"], "driver_version": [{"op": "beginwith", "value": "31.0.15.37"}],
   "features": ["disable_hw_video_render"]}]})";

std::string settingsCache(int listSwitch, const std::string& listUrl) {
  const json members = {{"checkVideoDriverSwitch265", 1},
                        {"gpu_driver_bug_list_switch", listSwitch},
                        {"gpu_driver_bug_list_url", listUrl},
                        {"gpu_driver_bug_list_feature_switch", {{kRemedy, "open"}}}};
  return json{{"feature_gray_config", members}}.dump();
}

QString bundledListPath() { return lumo::testkit::binDir() + "/Resources/gpu_driver_bug_list.json"; }

// Every feature the bundled copy names, in order of first appearance.
std::vector<std::string> bundledFeatures() {
  const json list = json::parse(lumo::testkit::readFile(bundledListPath()).toStdString(), nullptr, false);
  std::vector<std::string> names;
  for (const json& entry : list.value("entries", json::array()))
    for (const json& feature : entry.value("features", json::array()))
      if (std::find(names.begin(), names.end(), feature) == names.end()) names.push_back(feature);
  return names;
}

// The result record's member and the cache file for one list on the notebook:
// `hit` is the card key that got the remedy (empty: none); every other feature
// the list names is switched off and so withdrawn on both cards.
struct Outcome {
  json result = json::object();
  json cache = json::object();
};
Outcome outcome(const std::vector<std::string>& features, const std::string& hit) {
  Outcome o;
  for (const std::string card : {kIntel, kNvidia}) {
    o.cache[card] = json::array();
    for (const std::string& feature : features) {
      const int value = feature == kRemedy && card == hit ? 1 : 0;
      o.result[card][feature] = value;
      o.cache[card].push_back({{"feature", feature}, {"feature_value", value}});
    }
  }
  return o;
}

json readJson(const QString& path) { return json::parse(lumo::testkit::readFile(path).toStdString(), nullptr, false); }

// The parameters of every event of this name the receiver got, in order.
std::vector<json> events(const LoopbackHttpServer& server, const std::string& name) {
  std::vector<json> found;
  for (const auto& request : server.requests()) {
    const json document = json::parse(request.body, nullptr, false);
    if (!document.is_object() || !document["events"].is_array()) continue;
    for (const json& event : document["events"])
      if (event.value("event", "") == name) found.push_back(json::parse(event["params"].get<std::string>()));
  }
  return found;
}

// The bug list's own events: its settings request and result, its hits, and
// its writes of the remedy's key.
std::vector<json> listEvents(const LoopbackHttpServer& server, const std::string& name) {
  std::vector<json> found;
  for (json& params : events(server, name)) {
    bool ours = true;
    if (name == "env_write_config_success")
      ours = params.value("file_name", "") == "lumosdk.ini" && params.value("key", "") == "angle_device";
    else if (name == "env_detector_settings_request" || name == "env_detector_settings_result")
      ours = params.value("config_name", "") == "gpu_driver_bug_list";
    if (ours) found.push_back(std::move(params));
  }
  return found;
}

std::vector<std::string> values(const std::vector<json>& writes) {
  std::vector<std::string> texts;
  for (const json& w : writes) texts.push_back(w.value("value", ""));
  return texts;
}

// Receives telemetry at /events, and serves the list at kListPath as `list` says.
std::unique_ptr<LoopbackHttpServer> startServer(const Route& list) {
  auto server = std::make_unique<LoopbackHttpServer>();
  Route accepted;
  accepted.body = R"({"code":0})";
  accepted.contentType = "application/json";
  server->serve("/events", accepted);
  server->serve(kListPath, list);
  EXPECT_TRUE(server->start());
  return server;
}

QString url(const LoopbackHttpServer& server, const char* path) {
  return QString::fromStdString(server.baseUrl() + path);
}

// The cache file is replaced whole: no temporary file of it stays behind.
void expectNoCacheLeftovers(const Machine& machine) {
  const QStringList left = QDir(machine.config()).entryList({"gpu_feature_cache.json?*"}, QDir::Files | QDir::Hidden);
  EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
}

Route servedList(const char* body) {
  Route route;
  route.body = body;
  route.contentType = "application/json";
  return route;
}

Route failing(Fault fault) {
  Route route;
  route.fault = fault;
  return route;
}

TEST_F(GpuBugListEndToEndTest, TheServedListOrElseTheBundledOneDecidesTheRemedy) {
  enum class Address { Server, Nowhere };
  enum class Download { None, Finished, Failed };
  enum class Read { Served, Bundled, Nothing };
  const struct Row {
    const char* name;
    int listSwitch;
    Address address;
    Route list;
    Download download;  // the result the settings report gives
    Read read;          // the list the check evaluated
    const char* logLine;
  } rows[] = {
      {"served list", 1, Address::Server, servedList(kServedList), Download::Finished, Read::Served, "download finish"},
      {"server answers 404", 1, Address::Server, failing(Fault::NotFound), Download::Failed, Read::Bundled,
       "download error"},
      {"address leads nowhere", 1, Address::Nowhere, Route(), Download::Failed, Read::Bundled, "download error"},
      // Fetched fine but no list: neither "no bugs" nor the older bundled copy.
      {"served text is no JSON", 1, Address::Server, servedList("<html>maintenance</html>"), Download::Finished,
       Read::Nothing, "parse json error"},
      // Nothing was requested, so nothing is waited for or reported as timed out; the
      // detector's default still runs the bundled copy.
      {"switch off", 0, Address::Server, servedList(kServedList), Download::None, Read::Bundled,
       "gpu_bug_list_switch:0"},
  };

  // What an earlier run, whose list hit the NVIDIA card, left behind.
  const QByteArray earlierCache = QByteArray::fromStdString(outcome({kRemedy}, kNvidia).cache.dump(2));
  std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
  std::vector<std::unique_ptr<Machine>> machines;
  std::vector<std::unique_ptr<RunningProgram>> windows;
  std::vector<QString> listUrls;
  for (const Row& row : rows) {
    servers.push_back(startServer(row.list));
    listUrls.push_back(row.address == Address::Server ? url(*servers.back(), kListPath) : nowhereUrl(kListPath));
    const std::string switches = settingsCache(row.listSwitch, listUrls.back().toStdString());
    machines.push_back(std::make_unique<Machine>(kNotebook, Edits{}, switches.c_str()));
    lumo::testkit::writeFile(machines.back()->config("gpu_feature_cache.json"), earlierCache);
    if (row.read == Read::Nothing)
      lumo::testkit::writeFile(machines.back()->config("lumosdk.ini"), "[settings]\nangle_device=warp\n");
    windows.push_back(startWindow(*machines.back(), "-by_user", url(*servers.back(), "/events")));
  }

  const std::vector<std::string> features = bundledFeatures();
  ASSERT_FALSE(features.empty());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    Machine& machine = *machines[i];
    LoopbackHttpServer& server = *servers[i];
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(waitForChain(machine, *windows[i], true)) << machine.trace().toStdString();
    const QString trace = machine.trace();
    EXPECT_TRUE(trace.contains(row.logLine)) << row.logLine;
    EXPECT_TRUE(trace.contains("type:6 success:1")) << "the detector answers true whatever the list";

    // Where the list came from.
    const QString downloaded = machine.home() + "/downloads/gpu_driver_bug_list.json";
    if (row.address == Address::Server) {
      EXPECT_EQ(server.requestCount(kListPath) > 0, row.download != Download::None);
    }
    if (row.download == Download::None) {
      EXPECT_FALSE(trace.contains("DoCheck config_download_state_")) << "waited for a download never requested";
      EXPECT_FALSE(trace.contains("download gpu_driver_bug_list start"));
    }
    if (row.read == Read::Bundled) {
      EXPECT_TRUE(trace.contains("doCheck enter file_path:" + bundledListPath()));
    } else {
      EXPECT_TRUE(trace.contains("doCheck enter file_path:" + downloaded));
      EXPECT_FALSE(trace.contains(bundledListPath()));
    }
    if (row.read == Read::Served) {
      EXPECT_EQ(lumo::testkit::readFile(downloaded), QByteArray(kServedList));
    }

    // What it did: the served list hits the NVIDIA card, the bundled one the
    // Intel card; the NVIDIA card's withdrawal, after it, keeps the remedy.
    // An unreadable list does nothing: the earlier run's remedy and cache stay.
    const json record = readJson(machine.config("EnvDetect.json"))["GpuBugListCheck"];
    EXPECT_EQ(configKeys(machine)[kAngleDevice], "warp");
    if (row.read == Read::Nothing) {
      EXPECT_EQ(lumo::testkit::readFile(machine.config("gpu_feature_cache.json")), earlierCache);
      EXPECT_EQ(record["result"], json::object()) << record.dump(2);
    } else {
      const Outcome expected = row.read == Read::Served ? outcome({kRemedy}, kNvidia) : outcome(features, kIntel);
      EXPECT_EQ(readJson(machine.config("gpu_feature_cache.json")), expected.cache);
      EXPECT_EQ(record["result"], expected.result) << record.dump(2);
    }
    expectNoCacheLeftovers(machine);
    EXPECT_EQ(record["settings"]["gpu_driver_bug_list_switch"], row.listSwitch);
    EXPECT_EQ(record["need_check"], row.listSwitch == 1);

    // What it reported. The hits come mid-chain, long before the window was closed.
    if (row.download == Download::None) {
      EXPECT_TRUE(listEvents(server, "env_detector_settings_request").empty());
      EXPECT_TRUE(listEvents(server, "env_detector_settings_result").empty()) << "no report for a download never started";
    } else {
      EXPECT_TRUE(waitFor([&] { return !listEvents(server, "env_detector_settings_result").empty(); }, 5000));
      const std::vector<json> requests = listEvents(server, "env_detector_settings_request");
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0]["config_url"], listUrls[i].toStdString());
      const std::vector<json> results = listEvents(server, "env_detector_settings_result");
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0]["success"], row.download == Download::Finished ? 1 : 0);
      EXPECT_EQ(results[0]["err_msg"], row.download == Download::Finished ? "" : "unknown");
    }
    if (row.read == Read::Nothing) {
      EXPECT_FALSE(trace.contains("feature_switch:")) << "no feature was evaluated, so none hit or was withdrawn";
      continue;
    }
    EXPECT_TRUE(waitFor(
        [&] {
          return !listEvents(server, "env_gpu_driver_bug_hit").empty() &&
                 !listEvents(server, "env_write_config_success").empty();
        },
        5000));
    const std::vector<json> hits = listEvents(server, "env_gpu_driver_bug_hit");
    ASSERT_EQ(hits.size(), 1u);
    const bool served = row.read == Read::Served;
    EXPECT_EQ(hits[0]["hit_feature"], kRemedy);
    EXPECT_EQ(hits[0]["driver_vendor_id"], served ? "10DE" : "8086");
    EXPECT_EQ(hits[0]["driver_device_id"], served ? "25A2" : "9A49");
    if (served) {
      EXPECT_EQ(hits[0]["hit_id"], 901);
      EXPECT_EQ(hits[0]["desc"], "served: RTX 3050 Laptop on 537 drivers");
    }
    EXPECT_EQ(values(listEvents(server, "env_write_config_success")), std::vector<std::string>{"warp"});
  }
  windows.clear();
  expectNothingLeftRunning();
}

// Across runs: the remedy an earlier run applied stays while one card still
// hits, and goes back to "auto" once no card does.
TEST_F(GpuBugListEndToEndTest, ALaterRunWithdrawsTheRemedyOnlyWhenNoCardHits) {
  // The list is not served: both runs read the bundled copy.
  auto telemetry = startServer(failing(Fault::NotFound));
  Machine machine(kNotebook, {}, settingsCache(1, url(*telemetry, kListPath).toStdString()).c_str());
  const std::vector<std::string> features = bundledFeatures();

  auto window = startWindow(machine, "-by_user", url(*telemetry, "/events"));
  ASSERT_TRUE(waitForChain(machine, *window, true)) << machine.trace().toStdString();
  EXPECT_EQ(configKeys(machine)[kAngleDevice], "warp");
  EXPECT_EQ(readJson(machine.config("gpu_feature_cache.json")), outcome(features, kIntel).cache);
  window.reset();

  // The Intel driver moves past the affected ones; the NVIDIA card never hit.
  machine.editProfile({{"/devices/display_devices/0/driver_version", R"("31.0.101.4672")"},
                       {"/dxgi/adapters/0/umd_version", R"("31.0.101.4672")"}});
  telemetry->clearRequests();
  window = startWindow(machine, "-by_user", url(*telemetry, "/events"));
  ASSERT_TRUE(waitForChain(machine, *window, true)) << machine.trace().toStdString();
  EXPECT_TRUE(machine.trace().contains("onUnHitFeature_DisableHwVideoRender enter"));
  EXPECT_EQ(configKeys(machine)[kAngleDevice], "auto");
  const Outcome none = outcome(features, "");
  EXPECT_EQ(readJson(machine.config("gpu_feature_cache.json")), none.cache) << "rewritten, not merged";
  EXPECT_EQ(readJson(machine.config("EnvDetect.json"))["GpuBugListCheck"]["result"], none.result);
  EXPECT_TRUE(waitFor([&] { return !listEvents(*telemetry, "env_write_config_success").empty(); }, 5000));
  // Withdrawn card by card, so written once per card.
  for (const std::string& value : values(listEvents(*telemetry, "env_write_config_success"))) EXPECT_EQ(value, "auto");
  EXPECT_TRUE(listEvents(*telemetry, "env_gpu_driver_bug_hit").empty());
  window.reset();
  expectNothingLeftRunning();
}

}  // namespace
