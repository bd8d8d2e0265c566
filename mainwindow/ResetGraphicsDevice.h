#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>

class QLabel;
class QThread;

// The graphics-device reset page: after a short wait the worker closes the host
// application, switches every display device off and on again, and the page
// shows the outcome. On success the host application starts again, at the
// user's own level, and the program ends.
class ResetGraphicsDevice : public QWidget {
  Q_OBJECT

 public:
  explicit ResetGraphicsDevice(QWidget* parent = nullptr);
  ~ResetGraphicsDevice() override;

  bool isFinished() const { return finished_; }
  // The window closes: a reset not yet begun is dropped and this answers false; one under
  // way runs to its end and this answers true: its outcome is reported and, on success, the
  // host started when resetFinished comes, and the caller waits for it before quitting.
  bool onWindowClosing();

 Q_SIGNALS:
  // The reset is over; `errCode` 0 is success.
  void resetFinished(std::int32_t errCode);

 private:
  void onResetResult(std::int32_t errCode);
  // The host application's start after a reset, never elevated; false when it did not start.
  static bool startHostUnelevated();

  bool finished_ = false;
  bool closing_ = false;
  QLabel* title_;
  QLabel* body_;
  std::shared_ptr<std::atomic<bool>> stop_;
  // Decided once, by whichever comes first: the worker beginning the reset (it then runs to
  // its end) or a close dropping it.
  std::shared_ptr<std::atomic<bool>> begun_;
  // Set by the worker when the reset is over, for the case its result is never shown.
  std::shared_ptr<std::atomic<std::int32_t>> result_;
  QThread* worker_ = nullptr;
};
