#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/Platform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "tests/kit/TempHome.h"

// A machine with the given profile sections, loaded as a platform a check
// can hand to the engine. The stand-in engine reads the profile named by
// LUMO_MACHINE_PROFILE itself, as it does inside the program, so that names
// this machine while the object lives; the process-wide backend stays the host's.
class EngineMachine {
 public:
  explicit EngineMachine(nlohmann::json sections = nlohmann::json::object()) {
    sections["name"] = "engine-machine";
    sections["os"] = nlohmann::json::object();
    const QString file = home_.folder("machine.json");
    lumo::testkit::writeFile(file, QByteArray::fromStdString(sections.dump(2)));
    platform::current();
    qputenv("LUMO_MACHINE_PROFILE", file.toUtf8());
    platform::ProfileLoadResult loaded = platform::loadMachineProfile(file.toStdString());
    if (!loaded.ok) throw std::runtime_error(loaded.error);
    platform_ = std::make_unique<platform::profile::ProfilePlatform>(std::move(loaded.profile));
  }
  ~EngineMachine() { qunsetenv("LUMO_MACHINE_PROFILE"); }
  EngineMachine(const EngineMachine&) = delete;
  EngineMachine& operator=(const EngineMachine&) = delete;

  platform::Platform& platform() { return *platform_; }

 private:
  lumo::testkit::TempHome home_;
  std::unique_ptr<platform::Platform> platform_;
};

inline nlohmann::json withEngine(nlohmann::json engine) { return {{"engine", std::move(engine)}}; }
inline nlohmann::json withLibrary(const char* name, nlohmann::json entry) {
  return {{"libraries", {{name, std::move(entry)}}}};
}
