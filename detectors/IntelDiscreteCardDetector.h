#pragma once

#include <QString>
#include <map>
#include <mutex>

#include "detectors/DetectorBase.h"

// For every Intel card, whether Intel's media library sees it as integrated
// or discrete, asked in a child process (the library can fail hard on a
// broken driver) and recorded per card for the host. Gathered even when the
// switch is off; never fails.
class IntelDiscreteCardDetector : public DetectorBase {
  Q_OBJECT

 public:
  IntelDiscreteCardDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return true; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;

 private:
  std::mutex mutex_;  // the map is filled on the pool thread and read by the record
  std::map<QString, QString> cardTypes_;  // "8086_56a0" -> "discrete"
};
