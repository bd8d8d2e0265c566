#pragma once

#include <QString>

#include "detectors/DetectorBase.h"

// Which OpenGL level the engine can use; recorded as "opengl_version". Never fails.
class OpenglVersionDetector : public DetectorBase {
  Q_OBJECT

 public:
  OpenglVersionDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return true; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;

  QString openglVersion() const { return openglVersion_; }

 private:
  QString openglVersion_;  // "3.3" or "2.0" after a check
};
