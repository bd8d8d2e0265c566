#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>

// The process's text catalogue as the windows see it: the catalogue folder,
// the chosen language and the lookups, with misses reported to the host
// when it has installed a report callback.
class QtI18n : public QObject {
  Q_OBJECT

 public:
  using ReportCallback = std::function<void(const QString& name, const QMap<QString, QString>& params)>;

  // At most this many misses minus one are reported per process.
  static constexpr int kReportedMissLimit = 10;

  static QtI18n& instance();

  void init(const QString& folder);
  bool set_language(int value);
  QString get_cur_language() const;

  QString translate(const char* key);
  // The form for n of a plural message, by the catalogue's plural rule.
  QString translate(const char* singular, const char* plural, std::int64_t n);
  void translationMissing(const QString& key);

  void setReportCallback(ReportCallback callback);

  bool isInitialised() const;
  QString folder() const;
  int currentLanguage() const;
  bool poExists() const;
  int missCount() const;

  // Back to the state before init, for tests that start the catalogue anew.
  void resetForTests();

 private:
  QtI18n() = default;

  mutable std::mutex mutex_;
  bool initialised_ = false;
  bool languageSet_ = false;
  QString folder_;
  int currentLanguage_ = -1;
  bool poExists_ = false;
  ReportCallback reportCallback_;
  int missCount_ = 0;
};
