#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace platform {

// The desktop's handlers: where an address the user should see is shown.
class IDesktop {
 public:
  virtual ~IDesktop() = default;
  // Hands the address to the user's web browser; false when nothing took it.
  // It opens what it is given: callers decide which addresses may be opened.
  virtual bool openUrl(const std::string& url) = 0;
  // Empties the user's recycle bin (the user asked for it); false when it could not.
  virtual bool emptyRecycleBin() = 0;
  // Opens the system's tool for freeing disk space; false when nothing opened.
  virtual bool openDiskCleanup() = 0;
};

// The desktop of the process-wide backend: this computer's, or on a machine
// profile one that records each opened address in the machine's state file
// (section "desktop", member "opened_urls") instead of starting a browser, and
// counts the recycle-bin and clean-up requests ("recycle_bin_emptied",
// "disk_cleanup_opened").
IDesktop& desktop();

namespace host {
class HostDesktop final : public IDesktop {
 public:
  bool openUrl(const std::string& url) override;
  bool emptyRecycleBin() override;
  bool openDiskCleanup() override;
};
}  // namespace host

namespace profile {
class ProfileDesktop final : public IDesktop {
 public:
  explicit ProfileDesktop(std::string stateFile) : stateFile_(std::move(stateFile)) {}
  bool openUrl(const std::string& url) override;
  bool emptyRecycleBin() override;
  bool openDiskCleanup() override;

 private:
  bool record(const char* what, const std::function<void(nlohmann::json&)>& change);

  std::string stateFile_;
};
}  // namespace profile

}  // namespace platform
