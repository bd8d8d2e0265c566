#pragma once

#include <string>

#include "settings/SettingsService.h"

namespace settings {

// Hands the settings library's lines to the trace log under the module "KTRACKING".
class SettingsLogAdapter final : public ISettingsLog {
 public:
  void debug(const std::string& tag, const std::string& message) override;
  void error(const std::string& tag, const std::string& message) override;
  void info(const std::string& tag, const std::string& message) override;
  void warning(const std::string& tag, const std::string& message) override;
};

}  // namespace settings
