#include "telemetry/EventTraceManager.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>
#include <QVariant>
#include <vector>

#include "detectors/ConfigFiles.h"
#include "detectors/IniSettings.h"
#include "platform/LumoConfig.h"
#include "settings/SingleSendBody.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/EventTraceBaseTask.h"
#include "telemetry/EventTraceDocument.h"

namespace {
// Marks the copy of a batch sent to the second endpoint: its end never moves the queue.
constexpr char kSecondEndpoint[] = "lumo_second_endpoint";
}  // namespace

EventTraceManager* EventTraceManager::instance() {
  static EventTraceManager* const manager = new EventTraceManager();
  return manager;
}

EventTraceManager::EventTraceManager() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // Whoever asks first, the queue belongs to the application's thread.
    if (thread() != app->thread()) moveToThread(app->thread());
    connect(app, &QCoreApplication::aboutToQuit, this, &EventTraceManager::onAboutToQuit);
  }
  IniSettings config(QString::fromUtf8(config_files::kBuriedPointLogCfg));
  if (config.contains(QStringLiteral("openET"))) openET_ = config.value(QStringLiteral("openET")).toBool();
  LUMO_INFO("telemetry manager created, openET:%d", openET_ ? 1 : 0);
}

void EventTraceManager::addTask(std::shared_ptr<EventTraceBaseTask> task, bool immediate) {
  if (!task) return;
  // A caller off the queue's thread must not touch the queue, whatever it asked for.
  if (immediate && QThread::currentThread() == thread()) {
    append(std::move(task));
    return;
  }
  // Counted from now, not from when the loop gets to it: a quit path that
  // looks in between must still find it pending.
  ++handingOver_;
  QMetaObject::invokeMethod(
      this,
      [this, task = std::move(task)]() mutable {
        --handingOver_;
        append(std::move(task));
      },
      Qt::QueuedConnection);
}

bool EventTraceManager::isIdle() const { return queue_.empty() && !inFlight_ && handingOver_ == 0; }

void EventTraceManager::onDidChanged() { trySend(); }

void EventTraceManager::onAboutToQuit() {
  // The reply may still arrive; it no longer counts as pending.
  inFlight_ = nullptr;
}

void EventTraceManager::append(std::shared_ptr<EventTraceBaseTask> task) {
  queue_.push_back(std::move(task));
  trySend();
}

QNetworkReply* EventTraceManager::post(const std::string& url, const std::string& body) {
  QNetworkRequest request{QUrl(QString::fromStdString(url))};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setTransferTimeout(static_cast<int>(transferTimeout_.count()));
  // A batch goes once: a connection reset after it went out drops it like any failure.
  return settings::sendOnce(*network_, request, "POST", QByteArray::fromStdString(body));
}

void EventTraceManager::trySend() {
  if (queue_.empty() || inFlight_) return;
  if (!network_) {
    network_ = new QNetworkAccessManager(this);
    // One connection for every reply, made once: per-reply connections would be
    // made and dropped on every batch.
    connect(network_, &QNetworkAccessManager::finished, this, &EventTraceManager::onReplyFinished);
  }

  std::vector<std::shared_ptr<EventTraceBaseTask>> batch;
  while (!queue_.empty() && batch.size() < static_cast<std::size_t>(kMaxEventsPerRequest)) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  const std::string document = event_trace_document::build(batch);

  QNetworkReply* reply = post(LumoConfig::host::BURIED_POINT_POST(), document);
  inFlight_ = reply;

  if (openET_) {
    QNetworkReply* copy = post(LumoConfig::host::BURIED_POINT_POST_ET(), document);
    copy->setProperty(kSecondEndpoint, true);
    LUMO_WARN("%s", document.c_str());
  }
}

void EventTraceManager::onReplyFinished(QNetworkReply* reply) {
  reply->deleteLater();
  if (reply->error() != QNetworkReply::NoError) {
    if (reply->property(kSecondEndpoint).toBool())
      LUMO_WARN("second telemetry endpoint failed: %s", reply->errorString().toUtf8().constData());
    else
      LUMO_WARN("telemetry batch dropped: %s", reply->errorString().toUtf8().constData());
  }
  // A reply forgotten at quit changes nothing: another request may be in flight by now.
  if (reply != inFlight_) return;
  inFlight_ = nullptr;
  trySend();
  if (isIdle()) Q_EMIT noTask();
}
