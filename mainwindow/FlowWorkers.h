#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The driver flow's worker threads: each piece of work runs on a thread of its
// own and its result reaches the receiver on the receiver's thread. The
// receiver owns the set, whose destruction waits for every thread (set the
// work's cancel flags first), so a result is always posted to a live receiver;
// one still queued when the receiver goes is dropped by Qt.
class FlowWorkers {
 public:
  FlowWorkers() = default;
  FlowWorkers(const FlowWorkers&) = delete;
  FlowWorkers& operator=(const FlowWorkers&) = delete;
  ~FlowWorkers() { waitAll(); }

  template <typename Result>
  void run(QObject* receiver, std::function<Result()> work, std::function<void(Result)> done) {
    reapFinished();
    std::unique_ptr<QThread> thread(QThread::create([receiver, work = std::move(work), done = std::move(done)]() mutable {
      Result result = work();
      QMetaObject::invokeMethod(
          receiver, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
          Qt::QueuedConnection);
    }));
    thread->start();
    threads_.push_back(std::move(thread));
  }

  void waitAll() {
    for (auto& thread : threads_) thread->wait();
    threads_.clear();
  }

 private:
  void reapFinished() {
    std::erase_if(threads_, [](const std::unique_ptr<QThread>& thread) { return thread->isFinished(); });
  }

  std::vector<std::unique_ptr<QThread>> threads_;
};
