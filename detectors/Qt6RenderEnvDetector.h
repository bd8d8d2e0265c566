#pragma once

#include <QString>
#include <cstdint>

#include "detectors/DetectorBase.h"

// The best Qt render back-end that really works here, found by starting this
// program in its render probe modes; writes the choice into the host's settings.
class Qt6RenderEnvDetector : public DetectorBase {
  Q_OBJECT

 public:
  // The detector's answer.
  enum RenderKind { None = 0, D3dHardware = 1, D3dSoftware = 2, GlHardware = 3, GlSoftware = 4 };

  Qt6RenderEnvDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return true; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;

  bool hwRender() const { return hwRender_; }
  QString renderEngine() const { return renderEngine_; }
  bool d3dNoFlip() const { return d3dNoFlip_; }
  bool finalHwEnable() const { return finalHwEnable_; }
  QString angleDevice() const { return angleDevice_; }

 private:
  // The probe's exit code; codes no probe answers (a crash, an abort) are logged.
  std::uint32_t runProbe(const char* flag, bool direct3D);
  void handle_render_result(int kind, std::uint32_t lastCode, bool simulate);

  bool hwRender_ = true;
  QString renderEngine_;
  bool d3dNoFlip_ = true;
  bool finalHwEnable_ = true;
  QString angleDevice_ = QStringLiteral("auto");
};
