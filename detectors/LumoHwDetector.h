#pragma once

#include <array>

#include "detectors/DetectorBase.h"

// Which hardware decoders and encoders the engine can use, probed through the
// host's daemon; writes the skip words of the engine's configuration.
class LumoHwDetector : public DetectorBase {
  Q_OBJECT

 public:
  LumoHwDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return true; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;

  int decoderFlags() const { return decoderFlags_; }
  int encoderFlags() const { return encoderFlags_; }

 private:
  int decoderFlags_ = 0;  // set bit: that decoder path is not usable
  int encoderFlags_ = 0;  // set bit: that encoder is not usable
};
