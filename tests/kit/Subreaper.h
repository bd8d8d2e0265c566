#pragma once

#include <QStringList>

namespace lumo::testkit {

// Makes this process the subreaper of everything it starts, so whatever a run
// leaves running (a grandchild, a forked daemon) becomes its child. False
// when the system refused.
bool becomeSubreaper();

// This process's children, zombies included: "pid command line" each.
QStringList childProcesses();

// Kills and reaps the children listed by childProcesses().
void endChildProcesses(const QStringList& children);

// Both: the children that were left, now ended.
QStringList endLeftChildren();

}  // namespace lumo::testkit
