#include "detectors/GraphicsDriverDetector.h"

#include "detectors/DetectorContext.h"
#include "detectors/DetectorTexts.h"
#include "detectors/ForcedFailure.h"
#include "detectors/LumoEngine.h"
#include "platform/EngineApi.h"
#include "platform/Hresult.h"
#include "platform/LumoConfig.h"
#include "system_wrappers/TraceLog.h"

namespace {

// The loader's own wording for a failed load, as the system words it.
QString loadErrorText(const QString& path, std::uint32_t systemError) {
  const platform::HResult hr = platform::hresultFromBits(0x80070000u | (systemError & 0xFFFFu));
  return QStringLiteral("Cannot load library %1: %2").arg(path, QString::fromStdString(platform::hresultMessage(hr)));
}

}  // namespace

GraphicsDriverDetector::GraphicsDriverDetector(QObject* parent, QThreadPool* threadPool, int mode,
                                               DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::LumoCheckOpenHWDecode, mode, false, context) {}

bool GraphicsDriverDetector::needCheck() { return context().switchOn(DetectorContext::Switch::CheckLumoDevice); }

// Nothing here writes a file, so the simulate flag changes nothing.
int GraphicsDriverDetector::doCheck(bool) {
  const QString path =
      LumoConfig::path::getAppDirPath() + QLatin1Char('/') + QLatin1String(platform::engine::kLibraryName);
  LUMO_INFO("dll path:%s", path.toUtf8().constData());

  const lumo_engine::HardwareDevices answer = lumo_engine::checkHardwareDevices(context().platform());
  switch (answer.status.outcome) {
    case lumo_engine::Outcome::LibraryMissing:
      setTitle(detector_texts::translate("pc_error_detection"));
      setDesc(detector_texts::translate("pc_kxvideoeditordll_failed_to_load"));
      LUMO_WARN("load ravudurizedez.dll fail with error msg: %s",
                loadErrorText(path, answer.status.systemError).toUtf8().constData());
      return 0;
    case lumo_engine::Outcome::EntryMissing:
      setTitle(detector_texts::translate("pc_error_detection"));
      setDesc(detector_texts::translate("pc_kxvideoeditordll_symbol_not_found"));
      return 0;
    case lumo_engine::Outcome::Ok:
      break;
    default:  // lumosdkInit answered below 0
      setTitle(detector_texts::translate("pc_error_detection"));
      setDesc(detector_texts::translate("pc_kxvideoeditordll_initialization_failed"));
      return 0;
  }

  const bool forced = context().isForcedFailure(QString::fromLatin1(forced_failure::kGraphicsDriver));
  if (lumo_engine::hardwareUnusable(answer.devices) || forced) {
    setTitle(detector_texts::translate("pc_problem_detected"));
    setDesc(detector_texts::translate("pc_there_is_a_problem_with_turning_on_the_hardware_acceleration"));
    return 0;
  }
  return 1;
}

int GraphicsDriverDetector::applyDefault(bool) { return 1; }

nlohmann::json GraphicsDriverDetector::sysEnvJson() { return environmentJson(true); }

nlohmann::json GraphicsDriverDetector::settingsJson() {
  return {{"checkLumoDectorSwitch", needCheck() ? 1 : 0}};
}

nlohmann::json GraphicsDriverDetector::resultJson() { return {{"checkLumoHwDevice", value()}}; }
