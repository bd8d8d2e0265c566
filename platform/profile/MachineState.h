#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace platform {

// What runs on a profile machine change and later processes must see
// (driver settings saved, drivers installed, devices disabled), kept in the
// state file the profile names: one JSON object with one member per section,
// each owned by one stand-in or service. Any process may read or update it;
// the file is always replaced whole, so a reader never sees half a write.
class MachineState {
 public:
  explicit MachineState(std::string filePath);

  const std::string& filePath() const { return filePath_; }

  // The section as last saved; an empty object when the file or the section
  // does not exist. False, with the reason, when the file cannot be read or
  // it or the section is not a JSON object.
  bool read(const std::string& section, nlohmann::json& into, std::string& error) const;

  // Replaces one section with what `change` makes of it (it is handed the
  // current section, or an empty object), holding an exclusive lock on
  // "<file>.lock" from the read to the write, so concurrent updates from any
  // number of processes all take effect. The other sections are kept. The new
  // file is written beside the old one, flushed to disk and renamed over it.
  // False, with the reason, when nothing was written; a state file or section
  // that is not a JSON object is never overwritten, nor one `change` threw on.
  bool update(const std::string& section, const std::function<void(nlohmann::json&)>& change, std::string& error);

 private:
  bool readWhole(nlohmann::json& into, std::string& error) const;
  bool writeWhole(const nlohmann::json& state, std::string& error);

  std::string filePath_;
};

}  // namespace platform
