#pragma once

#include <QString>

#include "tests/kit/AtspiNode.h"
#include "tests/kit/ProgramRun.h"

namespace lumo::testkit {

// This test process's connection to the accessibility bus of its session
// (with-xvfb.sh gives each test its own). Made once, on first use, and closed
// when the process ends.
class AtspiDesktop {
 public:
  // A request that starts the program with its accessibility bridge on, and a
  // mark in its environment that tells its process from others.
  static ProgramRun accessible(ProgramRun request);

  // The application object of the process `pid`, once it appears on the bus;
  // null after timeoutMs.
  static AtspiNode waitForApp(qint64 pid, int timeoutMs);
  // The same for a program started from `accessible(request)`.
  static AtspiNode waitForApp(const ProgramRun& request, int timeoutMs);

  // Every application on the bus with its tree, for failure messages.
  static QString dump();

 private:
  AtspiDesktop();
  ~AtspiDesktop();
  static AtspiDesktop& instance();
  static qint64 processWithMark(const QString& mark);

  AtspiNode desktop_;
};

}  // namespace lumo::testkit
