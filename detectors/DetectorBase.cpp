#include "detectors/DetectorBase.h"

#include <QThread>

#include "detectors/DetectorContext.h"
#include "detectors/DetectorTexts.h"
#include "detectors/ResultFile.h"
#include "deviceinfo/UpdateDriver.h"
#include "system_wrappers/HandOver.h"
#include "system_wrappers/TraceLog.h"

DetectorBase::DetectorBase(QObject* parent, QThreadPool* threadPool, DetectorType type, int mode, bool runInline,
                           DetectorContext& context)
    : QObject(parent),
      threadPool_(threadPool),
      btnText_(detector_texts::translate("pc_test_again")),
      type_(type),
      name_(detectorTypeName(type)),
      mode_(mode),
      runInline_(runInline),
      context_(context) {}

DetectorBase::~DetectorBase() = default;

int DetectorBase::getResult() { return result_; }

bool DetectorBase::needCheck() { return false; }

bool DetectorBase::buildInfo() {
  nlohmann::json info = nlohmann::json::object();
  info["sys_env"] = sysEnvJson();
  info["settings"] = settingsJson();
  info["result"] = resultJson();
  info_ = std::move(info);
  return true;
}

nlohmann::json DetectorBase::sysEnvJson() { return nullptr; }
nlohmann::json DetectorBase::settingsJson() { return nullptr; }
nlohmann::json DetectorBase::resultJson() { return nullptr; }

int DetectorBase::finish(int result) {
  finished_ = true;
  lumo::handOver(this);
  Q_EMIT checkFinished(type_, result != 0);
  return result;
}

int DetectorBase::checkInternal() {
  LUMO_INFO("type:%d", static_cast<int>(type_));
  Q_EMIT checkStart();
  const auto pause = context_.pacing();
  if (pause.count() > 0) QThread::msleep(static_cast<unsigned long>(pause.count()));

  const bool simulate = mode_ == kModeSimulate;
  needRecheck_ = 0;
  recheckRequested_ = false;
  if (needCheck()) {
    if (mode_ == kModeSimulate && (sysEnvJson() != storedSysEnv() || settingsJson() != storedSettings())) {
      // The machine or the switches changed since the last full check: only a real check can tell.
      result_ = 0;
      needRecheck_ = 1;
      return finish(result_);
    }
    result_ = doCheck(simulate);
    if (recheckRequested_) {
      result_ = 0;
      needRecheck_ = 1;
      return finish(result_);
    }
  } else if (!needReset()) {
    return finish(result_);
  } else {
    result_ = applyDefault(simulate);
  }

  if (verifyAfterCheck()) return finish(result_);
  result_ = 0;
  needRecheck_ = 1;
  return finish(0);
}

bool DetectorBase::verifyAfterCheck() {
  switch (mode_) {
    case kModeFull:
    case kModeAfterUpgrade:
      buildInfo();
      return true;
    case kModeSimulate:
      return resultJson() == storedResult();
    default:
      return true;
  }
}

nlohmann::json DetectorBase::getInfoJson() {
  if (info_.is_null() || ((info_.is_object() || info_.is_array()) && info_.empty())) buildInfo();
  return info_;
}

nlohmann::json DetectorBase::storedMember(const char* member) {
  const nlohmann::json record = readStoredRecord(context_.storedRecordPath(), name_);
  if (!record.is_object()) return nullptr;
  const auto found = record.find(member);
  return found == record.end() ? nlohmann::json() : *found;
}

nlohmann::json DetectorBase::storedSysEnv() { return storedMember("sys_env"); }
nlohmann::json DetectorBase::storedSettings() { return storedMember("settings"); }
nlohmann::json DetectorBase::storedResult() { return storedMember("result"); }

nlohmann::json DetectorBase::environmentJson(bool withDriverVersions) {
  nlohmann::json cards = nlohmann::json::array();
  const std::shared_ptr<const GraphicsCardList> list = context_.cardList();
  for (const GraphicsCardRecord& card : list->cards) {
    nlohmann::json entry = nlohmann::json::object();
    entry["vendor_id"] = card.vendorId;
    entry["device_id"] = card.deviceId;
    if (withDriverVersions) {
      const GraphicsDriverRecord* driver = card.currentDriver();
      entry["driver_version"] = driver ? driver->driverVersion : std::string();
    }
    entry["enable"] = !card.isDisabled;
    cards.push_back(std::move(entry));
  }
  nlohmann::json env = nlohmann::json::object();
  env["graphics_card"] = std::move(cards);
  env["os_version"] = context_.osVersion().text;
  return env;
}

void DetectorBase::setTitle(const QString& text) {
  title_ = text;
  Q_EMIT titleChanged(text);
}

void DetectorBase::setDesc(const QString& text) {
  desc_ = text;
  Q_EMIT descChanged(text);
}

void DetectorBase::setBtnText(const QString& text) {
  btnText_ = text;
  Q_EMIT btnTextChanged(text);
}
