#include "detectors/UseDescreteGraphicsCardDetector.h"

#include "detectors/DetectorContext.h"
#include "detectors/ForcedFailure.h"

UseDescreteGraphicsCardDetector::UseDescreteGraphicsCardDetector(QObject* parent, QThreadPool* threadPool, int mode,
                                                                 DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::UseDescreteGraphicsCard, mode, false, context) {}

int UseDescreteGraphicsCardDetector::doCheck(bool) {
  if (context().isForcedFailure(QString::fromLatin1(forced_failure::kUseDescreteGraphicsCard))) {
    setValue(0);
    return 0;
  }
  const bool discrete = context().useDiscreteGraphicsCard();
  setValue(discrete ? 1 : 0);
  return discrete ? 1 : 0;
}

int UseDescreteGraphicsCardDetector::applyDefault(bool) { return 1; }

nlohmann::json UseDescreteGraphicsCardDetector::sysEnvJson() { return environmentJson(false); }

nlohmann::json UseDescreteGraphicsCardDetector::settingsJson() {
  return {{"is_noteBook", context().isNotebook() ? 1 : 0},
          {"checkLinkCableSwitch", context().switchOn(DetectorContext::Switch::LinkCable) ? 1 : 0}};
}

nlohmann::json UseDescreteGraphicsCardDetector::resultJson() { return {{"useDiscreteCard", value()}}; }
