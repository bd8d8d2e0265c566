#include "settings/Tracking.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/JsonDepth.h"
#include "settings/SettingsDocument.h"
#include "system_wrappers/TraceLog.h"

namespace tracking {

namespace {

constexpr std::size_t kMaxKeptEvents = 64;

struct TrackingState {
  std::mutex mutex;
  bool initialised = false;
  QString path;
  std::deque<std::string> kept;  // finished lines waiting for initTracking
};

TrackingState& state() {
  static auto* shared = new TrackingState();
  return *shared;
}

std::string eventLine(const std::string& name, const std::string& paramsJson) {
  nlohmann::json params = paramsJson.empty() ? nlohmann::json::object() : platform::parseOutsideJson(paramsJson);
  if (params.is_discarded()) params = paramsJson;
  const nlohmann::json line = {
      {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
      {"name", name},
      {"params", std::move(params)}};
  return settings::document::toText(line) + "\n";
}

bool appendLocked(const QString& path, const std::string& lines) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    LUMO_ERROR("cannot open the tracking file: %s", file.errorString().toUtf8().constData());
    return false;
  }
  // One write per call keeps concurrent writers of other processes from interleaving inside a line.
  const qint64 size = static_cast<qint64>(lines.size());
  if (file.write(lines.data(), size) != size) {
    LUMO_ERROR("cannot write the tracking file: %s", file.errorString().toUtf8().constData());
    return false;
  }
  return true;
}

}  // namespace

bool initTracking(const TrackingContext& context) {
  TrackingState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.initialised) return false;
  if (context.directory.empty()) {
    LUMO_ERROR("no tracking folder given");
    return false;
  }
  const QString directory = QString::fromStdString(context.directory);
  QDir().mkpath(directory);
  s.path = directory + "/" + QString::fromUtf8(kEventsFileName);
  s.initialised = true;
  LUMO_INFO("tracking started");
  std::string kept;
  for (const std::string& line : s.kept) kept += line;
  s.kept.clear();
  if (!kept.empty()) appendLocked(s.path, kept);
  return true;
}

bool postTrackingEvent(const std::string& name, const std::string& paramsJson) {
  if (name.empty()) return false;
  std::string line;
  try {
    line = eventLine(name, paramsJson);
  } catch (...) {
    return false;
  }
  TrackingState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.initialised) {
    if (s.kept.size() >= kMaxKeptEvents) s.kept.pop_front();
    s.kept.push_back(std::move(line));
    return true;
  }
  return appendLocked(s.path, line);
}

std::string trackingEventsPath() {
  TrackingState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.initialised ? s.path.toStdString() : std::string();
}

void resetTrackingForTests() {
  TrackingState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.initialised = false;
  s.path.clear();
  s.kept.clear();
}

void SettingsTracking::postEvent(const std::string& name, const std::string& paramsJson) {
  postTrackingEvent(name, paramsJson);
}

}  // namespace tracking
