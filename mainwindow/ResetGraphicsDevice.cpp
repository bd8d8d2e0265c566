#include "mainwindow/ResetGraphicsDevice.h"

#include <QLabel>
#include <climits>
#include <QThread>
#include <QVBoxLayout>

#include "detectors/LumoDetectorCore.h"
#include "deviceinfo/UpdateDriver.h"
#include "i18n/Translate.h"
#include "mainwindow/DetectorResultStyles.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/ProcessList.h"
#include "platform/Processes.h"
#include "platform/SystemInfo.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/DriverPageEvents.h"
#include "telemetry/EventTraceManager.h"

namespace {

constexpr int kWaitBeforeMs = 5000;
constexpr int kWaitSliceMs = 100;
constexpr std::int32_t kNotOver = INT32_MIN;

QLabel* plainLabel(QWidget* parent, const char* style) {
  auto* label = new QLabel(parent);
  label->setStyleSheet(QString::fromLatin1(style));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

std::string hostProgram() {
  return LumoConfig::path::getAppDirPath().toStdString() + "/" +
         platform::executableFileName(LumoConfig::product::HOST_NAME);
}

// The host's processes go first: a device switched off under a running renderer can hang it.
void closeHost() {
  platform::IProcessList& processes = platform::current().processList();
  const platform::EndedProcesses ended =
      platform::endProcessesNamed(processes, platform::executableFileName(LumoConfig::product::HOST_NAME), 0);
  if (!ended.listed) LUMO_ERROR("CreateToolhelp32Snapshot error:%d", ended.systemError);
  for (const std::int64_t id : ended.ended) LUMO_INFO("terminate process pid:%lld", static_cast<long long>(id));
  for (const auto& failure : ended.failed)
    LUMO_ERROR("TerminateProcess pid:%lld error:%d", static_cast<long long>(failure.id), failure.systemError);
}

}  // namespace

ResetGraphicsDevice::ResetGraphicsDevice(QWidget* parent)
    : QWidget(parent),
      title_(plainLabel(this, result_styles::kTitle)),
      body_(plainLabel(this, result_styles::kText)),
      stop_(std::make_shared<std::atomic<bool>>(false)),
      begun_(std::make_shared<std::atomic<bool>>(false)),
      result_(std::make_shared<std::atomic<std::int32_t>>(kNotOver)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  title_->setText(i18n::translate("pc_reset_graphic_card"));
  body_->setText(i18n::translate("pc_resetting_graphic_card_driver"));
  layout->addWidget(title_);
  layout->addWidget(body_);
  layout->addStretch();

  worker_ = QThread::create([this, stop = stop_, begun = begun_, result = result_] {
    for (int waited = 0; waited < kWaitBeforeMs; waited += kWaitSliceMs) {
      if (stop->load()) return;
      QThread::msleep(kWaitSliceMs);
    }
    // Begun, or stopped: decided under one exchange, so a close sees one or the other.
    bool expected = false;
    if (stop->load() || !begun->compare_exchange_strong(expected, true)) return;
    closeHost();
    // Once begun the reset runs to its end: stopping between the off and the on would leave a device off.
    const std::int32_t errCode = UpdateDriver::instance().ResetGraphicsDevice();
    result->store(errCode);
    QMetaObject::invokeMethod(this, [this, errCode] { onResetResult(errCode); }, Qt::QueuedConnection);
  });
  worker_->setParent(this);
  worker_->start(QThread::InheritPriority);
}

ResetGraphicsDevice::~ResetGraphicsDevice() {
  stop_->store(true);
  worker_->wait();
  // A reset whose result never reached the page (the process quit first): the host comes back all the same.
  if (!finished_ && result_->load() == 0 && startHostUnelevated()) LumoDetectorCore::instance()->noteHostStarted();
}

bool ResetGraphicsDevice::onWindowClosing() {
  closing_ = true;
  stop_->store(true);
  if (finished_) return false;
  // Claims the start if the worker has not: then it never begins.
  bool expected = false;
  return !begun_->compare_exchange_strong(expected, true);
}

void ResetGraphicsDevice::onResetResult(std::int32_t errCode) {
  finished_ = true;
  const bool success = errCode == 0;
  if (!success) LUMO_ERROR("reset graphics device fail err_code:%d", errCode);
  body_->setText(success ? i18n::translate("pc_restarting_zendra...") : i18n::translate("pc_restart_failed").arg(errCode));
  auto event = std::make_shared<ResetGraphicsDeviceProcessResult>();
  event->fill(success, errCode);
  EventTraceManager* telemetry = EventTraceManager::instance();
  telemetry->addTask(std::move(event), QThread::currentThread() == telemetry->thread());
  title_->setText(i18n::translate(success ? "pc_graphic_card_reset_succeeded" : "pc_graphic_card_reset_failed"));
  Q_EMIT resetFinished(errCode);
  if (!success) return;
  // The one start of the host after a reset: the quit path does not start it again.
  LumoDetectorCore* core = LumoDetectorCore::instance();
  if (startHostUnelevated()) core->noteHostStarted();
  if (!closing_) core->requestQuit();  // a closing window is already on its way out
}

bool ResetGraphicsDevice::startHostUnelevated() {
  const std::string program = hostProgram();
  platform::debugOutput(("[ov_detect]: start host unelevated " + program).c_str());
  platform::StartResult started = platform::current().processes().startUnelevated(program, {});
  if (!started.process) {
    LUMO_ERROR("start %s fail, error:%d", program.c_str(), started.systemError);
    return false;
  }
  LUMO_INFO("start %s success", program.c_str());
  return true;
}
