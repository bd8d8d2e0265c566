#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>

class EventTraceBaseTask;
class QNetworkAccessManager;
class QNetworkReply;

// Process-wide telemetry queue. Events are posted in order, at most 20 per
// request, one request in flight at a time; a batch whose request fails is
// dropped, never retried. The queue lives on the application's thread: other
// threads hand events over through the event loop.
class EventTraceManager : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxEventsPerRequest = 20;

  static EventTraceManager* instance();

  // immediate: append and send now (callers on the application's thread);
  // otherwise both steps are queued to the event loop.
  void addTask(std::shared_ptr<EventTraceBaseTask> task, bool immediate);
  // No event waiting, none on its way to the queue and no request in flight.
  bool isIdle() const;

  bool openET() const { return openET_; }
  // How long a request may go without progress before it counts as failed.
  void setTransferTimeout(std::chrono::milliseconds timeout) { transferTimeout_ = timeout; }

 Q_SIGNALS:
  // Idle again after a reply.
  void noTask();

 public Q_SLOTS:
  void onDidChanged();
  void onAboutToQuit();

 private:
  EventTraceManager();

  void append(std::shared_ptr<EventTraceBaseTask> task);
  void trySend();
  void onReplyFinished(QNetworkReply* reply);
  QNetworkReply* post(const std::string& url, const std::string& body);

  QNetworkAccessManager* network_ = nullptr;  // created on first send, on this object's thread
  QNetworkReply* inFlight_ = nullptr;
  std::deque<std::shared_ptr<EventTraceBaseTask>> queue_;
  // Events handed over through the event loop and not yet queued: reported
  // before a quit, they keep it waiting as queued ones do.
  std::atomic<int> handingOver_{0};
  bool openET_ = false;
  std::chrono::milliseconds transferTimeout_{10000};
};
