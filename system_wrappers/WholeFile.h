#pragma once

#include <QByteArray>
#include <QString>

// Writes `content` to `path` whole or not at all: into a file beside it, then
// renamed over it, so a reader (or a crash) never meets half of it. Makes the
// folder when it is missing. Answers "" on success, else why it failed; the
// caller logs it with its own words.
QString writeWholeFile(const QString& path, const QByteArray& content);
