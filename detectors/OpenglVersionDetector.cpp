#include "detectors/OpenglVersionDetector.h"

#include <QFileInfo>
#include <chrono>

#include "detectors/ConfigFiles.h"
#include "detectors/DetectorContext.h"
#include "detectors/LumoEngine.h"
#include "platform/EngineApi.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "system_wrappers/TraceLog.h"

namespace {

// What GetLastError says after a GetProcAddress that found nothing.
constexpr int kErrorProcNotFound = 127;

// The engine's answer in this check's own log lines; false when it gave no level.
bool logEngineFailure(const lumo_engine::Status& status) {
  using lumo_engine::Outcome;
  switch (status.outcome) {
    case Outcome::Ok:
      return false;
    case Outcome::LibraryMissing:
      LUMO_ERROR("load dll fail err:%d", static_cast<int>(status.systemError));
      return true;
    case Outcome::EntryMissing:
      LUMO_ERROR("get func fail err:%d", kErrorProcNotFound);
      return true;
    case Outcome::NullObject:
    case Outcome::Failed:
      break;
  }
  if (status.what == platform::engine::kGetLumoCreateHelper) {
    LUMO_ERROR("create lumo_helper error");
  } else if (status.what == "createEditor") {
    LUMO_ERROR("create lumo editor error");
  } else {
    LUMO_ERROR("%s gave no answer", status.what.c_str());
  }
  return true;
}

}  // namespace

OpenglVersionDetector::OpenglVersionDetector(QObject* parent, QThreadPool* threadPool, int mode,
                                             DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::OpenglVersionCheck, mode, false, context) {}

bool OpenglVersionDetector::needCheck() { return context().switchOn(DetectorContext::Switch::OpenglVersionCheck); }

int OpenglVersionDetector::doCheck(bool simulate) {
  const auto start = std::chrono::steady_clock::now();
  const QString executable = QString::fromStdString(context().platform().system().executablePath());
  const QString path =
      QFileInfo(executable).absolutePath() + QStringLiteral("/") + QString::fromLatin1(platform::engine::kLibraryName);
  LUMO_INFO("dll path:%s", path.toUtf8().constData());

  const lumo_engine::OpenGlLevel level = lumo_engine::checkOpenGlLevel(context().platform());
  if (!logEngineFailure(level.status)) {
    openglVersion_ = level.supportsOpenGL33 ? QStringLiteral("3.3") : QStringLiteral("2.0");
    LUMO_INFO("opengl_version:%s", openglVersion_.toUtf8().constData());
    if (!simulate) context().writeConfig(config_files::kOpenglVersion, openglVersion_);
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  LUMO_INFO("duration:%d", static_cast<int>(elapsed.count()));
  return true;
}

int OpenglVersionDetector::applyDefault(bool simulate) {
  openglVersion_.clear();
  if (!simulate) context().writeConfig(config_files::kOpenglVersion, QString());
  return true;
}

nlohmann::json OpenglVersionDetector::sysEnvJson() { return environmentJson(true); }

nlohmann::json OpenglVersionDetector::settingsJson() {
  return {{"checkOpenglVersionSwitch", context().switchOn(DetectorContext::Switch::OpenglVersionCheck) ? 1 : 0}};
}

nlohmann::json OpenglVersionDetector::resultJson() { return {{"opengl_version", openglVersion_.toStdString()}}; }
