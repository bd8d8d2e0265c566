#pragma once

#include <QString>

// Test switches in "buriedPointLogCfg": a check whose name is stored there
// with a value that reads as false reports a problem without running.
namespace forced_failure {

inline constexpr char kGraphicsDriver[] = "LumoDetector";
inline constexpr char kUpdateDriver[] = "UpdateDriver";
inline constexpr char kQt6Detect[] = "Qt6Detect";
inline constexpr char kUnknowGraphicsCard[] = "UnknowGraphicsCard";
inline constexpr char kUseDescreteGraphicsCard[] = "UseDescreteGraphicsCard";

// A missing file or key, or a value that reads as true, forces nothing.
bool isForcedFailure(const QString& name);

}  // namespace forced_failure
