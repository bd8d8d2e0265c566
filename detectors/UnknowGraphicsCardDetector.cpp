#include "detectors/UnknowGraphicsCardDetector.h"

#include "detectors/DetectorContext.h"
#include "detectors/ForcedFailure.h"

UnknowGraphicsCardDetector::UnknowGraphicsCardDetector(QObject* parent, QThreadPool* threadPool, int mode,
                                                       DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::UnknownCard, mode, false, context) {}

bool UnknowGraphicsCardDetector::needCheck() {
  return context().switchOn(DetectorContext::Switch::CheckUnknownDevice);
}

// Only looks at the card list; the simulate flag changes nothing.
int UnknowGraphicsCardDetector::doCheck(bool) {
  if (context().isForcedFailure(QString::fromLatin1(forced_failure::kUnknowGraphicsCard))) {
    setValue(0);
    return 0;
  }
  const bool unknown = context().hasUnknownGraphicsCard();
  setValue(unknown ? 1 : 0);
  return unknown ? 0 : 1;
}

int UnknowGraphicsCardDetector::applyDefault(bool) { return 1; }

nlohmann::json UnknowGraphicsCardDetector::sysEnvJson() { return environmentJson(false); }

nlohmann::json UnknowGraphicsCardDetector::settingsJson() { return {{"checkUnknowDeviceSwitch", needCheck() ? 1 : 0}}; }

nlohmann::json UnknowGraphicsCardDetector::resultJson() { return {{"useUnknownCard", value()}}; }
