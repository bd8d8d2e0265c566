#include "detectors/DetectorManager.h"

#include "deviceinfo/GraphicsDeviceInfo.h"
#include "detectors/CheckCbrEncodeDetector.h"
#include "detectors/DetectorBase.h"
#include "detectors/DetectorContext.h"
#include "detectors/DetectorTexts.h"
#include "detectors/GpuBugListDetector.h"
#include "detectors/GraphicsDriverDetector.h"
#include "detectors/GraphicsDriverUpdateDetector.h"
#include "detectors/IntelDiscreteCardDetector.h"
#include "detectors/LumoHwDetector.h"
#include "detectors/NvSettingDetector.h"
#include "detectors/NvidiaGSyncDetector.h"
#include "detectors/OpenglVersionDetector.h"
#include "detectors/Qt6RenderEnvDetector.h"
#include "detectors/UnknowGraphicsCardDetector.h"
#include "detectors/UseDescreteGraphicsCardDetector.h"
#include "system_wrappers/HandOver.h"
#include "system_wrappers/TraceLog.h"

#include <QRunnable>

namespace {

// One check on a pool thread. It holds the context, so a check that outlives the
// sequencer still has it. The pool hands it over under its own locks: the check
// takes it over before it reads anything the sequencer wrote.
class CheckTask : public QRunnable {
 public:
  CheckTask(DetectorBase* detector, std::shared_ptr<DetectorContext> context)
      : detector_(detector), context_(std::move(context)) {}
  void run() override {
    lumo::takeOver(this);
    detector_->checkInternal();
  }

 private:
  DetectorBase* detector_;
  std::shared_ptr<DetectorContext> context_;
};

// The lists in run order.
constexpr DetectorType kPriorityOrder[] = {IntelDiscreteCardCheck, NvSettingsCheck, UseDescreteGraphicsCard,
                                           UnknownCard, CheckGraphcisDriverUpdate};
constexpr DetectorType kMainOrder[] = {LumoCheckOpenHWDecode, LumoHwCheck,       Qt6RenderEnvironment,
                                       GpuBugListCheck,       NvidiaGSyncCheck,  OpenglVersionCheck,
                                       Check11GenIntelDescreate};

// Types that never make a result item and do not count for the main list's verdict.
bool excludedFromResults(int type) {
  switch (type) {
    case -1: case 5: case 6: case 7: case 8: case 9: case 12: case 13:
      return true;
    default:
      return false;
  }
}

}  // namespace

DetectorManager::DetectorManager(QObject* parent, std::shared_ptr<DetectorContext> context)
    : QObject(parent),
      threadPool_(new QThreadPool()),
      context_(std::move(context)),
      factory_(&DetectorManager::makeDetector) {}

DetectorManager::~DetectorManager() {
  threadPool_->clear();
  if (threadPool_->waitForDone(3000)) {
    delete threadPool_;
    return;
  }
  LUMO_ERROR("a check still runs after 3000 ms");
  // Its task holds the context; the detector and the pool stay until the process ends.
  if (running_) running_->setParent(nullptr);
}

DetectorBase* DetectorManager::makeDetector(DetectorManager& manager, DetectorType type, int mode) {
  QThreadPool* pool = manager.threadPool();
  DetectorContext& context = manager.context();
  switch (type) {
    case LumoCheckOpenHWDecode:
      return new GraphicsDriverDetector(&manager, pool, mode, context);
    case LumoHwCheck:
      return new LumoHwDetector(&manager, pool, mode, context);
    case Qt6RenderEnvironment:
      return new Qt6RenderEnvDetector(&manager, pool, mode, context);
    case OpenglVersionCheck:
      return new OpenglVersionDetector(&manager, pool, mode, context);
    case Check11GenIntelDescreate:
      return new CheckCbrEncodeDetector(&manager, pool, mode, context);
    case IntelDiscreteCardCheck:
      return new IntelDiscreteCardDetector(&manager, pool, mode, context);
    case NvSettingsCheck: {
      auto* detector = new NvSettingDetector(&manager, pool, mode, context);
      detector->setTitle(detector_texts::translate("pc_recommended_to_restart"));
      detector->setDesc(detector_texts::translate("pc_graphics_card_settings_not_support_details"));
      return detector;
    }
    case UseDescreteGraphicsCard:
      return new UseDescreteGraphicsCardDetector(&manager, pool, mode, context);
    case UnknownCard:
      return new UnknowGraphicsCardDetector(&manager, pool, mode, context);
    case NvidiaGSyncCheck:
      return new NvidiaGSyncDetector(&manager, pool, mode, context);
    case GpuBugListCheck:
      return new GpuBugListDetector(&manager, pool, mode, context);
    case CheckGraphcisDriverUpdate:
      return new GraphicsDriverUpdateDetector(&manager, pool, mode, context, manager.vendorId().toStdString(),
                                              manager.deviceId().toStdString(), manager.needLimitDriverDate());
    default:
      return nullptr;
  }
}

void DetectorManager::addDetector(QList<DetectorBase*>& list, DetectorType type) {
  DetectorBase* detector = factory_ ? factory_(*this, type, mode_) : nullptr;
  if (!detector) return;
  connect(detector, &DetectorBase::checkFinished, this, &DetectorManager::onItemCheckFinished);
  list.append(detector);
}

void DetectorManager::setUpChain() {
  curPriorityType_ = NoneCheck;
  usePriority_ = true;
  // Detectors of an earlier chain stay children of the manager; they have finished and never report again.
  priorityList_.clear();
  mainList_.clear();
  switch (mode_) {
    case DetectorBase::kModeDriverUpdate:
      addDetector(priorityList_, CheckGraphcisDriverUpdate);
      break;
    case DetectorBase::kModeQtRender:
      addDetector(mainList_, Qt6RenderEnvironment);
      break;
    default:
      for (DetectorType type : kPriorityOrder) {
        if (type == NvSettingsCheck && !includeNvSetting_) continue;
        addDetector(priorityList_, type);
      }
      for (DetectorType type : kMainOrder) addDetector(mainList_, type);
      break;
  }
}

void DetectorManager::queryUpdateGpu() {
  std::string vendor = vendorId_.toStdString();
  std::string device = deviceId_.toStdString();
  context_->needUpdateDriverGpu(vendor, device);
  vendorId_ = QString::fromStdString(vendor);
  deviceId_ = QString::fromStdString(device);
}

void DetectorManager::startFullChain(int mode, bool includeNvSetting) {
  includeNvSetting_ = includeNvSetting;
  mode_ = mode;
  queryUpdateGpu();
  needLimitDriverDate_ = true;
  setUpChain();
  Q_EMIT started();
  CheckNext();
}

void DetectorManager::CheckAll() {
  LUMO_INFO("checkall enter");
  startFullChain(DetectorBase::kModeFull, true);
}

void DetectorManager::CheckAfterNvSetting() {
  LUMO_INFO("CheckAfterNvSetting enter");
  startFullChain(DetectorBase::kModeFull, false);
}

void DetectorManager::CheckAfterUpgradeDriver(const QString& vendorId, const QString& deviceId) {
  LUMO_INFO("CheckAfterUpgradeDriver enter");
  mode_ = DetectorBase::kModeAfterUpgrade;
  vendorId_ = vendorId;
  deviceId_ = deviceId;
  needLimitDriverDate_ = true;
  setUpChain();
  CheckNext();
}

void DetectorManager::CheckGraphicsDriverUpdate(int vendorType) {
  mode_ = DetectorBase::kModeDriverUpdate;
  GraphicsDeviceInfo card;
  if (context_->deviceInfoByVendorType(vendorType, card)) {
    vendorId_ = QString::fromStdString(card.vendorId);
    deviceId_ = QString::fromStdString(card.deviceId);
  } else {
    // No card of that vendor: the update check then has nothing to look at.
    vendorId_.clear();
    deviceId_.clear();
  }
  needLimitDriverDate_ = false;
  setUpChain();
  Q_EMIT started();
  CheckNext();
}

void DetectorManager::CheckQtRender() {
  LUMO_INFO("CheckQtRender enter");
  mode_ = DetectorBase::kModeQtRender;
  setUpChain();
  Q_EMIT started();
  CheckNext();
}

void DetectorManager::CheckAllSimulate() {
  LUMO_INFO("CheckAllSimulate enter");
  startFullChain(DetectorBase::kModeSimulate, true);
}

void DetectorManager::CheckNext() {
  if (usePriority_) {
    for (DetectorBase* detector : priorityList_) {
      if (detector->isFinished()) continue;
      curPriorityType_ = detector->type();
      LUMO_INFO("cur_detector type:%d", static_cast<int>(detector->type()));
      run(detector);
      return;
    }
  }
  for (DetectorBase* detector : mainList_) {
    if (detector->isFinished()) continue;
    LUMO_INFO("cur_detector type:%d", static_cast<int>(detector->type()));
    run(detector);
    return;
  }
  LUMO_INFO("finish");
  if (mode_ == DetectorBase::kModeAfterUpgrade)
    Q_EMIT checkAfterUpgradeDriverFinished();
  else
    Q_EMIT finished();
}

void DetectorManager::run(DetectorBase* detector) {
  running_ = detector;
  if (detector->runInline()) {
    detector->checkInternal();
    return;
  }
  auto* task = new CheckTask(detector, context_);
  lumo::handOver(task);
  threadPool_->start(task);
}

void DetectorManager::onItemCheckFinished(int type, bool success) {
  if (auto* finished = qobject_cast<DetectorBase*>(sender())) lumo::takeOver(finished);
  LUMO_INFO("type:%d success:%d", type, success ? 1 : 0);
  running_ = nullptr;
  for (DetectorBase* detector : priorityList_) {
    if (detector->type() != type) continue;
    // A switched-off priority check never stops the priority list.
    usePriority_ = detector->needCheck() ? success : true;
    break;
  }
  CheckNext();
}

DetectorBase* DetectorManager::getDetector(DetectorType type) const {
  for (DetectorBase* detector : priorityList_)
    if (detector->type() == type) return detector;
  for (DetectorBase* detector : mainList_)
    if (detector->type() == type) return detector;
  return nullptr;
}

QList<DetectorBase*> DetectorManager::getAllDetectors() const { return priorityList_ + mainList_; }

bool DetectorManager::isPriorityListPassed() const {
  for (DetectorBase* detector : priorityList_)
    if (detector->needCheck() && detector->getResult() == 0) return false;
  return true;
}

bool DetectorManager::isMainListPassed() const {
  for (DetectorBase* detector : mainList_) {
    if (excludedFromResults(detector->type())) continue;
    if (detector->needCheck() && detector->getResult() == 0) return false;
  }
  return true;
}

DetectorManager::ResultItems DetectorManager::getResultItems() const {
  ResultItems items;
  for (DetectorBase* detector : mainList_) {
    if (excludedFromResults(detector->type()) || !detector->needCheck()) continue;
    auto item = std::make_shared<DetectResultItem>();
    item->type = detector->type();
    item->success = detector->getResult() != 0;
    items.append(std::move(item));
  }
  return items;
}
