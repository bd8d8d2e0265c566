// The bug list as the check reads it: parse a generated list and match every
// entry against the machine's cards, for several list sizes and card counts so
// the figures show whether the cost grows with entries x cards. The peer is the
// JSON library parsing the same text alone: the gap between the two is what
// reading the entries and matching them adds. Run with
//   --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
// (the defaults below) for medians and spread.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "drivercheck/GpuBugListMatcher.h"
#include "drivercheck/GpuBugListParser.h"

namespace {

using nlohmann::json;

const char* const kFeatures[] = {"disable_hw_video_render", "disable_hw_qt_render", "nv_shim_render_mode",
                                 "disable_d3d11_video_decoder", "disable_hw_video_decode", "disable_vp_scaling",
                                 "disable_direct_composition", "disable_nv12_dxgi_video"};
const char* const kVendors[] = {"0x10de", "0x8086", "0x1002"};

// Entries shaped like real ones: vendor, a few devices, a driver range, an OS
// bound on some, one or two features.
std::string listText(int entries) {
  json list = json::array();
  for (int i = 0; i < entries; ++i) {
    json entry = {{"id", i + 1},
                  {"description", "generated entry " + std::to_string(i)},
                  {"vendor_id", {kVendors[i % 3]}},
                  {"device_id", {"0x" + std::to_string(2000 + i % 700), "0x" + std::to_string(2700 + i % 300),
                                 "0x25a2"}},
                  {"driver_version",
                   {{{"op", "between"}, {"value", "30.0." + std::to_string(i % 50)}, {"value2", "31.0.15.4000"}}}},
                  {"features", {kFeatures[i % 8]}}};
    if (i % 4 == 0) entry["features"].push_back(kFeatures[(i + 3) % 8]);
    if (i % 5 == 0) entry["os"] = {{"version", {{"op", ">="}, {"value", "10.0"}}}};
    if (i % 7 == 0) entry["cr_bugs"] = {i, i + 1};
    list.push_back(std::move(entry));
  }
  return json{{"version", "1.0"}, {"entries", std::move(list)}}.dump(2);
}

const std::vector<BugListCard> kCards = {{"8086", "9A49", "31.0.101.4502"},
                                         {"10DE", "25A2", "31.0.15.3742"},
                                         {"1002", "73BF", "31.0.21001.45002"},
                                         {"10DE", "2504", "31.0.15.3623"}};

void BM_ParseAndMatch(benchmark::State& state) {
  const std::string text = listText(static_cast<int>(state.range(0)));
  const std::vector<BugListCard> cards(kCards.begin(), kCards.begin() + state.range(1));
  for (auto _ : state) {
    const GpuBugListParseResult parsed = parseGpuBugList(text);
    const std::vector<BugListFeatureItem> features = groupBugListFeatures(parsed.entries);
    const std::vector<BugListSwitch> switches(features.size(), BugListSwitch::Open);
    const auto verdicts =
        evaluateGpuBugList(parsed.entries, features, cards, switches, "10.0.19045", "1.0.0.1001");
    benchmark::DoNotOptimize(verdicts.data());
  }
  state.counters["entries_x_cards"] = static_cast<double>(state.range(0) * state.range(1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Matching alone on a list parsed once.
void BM_MatchOnly(benchmark::State& state) {
  const GpuBugListParseResult parsed = parseGpuBugList(listText(static_cast<int>(state.range(0))));
  const std::vector<BugListCard> cards(kCards.begin(), kCards.begin() + state.range(1));
  const std::vector<BugListFeatureItem> features = groupBugListFeatures(parsed.entries);
  const std::vector<BugListSwitch> switches(features.size(), BugListSwitch::Open);
  for (auto _ : state) {
    const auto verdicts =
        evaluateGpuBugList(parsed.entries, features, cards, switches, "10.0.19045", "1.0.0.1001");
    benchmark::DoNotOptimize(verdicts.data());
  }
  state.counters["entries_x_cards"] = static_cast<double>(state.range(0) * state.range(1));
}

// Peer: the JSON library's parse of the same text, nothing else.
void BM_PeerJsonParse(benchmark::State& state) {
  const std::string text = listText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    json document = json::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int entries : {1250, 2500, 5000, 10000}) b->Args({entries, 4});
  for (int cards : {1, 2}) b->Args({10000, cards});
}

BENCHMARK(BM_ParseAndMatch)->Apply(sizes)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_MatchOnly)->Apply(sizes)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeerJsonParse)
    ->Args({1250})
    ->Args({2500})
    ->Args({5000})
    ->Args({10000})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
