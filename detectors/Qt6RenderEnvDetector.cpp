#include "detectors/Qt6RenderEnvDetector.h"

#include <memory>

#include "detectors/ConfigFiles.h"
#include "detectors/DetectorContext.h"
#include "detectors/DetectorTexts.h"
#include "detectors/ForcedFailure.h"
#include "detectors/Qt6RenderProbes.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/CheckResultEvents.h"

namespace {

constexpr char kDxHwProbe[] = "-cmd_qt6render_dx_hw_support";
constexpr char kDxSwProbe[] = "-cmd_qt6render_dx_sw_support";
constexpr char kGlHwProbe[] = "-cmd_qt6render_gl_hw_support";
constexpr char kGlSwProbe[] = "-cmd_qt6render_gl_sw_support";

constexpr std::uint32_t kGlProbeWorks = 1;

// A report that is not a Windows one counts as Windows 10 or later, as everywhere in the program.
bool isWindows10OrLater(const platform::OsVersion& os) { return !os.isWindows || os.major >= 10; }

// Only the probes' own answers count. A crashed child arrives as 0xC0000005
// and an aborted one as 3; both are odd, so a bit test would take them for a
// working back-end (and 0xC0000005 for a shader failure as well).
// A legacy-only answer (2) is a working Direct3D back-end whose swap chain
// cannot use the flip model: it is accepted, with qt6Render_d3d_no_flip set.
bool direct3DWorks(std::uint32_t code) {
  return code == render_probe::kFlipDiscardWorks || code == render_probe::kLegacySwapChainOnly;
}

bool openGlWorks(std::uint32_t code) { return code == kGlProbeWorks; }

int asInt(bool flag) { return flag ? 1 : 0; }

}  // namespace

Qt6RenderEnvDetector::Qt6RenderEnvDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::Qt6RenderEnvironment, mode, false, context) {}

bool Qt6RenderEnvDetector::needCheck() { return context().switchOn(DetectorContext::Switch::CheckQt6RenderEnv); }

std::uint32_t Qt6RenderEnvDetector::runProbe(const char* flag, bool direct3D) {
  const std::uint32_t code = context().runSelfProbe(flag);
  const bool known =
      code == render_probe::kNoAdapterPassed || code == kGlProbeWorks ||
      (direct3D && (code == render_probe::kLegacySwapChainOnly || code == render_probe::kShaderCreationFailed));
  if (!known) LUMO_WARN("probe %s ended abnormally, exit code:0x%X", flag, static_cast<unsigned>(code));
  return code;
}

int Qt6RenderEnvDetector::doCheck(bool simulate) {
  int kind = None;
  std::uint32_t code = 0;
  bool tryOpenGlSoftware = true;
  if (isWindows10OrLater(context().osVersion())) {
    code = runProbe(kDxHwProbe, true);
    if (direct3DWorks(code)) {
      kind = D3dHardware;
      platform::debugOutput("[ov_detect]: qt6 support dx hw render!");
      tryOpenGlSoftware = false;
    } else {
      if (code == render_probe::kShaderCreationFailed) {
        // A Direct3D 10-class device: the engine's renderer has to fall back to Direct3D 9.
        if (!simulate) context().writeConfig(config_files::kRenderAngleDevice, QStringLiteral("dx9"));
        angleDevice_ = QStringLiteral("dx9");
      }
      code = runProbe(kDxSwProbe, true);
      if (direct3DWorks(code)) {
        kind = D3dSoftware;
        platform::debugOutput("[ov_detect]: qt6 support dx sw render!");
        tryOpenGlSoftware = false;
      }
    }
  } else {
    code = runProbe(kGlHwProbe, false);
    if (openGlWorks(code)) {
      kind = GlHardware;
      platform::debugOutput("[ov_detect]: qt6 support gl hw render!");
      tryOpenGlSoftware = false;
    }
  }
  if (tryOpenGlSoftware) {
    code = runProbe(kGlSwProbe, false);
    if (openGlWorks(code)) {
      kind = GlSoftware;
      platform::debugOutput("[ov_detect]: qt6 support gl sw render!");
    }
  }

  if (!context().isForcedFailure(QString::fromLatin1(forced_failure::kQt6Detect)) && kind != None) {
    handle_render_result(kind, code, simulate);
    return true;
  }
  setTitle(detector_texts::translate("pc_rendering_environment_exception_detected"));
  setDesc(detector_texts::translate("pc_clip_profession_edition_not_display"));
  return false;
}

void Qt6RenderEnvDetector::handle_render_result(int kind, std::uint32_t lastCode, bool simulate) {
  const bool hwEnable = kind == D3dHardware || kind == GlHardware;
  if (!simulate) {
    context().writeConfig(config_files::kHardwareRenderEnable, hwEnable);
    context().writeConfig(config_files::kHardwareRenderForbid, !hwEnable);
  }

  const QString engine =
      kind == D3dHardware || kind == D3dSoftware ? QStringLiteral("d3d11") : QStringLiteral("opengl");
  if (!simulate) context().writeConfig(config_files::kQt6RenderEngine, engine);

  // Only an accepted Direct3D answer can be 2; an accepted OpenGL answer is always 1.
  const bool noFlip = lastCode == render_probe::kLegacySwapChainOnly;
  if (!simulate) context().writeConfig(config_files::kQt6RenderD3dNoFlip, noFlip);

  // The switch reader logs "disble_qt_hw_switch" with the value it read.
  const bool disableSwitch = context().switchOn(DetectorContext::Switch::DisableQtHwOnDriverFail);
  bool finalEnable = hwEnable;
  // A simulated check must reach the same finding, so only the write depends on it.
  if (disableSwitch && context().isMainDriverOutdated()) {
    if (!simulate) context().writeConfig(config_files::kHardwareRenderEnable, false);
    finalEnable = false;
  }

  hwRender_ = hwEnable;
  renderEngine_ = engine;
  d3dNoFlip_ = noFlip;
  finalHwEnable_ = finalEnable;

  auto event = std::make_shared<Qt6RenderCheckResult>();
  event->fill(hwEnable, engine.toStdString(), noFlip, finalEnable);
  context().report(std::move(event));
}

int Qt6RenderEnvDetector::applyDefault(bool simulate) {
  hwRender_ = true;
  renderEngine_.clear();
  d3dNoFlip_ = true;
  finalHwEnable_ = true;
  angleDevice_ = QStringLiteral("auto");
  if (!simulate) {
    context().writeConfig(config_files::kHardwareRenderEnable, true);
    context().writeConfig(config_files::kHardwareRenderForbid, false);
    context().writeConfig(config_files::kQt6RenderEngine, QString());
    context().writeConfig(config_files::kQt6RenderD3dNoFlip, true);
    context().writeConfig(config_files::kRenderAngleDevice, angleDevice_);
  }
  return true;
}

nlohmann::json Qt6RenderEnvDetector::sysEnvJson() { return environmentJson(true); }

nlohmann::json Qt6RenderEnvDetector::settingsJson() {
  return {{"checkQt6RenderEnvSwitch", asInt(context().switchOn(DetectorContext::Switch::CheckQt6RenderEnv))}};
}

nlohmann::json Qt6RenderEnvDetector::resultJson() {
  return {{"hw_render", asInt(hwRender_)},
          {"qt6_render_engine", renderEngine_.toStdString()},
          {"qt6_render_d3d_noflip", asInt(d3dNoFlip_)},
          {"final_hw_enable", asInt(finalHwEnable_)},
          {"angle_device", angleDevice_.toStdString()}};
}
