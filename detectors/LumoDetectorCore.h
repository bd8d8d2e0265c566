#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "deviceinfo/GraphicsDeviceInfo.h"

class DetectorContext;
class DetectorManager;
class IDetectorWindow;
struct EventGpuDescription;

// The process-wide coordinator: owns the check sequencer and the context its
// detectors work with, answers questions about the command line and the GPUs
// to check, starts the host application, forwards telemetry and orchestrates
// quitting.
class LumoDetectorCore : public QObject {
  Q_OBJECT

 public:
  // Created on first use, never destroyed.
  static LumoDetectorCore* instance();

  DetectorManager* getDetectorManager() const { return manager_; }
  DetectorContext& context() const { return *context_; }
  // The window of the window mode; null clears it.
  template <class Window>
  void setMainWindow(Window* window) {
    mainWindowObject_ = window;
    mainWindow_ = window;
  }

  // Command-line questions: exact, case-sensitive, anywhere in the list.
  bool isByUser() const;
  bool isDetectQtRender() const;
  bool isUpgradeDisplayDrive() const;
  bool isResetGraphicsDevice() const;
  // The value after the flag when the list is exactly (program, flag, value); else empty.
  QString getCheckDisplayDriveArg() const;
  QString getUpgradeDisplayDriveArg() const;
  // "NVIDIA" 1, "AMD" 2, "INTEL" 4 ignoring case; anything else 0.
  static int vendorTypeFromName(const QString& name);

  // The GPU the engine renders on, asked once per process (lower-case hex IDs; empty when unknown).
  bool getLumoRenderGpuInfo(std::string& vendorId, std::string& deviceId);
  // The GPU whose driver the update check looks at: the render GPU, the
  // discrete card, the integrated card, the first whose driver needs an
  // update. Outputs unchanged when none does.
  void getNeedUpdateDriverGpuInfo(std::string& vendorId, std::string& deviceId);
  // The rule that tells whether a card's driver needs an update; none: no card does.
  using DriverUpdateRule = std::function<bool(const std::string& vendorId, const std::string& deviceId)>;
  void setDriverUpdateRule(DriverUpdateRule rule);
  bool driverNeedsUpdate(const std::string& vendorId, const std::string& deviceId);
  // The card the driver check and the reports are about.
  GraphicsDeviceInfo getDriverCheckGpuInfo() const;

  QString GetDriverOriginDownloadPage(const QString& vendorKey, const QString& defaultUrl,
                                      const QString& urlTemplate) const;
  // Starts the host application detached with "/launch=detector"; a failed start is logged only.
  void launchHost();
  // The host application was started by other means (after a reset); the quit path leaves it be.
  void noteHostStarted() { hostStarted_ = true; }
  bool hostStarted() const { return hostStarted_; }
  // Turns the host's hardware encode, decode and render off in one write of
  // its settings file, on disk before this returns; false when it failed.
  bool disableHardwareAcceleration();
  // NVIDIA driver settings: puts anisotropic filtering, FXAA and the G-Sync
  // application mode back to their normal values (nothing without NVAPI).
  void optiNvSetting();
  // The host's profile on the integrated GPU of a hybrid notebook, and back
  // to the driver's choice; the daemon's exit code.
  int optiNvShimRenderMode();
  int setNvShimRenderModeDefault();
  QString getSuccessText() const;
  void recordLastCheckedVersion();
  void setWindowContentHeight(int height);
  void setCloseButtonEnabled(bool enabled);
  // Raises aboutQuit once, however often it is asked.
  void requestQuit();
  bool quitRequested() const { return quitting_; }
  void quit();
  // quit() once the telemetry queue has drained, or after timeoutMs at the latest.
  void quitAfterTelemetry(int timeoutMs = 5000);

  // Telemetry reports, with the GPU of the driver check where they carry one.
  void reportLaunch();
  void reportBtnClick(const QString& pageName, const QString& buttonName);
  void reportPageExposure(const QString& pageName);
  void reportTipWndResult(const QString& stage, bool accept);
  void reportSimulateResult(bool needRecheck, const QString& detectName, bool needCheck, bool needReset,
                            const std::string& oldEnv, const std::string& newEnv);

 Q_SIGNALS:
  void aboutQuit();

 private:
  LumoDetectorCore();
  bool hasArgument(const char* flag) const;
  QString argumentAfter(const char* flag) const;
  EventGpuDescription driverCheckGpu() const;

  std::shared_ptr<DetectorContext> context_;
  DetectorManager* manager_ = nullptr;
  std::atomic<bool> quitting_{false};
  bool hostStarted_ = false;  // UI thread
  QPointer<QObject> mainWindowObject_;
  IDetectorWindow* mainWindow_ = nullptr;  // valid while mainWindowObject_ is
  std::mutex renderGpuLock_;
  std::string renderVendorId_;
  std::string renderDeviceId_;
  std::string renderAdapterName_;
  std::atomic<bool> renderGpuKnown_{false};
  std::mutex ruleLock_;
  std::atomic<bool> ruleMissingLogged_{false};
  DriverUpdateRule driverUpdateRule_;
};
