#include "telemetry/LaunchSource.h"

#include <QCoreApplication>

std::string launchSourceOf(const QStringList& arguments) {
  if (arguments.size() < 2) return "main";
  QString first = arguments.at(1);
  if (first.startsWith(QLatin1Char('-'))) first.remove(0, 1);
  return first.toStdString();
}

std::string launchSource() {
  // Before an application exists the arguments are unknown; nothing is kept then.
  if (!QCoreApplication::instance()) return "main";
  static const std::string computed = launchSourceOf(QCoreApplication::arguments());
  return computed;
}
