#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>

#include "detectors/DetectorType.h"

class DetectorBase;
class DetectorContext;

// Runs a chain of detectors one after the other: the priority list (checks
// that lead to a user action) until one of them fails, then the whole main
// list (checks that write the engine's configuration).
class DetectorManager : public QObject {
  Q_OBJECT

 public:
  struct DetectResultItem {
    DetectorType type = NoneCheck;
    bool success = false;
  };
  using ResultItems = QList<std::shared_ptr<DetectResultItem>>;

  // Makes the detector of one type for a chain in `mode`, or null when this
  // build has no such detector. Tests replace it to run a chain of their own.
  using Factory = std::function<DetectorBase*(DetectorManager& manager, DetectorType type, int mode)>;

  DetectorManager(QObject* parent, std::shared_ptr<DetectorContext> context);
  // Drops queued checks and waits at most 3000 ms for a running one; one
  // that runs longer is left to finish on its own, with what it uses.
  ~DetectorManager() override;

  void CheckAll();
  void CheckAfterNvSetting();
  void CheckAfterUpgradeDriver(const QString& vendorId, const QString& deviceId);
  void CheckGraphicsDriverUpdate(int vendorType);
  void CheckQtRender();
  void CheckAllSimulate();

  int getMode() const { return mode_; }
  DetectorBase* getDetector(DetectorType type) const;
  QList<DetectorBase*> getAllDetectors() const;
  bool isPriorityListPassed() const;
  bool isMainListPassed() const;
  ResultItems getResultItems() const;

  DetectorType currentPriorityType() const { return curPriorityType_; }
  QString vendorId() const { return vendorId_; }
  QString deviceId() const { return deviceId_; }
  bool needLimitDriverDate() const { return needLimitDriverDate_; }
  DetectorContext& context() const { return *context_; }
  QThreadPool* threadPool() { return threadPool_; }

  void setFactory(Factory factory) { factory_ = std::move(factory); }
  // The detectors this build makes for each type.
  static DetectorBase* makeDetector(DetectorManager& manager, DetectorType type, int mode);

 Q_SIGNALS:
  void finished();
  void started();
  void checkAfterUpgradeDriverFinished();

 public Q_SLOTS:
  void onItemCheckFinished(int type, bool success);

 private:
  void setUpChain();
  void addDetector(QList<DetectorBase*>& list, DetectorType type);
  void queryUpdateGpu();
  // Both lists, with the GPU of the update check and the date limit.
  void startFullChain(int mode, bool includeNvSetting);
  void CheckNext();
  void run(DetectorBase* detector);

  QList<DetectorBase*> priorityList_;
  QList<DetectorBase*> mainList_;
  // Not a child: a child pool would wait for its threads without a bound when deleted.
  QThreadPool* threadPool_;
  DetectorBase* running_ = nullptr;  // the check started last, until it reports
  int mode_ = 1;
  QString vendorId_;
  QString deviceId_;
  bool needLimitDriverDate_ = false;
  DetectorType curPriorityType_ = NoneCheck;
  bool usePriority_ = true;
  bool includeNvSetting_ = true;
  std::shared_ptr<DetectorContext> context_;
  Factory factory_;
};
