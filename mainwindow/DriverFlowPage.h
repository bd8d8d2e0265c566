#pragma once

#include <QString>

#include "mainwindow/DetectorBaseWidget.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The four rows every page of the driver flow shows about the offered driver.
struct DriverRows {
  QString model;
  QString version;
  QString date;
  QString size;
};

// A page of the download-and-install flow: texts, the driver's rows and a
// progress bar above, its buttons in the bottom area. Everything shown is
// plain text: the driver's values come from the remote list.
class DriverFlowPage : public DetectorBaseWidget {
  Q_OBJECT

 public:
  explicit DriverFlowPage(QWidget* parent = nullptr);

  void setDriverRows(const DriverRows& rows);
  // The height the page needs at the window's width, its bottom area included.
  int neededHeight();

 Q_SIGNALS:
  // Its needed height may have changed (a view switched, texts changed).
  void contentChanged();

 protected:
  QLabel* addTitle();
  QLabel* addText();
  void addDriverRows();
  QProgressBar* addProgress();
  QPushButton* addButton(bool primary);
  // A text with a secondary button beside it, in the content.
  QPushButton* addTextWithButton(const QString& text, const QString& buttonText);
  // Shows `label` with `text`, or hides it when the text is empty.
  static void showText(QLabel* label, const QString& text);
  void setButton(QPushButton* button, const QString& text);

 private:
  QVBoxLayout* content_;
  QLabel* model_ = nullptr;
  QLabel* version_ = nullptr;
  QLabel* date_ = nullptr;
  QLabel* size_ = nullptr;
};
