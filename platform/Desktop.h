#pragma once

#include <string>

namespace platform {

// The desktop's handlers: where an address the user should see is shown.
class IDesktop {
 public:
  virtual ~IDesktop() = default;
  // Hands the address to the user's web browser; false when nothing took it.
  // It opens what it is given: callers decide which addresses may be opened.
  virtual bool openUrl(const std::string& url) = 0;
};

// The desktop of the process-wide backend: this computer's, or on a machine
// profile one that records each opened address in the machine's state file
// (section "desktop", member "opened_urls") instead of starting a browser.
IDesktop& desktop();

namespace host {
class HostDesktop final : public IDesktop {
 public:
  bool openUrl(const std::string& url) override;
};
}  // namespace host

namespace profile {
class ProfileDesktop final : public IDesktop {
 public:
  explicit ProfileDesktop(std::string stateFile) : stateFile_(std::move(stateFile)) {}
  bool openUrl(const std::string& url) override;

 private:
  std::string stateFile_;
};
}  // namespace profile

}  // namespace platform
