#pragma once

#include "detectors/DetectorBase.h"

// Whether the engine library loads, initialises and finds a usable hardware device.
class GraphicsDriverDetector : public DetectorBase {
  Q_OBJECT

 public:
  GraphicsDriverDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return false; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;
};
