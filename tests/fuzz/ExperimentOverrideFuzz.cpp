// The experiment-override walk behind the typed settings readers. Input: the
// key to read on the first line, the cached settings document after it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/JsonDepth.h"
#include "settings/SettingsDocument.h"
#include "settings/SettingsReaders.h"
#include "settings/SettingsService.h"

namespace {

using nlohmann::json;
namespace doc = settings::document;

// The document key whose array lists the candidate override keys; `expectedOverride` looks it up
// with `doc::find`, so the same path rules apply as for any other key.
constexpr char kKeyList[] = "container_experiment_keylist.keylist";

// Prints the failed check and the key being read, then aborts, so libFuzzer records the current
// input as a crash.
[[noreturn]] void broken(const char* what, const std::string& key) {
  std::fprintf(stderr, "experiment_override_fuzz: %s (key \"%s\")\n", what, key.c_str());
  std::abort();
}

// Set once in `LLVMFuzzerInitialize`. Every input writes its cache file into this folder under the
// same name, replacing the file the previous input left.
QTemporaryDir* g_cacheDir = nullptr;

// The private folder of this process, in memory where the system offers that:
// thousands of small writes a second would otherwise wait on the disk.
QTemporaryDir* makePrivateFolder() {
  const QFileInfo memory(QStringLiteral("/dev/shm"));
  const QString parent = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
  // Static, so the folder is created once and lives until the process ends. `QTemporaryDir` fills
  // the XXXXXX with random characters.
  static QTemporaryDir folder(parent + QStringLiteral("/experiment_override_fuzz-XXXXXX"));
  return &folder;
}

// The override the documented walk gives: the first entry of the key list whose
// value is an object; empty when that object is empty or no entry has one.
json expectedOverride(const json& document) {
  const json* keys = doc::find(document, kKeyList);
  if (!keys || !keys->is_array()) return json::object();
  for (const json& entry : *keys) {
    if (!entry.is_string()) continue;
    const json* value = doc::find(document, entry.get<std::string>());
    if (value && value->is_object()) return *value;
  }
  return json::object();
}

// Gives a value only for a JSON integer that fits an `int`. For example, 4294967296 and
// -2147483649 give nullopt, and so does 3.0, because it is a float. Unsigned values are read as
// `uint64_t`, since nlohmann keeps integers above INT64_MAX only in that form.
std::optional<int> exactInt(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(v);
  }
  const auto v = value.get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

// Reads the key through each typed reader twice, with two different defaults. Two equal answers
// that are not the defaults show the default was ignored. The override is checked first, then the
// service value, then absence.
void checkReaders(const json& document, const json& override, const std::string& key) {
  const json* service = doc::find(document, key);
  const auto replaced = override.find(key);
  const bool overridden = replaced != override.end();

  const int i1 = getSettingsIntValue(key, 7, false, false, false);
  const int i2 = getSettingsIntValue(key, -11, false, false, false);
  const bool bTrue = getSettingsBoolValue(key, true, false, false, false);
  const bool bFalse = getSettingsBoolValue(key, false, false, false, false);
  const std::string s1 = getSettingsStringValue(key, "dflt", false, false, false);
  const std::string s2 = getSettingsStringValue(key, "other", false, false, false);
  const json object = getSettingsJsonObject(key, false, false, false);
  const json array = getSettingsJsonArray(key, false, false, false);

  // Whatever the source, the object and array readers must hand back that JSON kind.
  if (!object.is_object()) broken("object reader answered another kind", key);
  if (!array.is_array()) broken("array reader answered another kind", key);

  if (overridden) {
    // The override decides, whatever the service holds and whatever the default.
    const int expected = exactInt(*replaced).value_or(0);
    if (i1 != expected || i2 != expected) broken("integer reader ignored the override", key);
    const bool flag = replaced->is_boolean() && replaced->get<bool>();
    if (bTrue != flag || bFalse != flag) broken("boolean reader ignored the override", key);
    const std::string text = replaced->is_string() ? replaced->get<std::string>() : std::string();
    if (s1 != text || s2 != text) broken("string reader ignored the override", key);
    // The JSON readers take the override's string and parse it. For example, an override of "[1]"
    // gives the array [1] and the object {}, and a non-string override gives both empty.
    const json parsed = platform::parseOutsideJson(text);
    if (object != (parsed.is_object() ? parsed : json::object())) broken("object reader ignored the override", key);
    if (array != (parsed.is_array() ? parsed : json::array())) broken("array reader ignored the override", key);
    return;
  }
  if (!service) {
    // Absent everywhere: every reader gives its default.
    if (i1 != 7 || i2 != -11) broken("integer reader invented a value", key);
    if (!bTrue || bFalse) broken("boolean reader invented a value", key);
    if (s1 != "dflt" || s2 != "other") broken("string reader invented a value", key);
    if (!object.empty() || !array.empty()) broken("JSON reader invented a value", key);
    return;
  }
  // The branch follows the service value's type: an exact int, then non-numbers (default),
  // booleans (1 or 0), and floats (truncated). For example, 2.9 gives 2, -2.9 gives -2 and 3e10
  // gives the default.
  if (const auto exact = exactInt(*service)) {
    if (i1 != *exact || i2 != *exact) broken("integer reader lost the service's integer", key);
  } else if (service->is_string() || service->is_null() || service->is_object() || service->is_array()) {
    if (i1 != 7 || i2 != -11) broken("integer reader converted a non-number", key);
  } else if (service->is_boolean()) {
    if (i1 != (service->get<bool>() ? 1 : 0) || i2 != i1) broken("integer reader lost a boolean", key);
  } else if (service->is_number_float()) {
    // Truncated when it fits, else the default.
    const double whole = std::trunc(service->get<double>());
    // The range test runs on the truncated double. INT_MIN and INT_MAX are exactly representable
    // as doubles, so both edges compare exactly.
    const bool fits = whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max();
    if (fits ? (i1 != static_cast<int>(whole) || i2 != i1) : (i1 != 7 || i2 != -11))
      broken("integer reader mistook a fraction", key);
  } else if (i1 != 7 || i2 != -11) {
    // Only integers outside the `int` range reach this branch, because `exactInt` failed and the
    // value is neither a float nor a non-number.
    broken("integer reader converted an integer beyond 32 bits", key);
  }
  if (service->is_boolean()) {
    if (bTrue != service->get<bool>() || bFalse != service->get<bool>()) broken("boolean reader lost the value", key);
  } else if (!bTrue || bFalse) {
    broken("boolean reader converted a non-boolean", key);
  }
  if (service->is_string()) {
    if (s1 != service->get<std::string>() || s2 != s1) broken("string reader lost the value", key);
  } else if (s1 != "dflt" || s2 != "other") {
    broken("string reader converted a non-string", key);
  }
  // When the service value has the matching kind it comes back unchanged; otherwise the reader
  // gives an empty container.
  if (object != (service->is_object() ? *service : json::object())) broken("object reader lost the value", key);
  if (array != (service->is_array() ? *service : json::array())) broken("array reader lost the value", key);
}

}  // namespace

// libFuzzer calls this once, before any input, so the folder is shared by all runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_cacheDir = makePrivateFolder();
  // Without a usable folder, no input could be written, so the whole fuzzer stops.
  if (!g_cacheDir->isValid()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Returning -1 tells libFuzzer to keep the input out of its corpus. Oversized inputs and
  // unsplittable ones are dropped this way.
  if (size > 64 * 1024) return -1;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The key is everything before the first newline and may be empty. The document may itself
  // contain newlines.
  const std::size_t newline = input.find('\n');
  if (newline == std::string::npos) return -1;
  const std::string key = input.substr(0, newline);
  const std::string body = input.substr(newline + 1);
  // The same document parser the settings code uses builds the reference document that the
  // expectations are computed from.
  const doc::ParsedAnswer parsed = doc::parseObject(body);
  if (!parsed.ok) return -1;  // the store starts empty then: nothing to walk

  // A short write aborts, because the readers would then see a truncated document and every check
  // would misfire.
  QFile file(g_cacheDir->filePath(QString::fromUtf8(settings::kCacheFileName)));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size()))
    std::abort();
  file.close();
  // The store reset and the release of the cached override must both come before `initSettings`,
  // or this input would read the previous input's settings and override.
  settings::resetSettingsForTests();
  settings_readers::releaseExperimentOverridesForTests();
  settings::initSettings({g_cacheDir->path().toStdString()});

  // The expected override is derived independently from the parsed document, not from the readers.
  const json expected = expectedOverride(parsed.document);
  // The first read loads the override.
  checkReaders(parsed.document, expected, key);
  // Because of the `checkReaders` call above, the override is already loaded by the time it is
  // fetched here.
  const json loaded = settings_readers::experimentOverride();
  if (loaded != expected) broken("override is not the first object the key list names", key);
  // Every key the override holds reads as the override says.
  for (auto it = expected.begin(); it != expected.end(); ++it) checkReaders(parsed.document, expected, it.key());
  // A loaded override stays for the process; a failed load is tried again and fails again.
  if (settings_readers::experimentOverride() != loaded) broken("override changed between reads", key);
  return 0;
}
