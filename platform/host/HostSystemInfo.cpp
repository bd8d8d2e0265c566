#include "platform/host/HostSystemInfo.h"

#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform::host {

namespace {

std::string distributionName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    return value;
  }
  return "Linux";
}

}  // namespace

OsVersion HostSystemInfo::osVersion() {
  OsVersion v;
  v.isWindows = false;
  utsname uts{};
  std::string kernel = "unknown";
  if (uname(&uts) == 0) kernel = std::string(uts.sysname) + " " + uts.release;
  v.text = distributionName() + " (" + kernel + ")";
  return v;
}

std::string HostSystemInfo::executablePath() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// The systemd/D-Bus machine id: 32 hexadecimal digits, made once per installation.
std::string HostSystemInfo::machineUniqueId() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    if (!std::getline(in, id)) continue;
    while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.pop_back();
    if (id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos) return id;
  }
  return {};
}

}  // namespace platform::host
