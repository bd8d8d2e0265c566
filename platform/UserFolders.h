#pragma once

#include <QString>

namespace platform {

// Per-user folders of the program. With LUMO_HOME set they all live under it
// (when this process may take it, see ElevatedEnvironment.h); otherwise under
// the user's standard locations. Each call creates the folder
// when it is missing and returns the path even when that fails, so callers see
// the failure where they open a file.
enum class UserFolder { Config, Logs, Downloads, Tracking, Translations, Runtime };

QString userFolder(UserFolder which);

}  // namespace platform
