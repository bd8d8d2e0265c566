#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

class QLabel;

// The page of a driver that should be updated: why, the card, its driver's
// date and the date of the offered driver. The values come from the card's
// driver and the update list, so they are shown as plain text.
class CheckGraphicsDriverUpdateResultWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CheckGraphicsDriverUpdateResultWidget(QWidget* parent = nullptr);

  // updateType and isWhiteList as the driver-update decision gave them.
  void setDriverInfo(const QString& cardModel, const QString& currentDriverDate, const QString& updateDriverDate,
                     std::int32_t updateType, std::int32_t isWhiteList);

  QLabel* titleLabel() const { return title_; }
  QLabel* descLabel() const { return desc_; }
  QLabel* cardModelLabel() const { return cardModel_; }
  QLabel* currentDateLabel() const { return currentDate_; }
  QLabel* updateDateLabel() const { return updateDate_; }

 private:
  QLabel* addRow(const char* captionKey);
  void fixHeight();

  QLabel* title_;
  QLabel* desc_;
  QLabel* cardModel_ = nullptr;
  QLabel* currentDate_ = nullptr;
  QLabel* updateDate_ = nullptr;
};
