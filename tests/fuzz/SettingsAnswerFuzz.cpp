// The settings service's answer and cache readers. Input: a dotted path on the
// first line, the answer (or cache) body after it.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/JsonDepth.h"
#include "settings/SettingsDocument.h"
#include "settings/SettingsService.h"

namespace {

using nlohmann::json;
namespace doc = settings::document;

// Prints the check that failed and, when given, the detail after a colon, then aborts so the
// fuzzer keeps the input as a crash.
[[noreturn]] void broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "settings_answer_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// Set once by LLVMFuzzerInitialize before any input runs; checkCache rewrites the same cache file
// in it for every input, so each run replaces the previous body.
QTemporaryDir* g_cacheDir = nullptr;

// The private folder of this process, in memory where the system offers that:
// thousands of small writes a second would otherwise wait on the disk.
QTemporaryDir* makePrivateFolder() {
  // Uses /dev/shm only when it is a writable directory, and the system temporary folder otherwise.
  const QFileInfo memory(QStringLiteral("/dev/shm"));
  const QString parent = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
  // Static, so one folder serves the whole process; QTemporaryDir fills in the XXXXXX part and
  // removes the folder when the process ends.
  static QTemporaryDir folder(parent + QStringLiteral("/settings_answer_fuzz-XXXXXX"));
  return &folder;
}

// The path by walking the segments splitPath gives: what find() must agree with.
const json* walk(const json& document, const std::vector<std::string>& segments) {
  // Starts at the root, so an empty segment list yields the document itself; a non-object or a
  // missing member along the way yields nullptr.
  const json* at = &document;
  for (const std::string& segment : segments) {
    if (!at->is_object()) return nullptr;
    const auto it = at->find(segment);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

bool isCode(std::string_view text) {
  // One optional leading minus, then one or more digits: "-12" passes, while "-", "" and "1.5" do
  // not.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The refusal reasons are our own words: no byte of the answer may reach the log through them.
void checkErrorText(const doc::ParsedAnswer& answer) {
  // Built once; the depth reason follows platform::kMaxJsonDepth, so it stays right when that
  // limit changes.
  static const std::string known[] = {
      "not JSON", "nested deeper than " + std::to_string(platform::kMaxJsonDepth) + " levels",
      "JSON null, not an object", "JSON boolean, not an object", "JSON number, not an object",
      "JSON string, not an object", "JSON array, not an object"};
  static const std::string refused = "refused with code ";
  // An answer is accepted exactly when its error text is empty.
  if (answer.ok != answer.error.empty()) broken("ok and error disagree", answer.error);
  if (answer.ok && !answer.document.is_object()) broken("accepted answer is no object");
  if (answer.ok) return;
  for (const std::string& text : known)
    if (answer.error == text) return;
  // rfind at 0 tests for the prefix: "refused with code -3" passes, "refused with code 3x" does
  // not.
  if (answer.error.rfind(refused, 0) == 0 && isCode(std::string_view(answer.error).substr(refused.size()))) return;
  broken("error text of unknown form", answer.error);
}

void checkParsers(const doc::ParsedAnswer& object, const doc::ParsedAnswer& answer) {
  checkErrorText(object);
  checkErrorText(answer);
  // A refusal is only valid when parseObject saw an object with a nonzero integer "code" that the
  // reason repeats, e.g. {"code":5} gives "refused with code 5".
  if (answer.error.rfind("refused with code ", 0) == 0) {
    // Only a wrapper with another code is a refusal.
    const json* code = doc::find(object.document, "code");
    if (!object.ok || !code || !code->is_number_integer() || code->get<long long>() == 0 ||
        answer.error != "refused with code " + std::to_string(code->get<long long>()))
      broken("refusal without a wrapper of another code");
    return;
  }
  // Apart from refusals, both readers accept or refuse the same bodies, and for the same reason.
  if (object.ok != answer.ok) broken("parseObject and parseAnswer disagree on acceptance");
  if (!object.ok) {
    if (object.error != answer.error) broken("parseObject and parseAnswer give other reasons");
    return;
  }
  const json* code = doc::find(object.document, "code");
  const json* data = doc::find(object.document, "data");
  // {"code":0,"data":{"a":1}} must answer {"a":1}; {"code":0,"data":[]} is no wrapper and answers
  // the whole body.
  const bool wrapper = code && data && code->is_number_integer() && data->is_object();
  if ((wrapper ? *data : object.document) != answer.document) broken("answer is neither the body nor its data");

  // What the cache gets written as reads back the same.
  const std::string text = doc::toText(answer.document, 2);
  const doc::ParsedAnswer again = doc::parseObject(text);
  if (!again.ok || again.document != answer.document) broken("written document does not read back", text);
  if (doc::toText(again.document) != doc::toText(answer.document)) broken("compact text not stable");
}

void checkPaths(const json& document, const std::string& path) {
  std::vector<std::string> segments;
  // A malformed path must leave segments empty, and find must not answer it.
  const bool wellFormed = doc::splitPath(path, segments);
  const json* found = doc::find(document, path);
  if (!wellFormed) {
    if (!segments.empty()) broken("malformed path left segments behind", path);
    if (found) broken("find answered a malformed path", path);
  } else {
    std::string rejoined;
    // Joining the segments with dots must give the exact path, e.g. "a.b" splitting into "a" and
    // "b".
    for (std::size_t i = 0; i < segments.size(); ++i) rejoined += (i ? "." : "") + segments[i];
    if (rejoined != path) broken("segments do not rejoin to the path", path);
    if (found != walk(document, segments)) broken("find and the segment walk disagree", path);
  }

  // Works on a copy, so the original remains for the comparisons below.
  json changed = document;
  // The marker holds the path, so a value placed under a wrong path shows up as a mismatch.
  const json marker = {{"fuzz-marker", path}};
  if (doc::assign(changed, path, marker) != wellFormed) broken("assign and splitPath disagree", path);
  if (!wellFormed) {
    if (changed != document) broken("assign changed the document on a malformed path", path);
    return;
  }
  const json* placed = doc::find(changed, path);
  if (!placed || *placed != marker) broken("find does not return what assign set", path);
  if (!changed.is_object()) broken("assign left no object at the top");
  // Members off the path stay as they were.
  if (document.is_object()) {
    for (auto it = document.begin(); it != document.end(); ++it) {
      // The member named by the first segment is the one assign may replace, so only the others
      // are compared.
      if (it.key() == segments.front()) continue;
      const auto kept = changed.find(it.key());
      if (kept == changed.end() || *kept != it.value()) broken("assign touched a member off the path", it.key());
    }
    // The top level grows by one member only when the first segment was not there yet.
    if (changed.size() != document.size() + (document.contains(segments.front()) ? 0 : 1))
      broken("assign added more than the path's first member", path);
  }
  // Assigning the same value at the same path a second time must change nothing.
  json twice = changed;
  doc::assign(twice, path, marker);
  if (twice != changed) broken("assign is not idempotent", path);
}

// The store's start-up read of its cache file answers what the parser gives.
void checkCache(const std::string& body, const doc::ParsedAnswer& object, const std::string& path) {
  // Truncating first means no bytes from a longer earlier body remain in the file.
  QFile file(g_cacheDir->filePath(QString::fromUtf8(settings::kCacheFileName)));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size()))
    broken("cannot write the cache file");
  file.close();
  // Resets the settings state and then initialises it from the folder, so the store reads this
  // input's file at start-up.
  settings::resetSettingsForTests();
  settings::initSettings({g_cacheDir->path().toStdString()});

  // A body parseObject refuses must read as an empty object.
  static const json kEmpty = json::object();
  const json& expected = object.ok ? object.document : kEmpty;
  // Each answer must be the same with the start-up flag cleared and set.
  for (const bool startup : {false, true}) {
    const json* value = doc::find(expected, path);
    if (settings::hasKeyPath(path, false, startup, false) != (value != nullptr)) broken("hasKeyPath disagrees", path);
    if (settings::getSettingsModel(path, false, startup, false) != (value ? *value : json()))
      broken("getSettingsModel disagrees", path);
    // A missing value reads as the empty string; a present one as the compact text doc::toText
    // gives.
    if (settings::getSettingsItemValueJson(path, false, startup, true) != (value ? doc::toText(*value) : ""))
      broken("getSettingsItemValueJson disagrees", path);
  }
  // Before any fetch has reported, "fresh only" knows nothing.
  if (settings::hasKeyPath(path, true, false, false)) broken("fresh-only read answered before a fetch", path);
  // Each top-level member must read back unchanged under its own name.
  if (object.ok) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      // Empty names and names with a dot are skipped, since as a path they do not name a single
      // top-level member.
      if (it.key().empty() || it.key().find('.') != std::string::npos) continue;
      if (settings::getSettingsModel(it.key(), false, false, false) != it.value())
        broken("top-level member reads back otherwise", it.key());
    }
  }
}

}  // namespace

// Runs once before any input; without a usable folder no cache check could run, so it aborts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_cacheDir = makePrivateFolder();
  if (!g_cacheDir->isValid()) broken("no temporary folder");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // For libFuzzer, -1 rejects an oversized input so it is not added to the corpus.
  if (size > 64 * 1024) return -1;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // With no newline the path is empty and the whole input is the body; "a.b\n{}" gives path "a.b"
  // and body "{}".
  const std::size_t newline = input.find('\n');
  const std::string path = newline == std::string::npos ? std::string() : input.substr(0, newline);
  const std::string body = newline == std::string::npos ? input : input.substr(newline + 1);

  const doc::ParsedAnswer object = doc::parseObject(body);
  const doc::ParsedAnswer answer = doc::parseAnswer(body);
  checkParsers(object, answer);
  // Paths run against the answer only when it was accepted, and always against an empty object.
  if (answer.ok) checkPaths(answer.document, path);
  checkPaths(json::object(), path);
  checkCache(body, object, path);
  return 0;
}
