#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

class DetectorBase;

// The record of a chain: one member per detector type name (a later detector
// of the same name replaces an earlier one), each the detector's info record
// with "need_check" and "need_reset".
nlohmann::json buildResultDocument(const QList<DetectorBase*>& detectors);

// The record stored under `name` in the result file at `path`, of whatever
// type it has; null when the file is missing, is not a JSON object or has no
// such member.
nlohmann::json readStoredRecord(const QString& path, const QString& name);

// Writes the record to `path` (EnvDetect.json, EnvDetectSimulate.json) as
// UTF-8 JSON, two-space indentation, members in name order. The host reads
// these files, so the file is replaced whole or not at all. False, logged,
// when it could not be written.
bool writeResultFile(const QString& path, const QList<DetectorBase*>& detectors);
