#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "detectors/DetectorType.h"

class DetectorContext;
class QThreadPool;

// One environment check. The sequencer calls checkInternal() on its pool;
// the detector reports the outcome with checkFinished. With the simulate
// flag a detector computes its finding but changes nothing on the machine.
class DetectorBase : public QObject {
  Q_OBJECT

 public:
  // Check modes of the sequencer.
  static constexpr int kModeFull = 1;
  static constexpr int kModeAfterUpgrade = 2;
  static constexpr int kModeDriverUpdate = 3;
  static constexpr int kModeQtRender = 4;
  static constexpr int kModeSimulate = 5;

  DetectorBase(QObject* parent, QThreadPool* threadPool, DetectorType type, int mode, bool runInline,
               DetectorContext& context);
  ~DetectorBase() override;

  // When the check may not run, must the configuration still be put into a defined state?
  virtual bool needReset() = 0;
  virtual int getResult();
  // May the check run (its switch)?
  virtual bool needCheck();
  virtual bool buildInfo();
  virtual int doCheck(bool simulate) = 0;
  // The action of a switched-off detector that needs a reset.
  virtual int applyDefault(bool simulate) = 0;
  virtual nlohmann::json sysEnvJson();
  virtual nlohmann::json settingsJson();
  virtual nlohmann::json resultJson();

  // The common procedure: pacing, the simulated comparison, the check or the
  // reset, the verification. Emits checkFinished exactly once.
  int checkInternal();
  // The record, built first when there is none yet.
  nlohmann::json getInfoJson();

  // Members of this detector's record in EnvDetect.json; null when the file,
  // the record or the member is missing or unreadable.
  nlohmann::json storedSysEnv();
  nlohmann::json storedSettings();
  nlohmann::json storedResult();

  bool verifyAfterCheck();

  DetectorType type() const { return type_; }
  const QString& name() const { return name_; }
  int mode() const { return mode_; }
  bool runInline() const { return runInline_; }
  bool isFinished() const { return finished_; }
  bool needRecheck() const { return needRecheck_; }
  int value() const { return value_; }
  QThreadPool* threadPool() const { return threadPool_; }

  // The page texts are set on the pool thread during the check; read them
  // after checkFinished (which is queued behind them), not from the change signals.
  QString title() const { return title_; }
  QString desc() const { return desc_; }
  QString btnText() const { return btnText_; }
  void setTitle(const QString& text);
  void setDesc(const QString& text);
  void setBtnText(const QString& text);

 Q_SIGNALS:
  void checkStart();
  void checkFinished(int type, bool success);
  void titleChanged(QString text);
  void descChanged(QString text);
  void btnTextChanged(QString text);

 protected:
  DetectorContext& context() const { return context_; }
  // {"graphics_card": [...], "os_version": ...} over the current card list.
  nlohmann::json environmentJson(bool withDriverVersions);
  void setValue(int value) { value_ = value; }
  void setResult(int result) { result_ = result; }
  // From a simulated doCheck: only a real check can settle what it found.
  void requestRecheck() { recheckRequested_ = true; }

 private:
  nlohmann::json storedMember(const char* member);
  int finish(int result);

  int result_ = 0;
  int value_ = 0;
  std::atomic<bool> finished_{false};
  QThreadPool* threadPool_;
  QString title_;
  QString desc_;
  QString btnText_;
  DetectorType type_;
  QString name_;
  int mode_;
  bool runInline_;
  nlohmann::json info_;
  int needRecheck_ = 0;
  bool recheckRequested_ = false;
  DetectorContext& context_;
};
