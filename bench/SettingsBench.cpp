// Switch reads as the detectors do them: getSettingsIntValue and
// getSettingsBoolValue on a settings document of a few hundred keys and a few
// hundred KB, for keys present and absent, with no experiment override and
// with one loaded, from 1 and 2 threads. Time per read is per thread; the
// items_per_second counter is the total over all threads.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/SettingsReaders.h"
#include "settings/SettingsService.h"

namespace {

using nlohmann::json;

// Each index i yields three keys under feature_gray_config: switch_i holding i % 3, flag_i holding
// true for even i, and text_i holding a 200-character string. keys() takes its indices modulo this
// count.
constexpr int kSwitches = 200;  // each an integer and a boolean switch
// Number of distinct key names each benchmark cycles through.
constexpr int kKeysPerRound = 64;

// The 500 driver entries of roughly 350 bytes each make up most of the document's size. With
// withOverride set, the document also names exp_a in container_experiment_keylist, and exp_a maps
// every dotted switch key to 1 and every flag key to true.
json document(bool withOverride) {
  json switches = json::object();
  for (int i = 0; i < kSwitches; ++i) {
    switches["switch_" + std::to_string(i)] = i % 3;
    switches["flag_" + std::to_string(i)] = i % 2 == 0;
    switches["text_" + std::to_string(i)] = std::string(200, static_cast<char>('a' + i % 26));
  }
  json drivers = json::array();
  for (int i = 0; i < 500; ++i) {
    drivers.push_back({{"name", "driver package " + std::to_string(i)},
                       {"url", "https://packages.example.invalid/driver/" + std::to_string(i) + ".zip"},
                       {"md5", std::string(32, 'f')},
                       {"version", "31.0.15." + std::to_string(i)},
                       {"date", "2024-01-01"},
                       {"note", std::string(200, 'n')}});
  }
  json doc = {{"feature_gray_config", switches}, {"driver_lists", {{"nvidia", drivers}}}};
  if (withOverride) {
    json experiment = json::object();
    for (int i = 0; i < kSwitches; ++i) {
      experiment["feature_gray_config.switch_" + std::to_string(i)] = 1;
      experiment["feature_gray_config.flag_" + std::to_string(i)] = true;
    }
    doc["container_experiment_keylist"] = {{"keylist", json::array({"exp_a"})}};
    doc["exp_a"] = experiment;
  }
  return doc;
}

// Allocated once and never destroyed, so every setup writes into the same folder for the whole
// process and no destructor runs during static teardown.
QTemporaryDir& cacheFolder() {
  static auto* folder = new QTemporaryDir();
  return *folder;
}

// Both resets run first so that a document or override loaded by the previous benchmark cannot
// leak into this one. Only then is the new file written and initSettings pointed at its folder.
void loadDocument(bool withOverride) {
  settings::resetSettingsForTests();
  settings_readers::resetExperimentOverrideForTests();
  const std::string text = document(withOverride).dump();
  QFile file(cacheFolder().path() + "/" + settings::kCacheFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0) {
    std::fprintf(stderr, "cannot write the settings document\n");
    std::exit(1);
  }
  file.close();
  settings::initSettings({cacheFolder().path().toStdString()});
  // Reads below come from the document just loaded, with the override in the state asked for.
  getSettingsIntValue("feature_gray_config.switch_1", 0, false, false, false);
  // The process exits unless the key is present and the override state matches the request. For
  // example, withOverride true with an empty override fails because empty() == withOverride.
  if (!settings::hasKeyPath("feature_gray_config.switch_1", false, false, false) ||
      settings_readers::experimentOverride().empty() == withOverride) {
    std::fprintf(stderr, "the settings document did not load as expected (%zu bytes)\n", text.size());
    std::exit(1);
  }
  // Setup runs before every benchmark run, but the size is printed only on the first call.
  static bool told = false;
  if (!std::exchange(told, true)) std::fprintf(stderr, "settings document: %zu bytes\n", text.size());
}

// Setup functions run before the benchmark threads start, so the load happens outside the timing.
void withoutOverride(const benchmark::State&) { loadDocument(false); }
void withOverride(const benchmark::State&) { loadDocument(true); }

// The index steps by 7 modulo 200: 0, 7, 14, … 196, then 3 at i = 29. Because 7 and 200 share no
// factor, all 64 names are distinct. An absent name looks like
// feature_gray_config.missing_switch_7.
std::vector<std::string> keys(const char* prefix, bool present) {
  std::vector<std::string> out;
  for (int i = 0; i < kKeysPerRound; ++i) {
    const int n = (i * 7) % kSwitches;
    out.push_back(std::string("feature_gray_config.") + (present ? "" : "missing_") + prefix + std::to_string(n));
  }
  return out;
}

template <bool kPresent>
void intRead(benchmark::State& state) {
  // Each thread builds its own name list and cursor, so the threads share only the settings state.
  const std::vector<std::string> names = keys("switch_", kPresent);
  std::size_t next = 0;
  for (auto _ : state) {
    // The fallback 7 lies outside the values the document stores, which are 0–2 without the
    // override and 1 with it.
    benchmark::DoNotOptimize(getSettingsIntValue(names[next], 7, false, false, false));
    next = (next + 1) % names.size();
  }
  // This count is per thread; the reported items_per_second adds the threads together.
  state.SetItemsProcessed(state.iterations());
}

template <bool kPresent>
void boolRead(benchmark::State& state) {
  const std::vector<std::string> names = keys("flag_", kPresent);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(getSettingsBoolValue(names[next], false, false, false, false));
    next = (next + 1) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// The peer: the same keys looked up directly in the same document, held in a
// plain const object (split at the dots, no service, no override, no typed
// conversion rules). What a read cannot go below.
const json& bareDocument() {
  // Built once, lazily and without the override, and never freed.
  static const json* doc = new json(document(false));
  return *doc;
}

// The key is split at dots and walked one level per part. For feature_gray_config.switch_7 the
// first part finds the object and the second finds 1 (7 % 3). The walk returns the fallback at the
// first part that is not found.
int bareIntValue(const json& doc, const std::string& key, int fallback) {
  const json* node = &doc;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    const std::string_view part = std::string_view(key).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const auto it = node->find(part);
    if (it == node->end()) return fallback;
    node = &*it;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Booleans do not count as integers here, so a flag key or a text key also yields the fallback.
  return node->is_number_integer() ? node->get<int>() : fallback;
}

template <bool kPresent>
void bareIntLookup(benchmark::State& state) {
  const json& doc = bareDocument();
  const std::vector<std::string> names = keys("switch_", kPresent);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bareIntValue(doc, names[next], 7));
    next = (next + 1) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Setup builds the bare document before timing starts.
void bare(const benchmark::State&) { bareDocument(); }

// Each use registers a 1-thread and a 2-thread run named, for example,
// intRead<true>/withoutOverride. Real time is used so the result reflects wall time rather than
// CPU time.
#define LUMO_SWITCH_BENCH(function, setup)                                                        \
  BENCHMARK(function)->Name(#function "/" #setup)->Setup(setup)->Threads(1)->UseRealTime();      \
  BENCHMARK(function)->Name(#function "/" #setup)->Setup(setup)->Threads(2)->UseRealTime()

LUMO_SWITCH_BENCH(intRead<true>, withoutOverride);
LUMO_SWITCH_BENCH(intRead<false>, withoutOverride);
LUMO_SWITCH_BENCH(boolRead<true>, withoutOverride);
LUMO_SWITCH_BENCH(boolRead<false>, withoutOverride);
// The same four reads again, with exp_a's override loaded.
LUMO_SWITCH_BENCH(intRead<true>, withOverride);
LUMO_SWITCH_BENCH(intRead<false>, withOverride);
LUMO_SWITCH_BENCH(boolRead<true>, withOverride);
LUMO_SWITCH_BENCH(boolRead<false>, withOverride);
// The baseline lookup against the bare document, for present and absent keys.
LUMO_SWITCH_BENCH(bareIntLookup<true>, bare);
LUMO_SWITCH_BENCH(bareIntLookup<false>, bare);

}  // namespace

BENCHMARK_MAIN();
