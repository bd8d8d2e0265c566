#include "platform/profile/MachineState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/JsonDepth.h"

namespace platform {

namespace {

std::string systemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Closes a descriptor when it goes out of scope; closing the lock file's
// descriptor releases its lock.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

MachineState::MachineState(std::string filePath) : filePath_(std::move(filePath)) {}

bool MachineState::readWhole(nlohmann::json& into, std::string& error) const {
  std::ifstream in(filePath_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(filePath_, ec)) {
      into = nlohmann::json::object();
      return true;
    }
    error = "cannot read the machine state file " + filePath_;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  into = parseOutsideJson(text.str());
  if (!into.is_object()) {
    error = "the machine state file " + filePath_ + " is not a JSON object";
    return false;
  }
  return true;
}

bool MachineState::read(const std::string& section, nlohmann::json& into, std::string& error) const {
  nlohmann::json state;
  if (!readWhole(state, error)) return false;
  const auto found = state.find(section);
  if (found != state.end() && !found->is_object()) {
    error = filePath_ + ": section \"" + section + "\" is not a JSON object";
    return false;
  }
  into = found == state.end() ? nlohmann::json::object() : *found;
  return true;
}

bool MachineState::writeWhole(const nlohmann::json& state, std::string& error) {
  std::string pattern = filePath_ + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Descriptor file(::mkostemp(name.data(), O_CLOEXEC));
  if (file.get() < 0) {
    error = systemError("cannot create a file beside", filePath_);
    return false;
  }
  const std::string temporary(name.data());
  const std::string text = state.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  bool written = writeAll(file.get(), text) && ::fsync(file.get()) == 0;
  if (written) written = ::close(file.release()) == 0;
  if (!written || ::rename(temporary.c_str(), filePath_.c_str()) != 0) {
    error = systemError("cannot write", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const std::string folder = std::filesystem::path(filePath_).parent_path().string();
  Descriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return true;
}

bool MachineState::update(const std::string& section, const std::function<void(nlohmann::json&)>& change,
                          std::string& error) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(filePath_).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  const std::string lockPath = filePath_ + ".lock";
  Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) {
    error = systemError("cannot open", lockPath);
    return false;
  }
  int locked;
  do {
    locked = ::flock(lock.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    error = systemError("cannot lock", lockPath);
    return false;
  }
  nlohmann::json state;
  if (!readWhole(state, error)) return false;
  nlohmann::json& part = state[section];
  if (part.is_null()) part = nlohmann::json::object();
  if (!part.is_object()) {
    error = filePath_ + ": section \"" + section + "\" is not a JSON object";
    return false;
  }
  try {
    change(part);
  } catch (const std::exception& e) {
    error = filePath_ + ": section \"" + section + "\" cannot take the change: " + e.what();
    return false;
  }
  return writeWhole(state, error);
}

}  // namespace platform
