#pragma once

#include <QObject>

class DetectorConfig;

// Drives the background mode: waits for the remote configuration, runs the
// one task named by the first argument and ends the event loop with its code.
class DetectorCoreApp : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDrainTimeoutMs = 5000;

  void start();
  void dispatch();
  void handleTask_CheckDisplayDrive();
  // Ends the event loop with `code`, from any thread.
  void exitApp(int code);

 public Q_SLOTS:
  void onUpdateSetting(bool success);
  void onDetectorManagerCheckFinished();

 private:
  bool firstArgumentIs(const char* flag) const;

  DetectorConfig* config = nullptr;
};
