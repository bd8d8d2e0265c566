#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class DownloadAndInstallDriverWidget;
class ResetGraphicsDevice;
class DetectorConfig;
class DetectorNvSettingErrorWidget;
class DetectorUpdateDriverErrorWidget;
class LumoDetectorErrorWidget;
class LumoDetectorLoadingWidget;
class LumoDetectorSuccessWidget;
class QStackedLayout;
class QStackedWidget;
class QVBoxLayout;

// The detector window's content: the page stack (loading, result with its
// action bar, install, reset) and the flow between the pages. Its first show
// brings up the remote configuration and starts the checks.
class LumoDetectorClientWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LumoDetectorClientWidget(QWidget* parent = nullptr);

  void setVisible(bool visible) override;
  // Whether the window may close now; asks the user where work would be cut short.
  bool allowClose();
  // Starts the checks of this start's mode.
  void checkInternal(bool hasRemoteSwitches);

  // The page shown, as telemetry names it.
  const QString& pageName() const { return pageName_; }
  bool isFinished() const { return finished_; }
  QStackedWidget* pages() const { return stack_; }
  QWidget* loadingPage() const { return loadingPage_; }
  QWidget* resultPage() const { return resultPage_; }
  QWidget* installPage() const { return installPage_; }
  QWidget* resetPage() const { return resetPage_; }
  QWidget* resultWidget() const { return resultWidget_; }
  QWidget* currentActionBar() const;
  LumoDetectorLoadingWidget* loadingWidget() const { return loading_; }

 public Q_SLOTS:
  // The quit path, after the window was hidden.
  void onCloseBtnClicked();
  void onDetectorManagerCheckFinished();
  void onUpdateSetting(bool success);
  void onDownloadAndInstallDriver();

 Q_SIGNALS:
  void sizeUpdate();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private Q_SLOTS:
  void onCheckStarted();

 private:
  void buildOnFirstShow();
  void buildPages();
  void reportDriverConfigLimit();
  void removeResultWidget();
  // The result page with `widget` above `bar`, exposed under `pageName`.
  void showResult(QWidget* widget, QWidget* bar, const char* pageName);
  void showSuccessPage();
  void showNoDriverForUpgradePage();
  // False: the failed type has no page.
  bool showFailurePage(int failedType);
  void setContentHeight(int height);
  void pagesChanged();
  // A question with "Confirm" and "Cancel" (true when confirmed), or without
  // Cancel a notice with "Confirm" alone (always false).
  bool ask(const char* textKey, bool withCancel);

  bool initialised_ = false;
  bool finished_ = false;
  bool asking_ = false;  // a question or notice box is up
  QString pageName_;
  DetectorConfig* config_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  LumoDetectorLoadingWidget* loading_ = nullptr;
  QWidget* resultPage_ = nullptr;
  QVBoxLayout* resultHostLayout_ = nullptr;
  QWidget* actionBarHost_ = nullptr;
  QStackedLayout* actionBars_ = nullptr;
  LumoDetectorSuccessWidget* successBar_ = nullptr;
  LumoDetectorErrorWidget* errorBar_ = nullptr;
  DetectorUpdateDriverErrorWidget* updateDriverBar_ = nullptr;
  DetectorNvSettingErrorWidget* nvSettingBar_ = nullptr;
  QWidget* installPage_ = nullptr;
  QWidget* resetPage_ = nullptr;
  QPointer<DownloadAndInstallDriverWidget> installWidget_;
  QPointer<ResetGraphicsDevice> resetWidget_;
  QPointer<QWidget> resultWidget_;
};
