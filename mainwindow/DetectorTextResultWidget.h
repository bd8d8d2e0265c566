#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// The layout every text result page shares: a title over a description.
// Both are shown as plain text: detector texts and translations are never markup.
class DetectorTextResultWidget : public QWidget {
  Q_OBJECT

 public:
  explicit DetectorTextResultWidget(QWidget* parent = nullptr);

  void setTitle(const QString& text);
  void setDesc(const QString& text);
  QString title() const { return title_; }
  QString desc() const { return desc_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* descLabel() const { return descLabel_; }

 private:
  QString title_;
  QString desc_;
  QLabel* titleLabel_;
  QLabel* descLabel_;
};
