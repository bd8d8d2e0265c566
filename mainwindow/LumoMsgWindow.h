#pragma once

#include <QString>
#include <QWidget>
#include <memory>

namespace platform {
class IMessageWindow;
}

// A hidden window that other processes find by its title. The message 1025
// (the first user message) ends this process at once with exit code 0; that
// is how a starting detector window stops a running background check.
class LumoMsgWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr unsigned kQuitMessage = 0x0400 + 1;

  explicit LumoMsgWindow(const QString& name, QWidget* parent = nullptr);
  ~LumoMsgWindow() override;

  QString name() const { return name_; }
  // False when the platform could not create the cross-process window.
  bool isReachable() const { return messageWindow_ != nullptr; }

 private:
  void onMessage(unsigned message);

  QString name_;
  std::unique_ptr<platform::IMessageWindow> messageWindow_;
};
