#pragma once

#include <QIcon>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;
class LumoTitleBarButton;

// The 36-pixel title bar of a frameless window: icon, title and its own
// buttons. It follows its top-level window's state to show the maximise or
// the restore icon.
class LumoTitleBar : public QWidget {
  Q_OBJECT

 public:
  // Button flags. The close button is always there.
  enum ButtonFlag {
    CloseButton = 0x1,
    MinimizeButton = 0x2,
    MaximizeButton = 0x4,
  };

  explicit LumoTitleBar(int flags, QWidget* parent = nullptr);

  int flags() const { return flags_; }
  bool hasMaximizeButton() const { return (flags_ & MaximizeButton) != 0; }

  void setIcon(const QIcon& icon, const QSize& size);
  QIcon icon() const { return icon_; }
  QSize iconSize() const { return iconSize_; }
  void setTitle(const QString& text);
  QString title() const { return title_; }

  // Null when the flags leave the button out.
  LumoTitleBarButton* minimizeButton() const { return minimizeButton_; }
  LumoTitleBarButton* maximizeButton() const { return maximizeButton_; }
  LumoTitleBarButton* closeButton() const { return closeButton_; }
  QLabel* iconLabel() const { return iconLabel_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QIcon maximizeIcon() const { return maximizeIcon_; }
  QIcon restoreIcon() const { return restoreIcon_; }

  QSize sizeHint() const override;

 Q_SIGNALS:
  void minimizeClicked();
  void maximizeClicked();
  void restoreClicked();
  void closeClicked();

 public Q_SLOTS:
  void onMaximizeOrRestoreClicked();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  LumoTitleBarButton* addButton(const QIcon& icon);
  void watchTopLevel();
  void updateMaximizeIcon();

  const int flags_;
  QIcon icon_;
  QSize iconSize_;
  QString title_;
  QIcon maximizeIcon_;
  QIcon restoreIcon_;
  QLabel* iconLabel_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  LumoTitleBarButton* minimizeButton_ = nullptr;
  LumoTitleBarButton* maximizeButton_ = nullptr;
  LumoTitleBarButton* closeButton_ = nullptr;
  QPointer<QWidget> watched_;
};
