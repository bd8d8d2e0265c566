#pragma once

#include <QStringList>
#include <string>

// "launch_source" of the process's events: the first command-line argument
// without one leading '-', or "main" when there is none. Computed once from
// the application's arguments and kept.
std::string launchSource();

// The same rule over a given argument list (program name first).
std::string launchSourceOf(const QStringList& arguments);
