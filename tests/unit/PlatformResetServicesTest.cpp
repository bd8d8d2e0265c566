/*
 * Tests the platform services a reset relies on: ending processes by program name, switching
 * display devices through the device installer, and starting child processes with a chosen
 * elevation, user and working folder. Each service is tried on a profile machine and, where the
 * test allows, on the real host. A profile machine is built from a JSON profile, and its device
 * states persist in a state file under a temporary home. Real processes are copies of /bin/sleep
 * or runs of /bin/sh, and a shell child writes what it saw into a file that the test then reads
 * back. Each test makes its own TempHome.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform/DeviceInstaller.h"
#include "platform/Devices.h"
#include "platform/ProcessList.h"
#include "platform/Processes.h"
#include "platform/host/HostPlatform.h"
#include "platform/profile/MachineState.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/Subreaper.h"
#include "tests/kit/TempHome.h"

using platform::IChildProcess;
using platform::StartOptions;
using platform::StartResult;
using lumo::testkit::TempHome;
using nlohmann::json;

namespace {

// A process that runs code: gone and zombies do not count.
bool running(std::int64_t pid) {
  // Field three of /proc/<pid>/stat is the state letter. A pid that no longer exists has no file,
  // so the extraction fails and the result is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  return static_cast<bool>(stat >> id >> name >> state) && state != "Z";
}

// Polls running() through waitUntil and is true once the process has stopped running. A zombie
// counts as ended, so an unreaped child still passes.
bool endedSoon(std::int64_t pid) {
  return lumo::testkit::waitUntil([pid] { return !running(pid); }, 2000, 20);
}

// A hanging program under a name no other process has.
std::string hangingProgram(const TempHome& home, const QString& name) {
  // The copy under a unique name lets a snapshot pick these processes out by executable name
  // alone. Owner read, write and execute make the copy runnable, and started with 300 it sleeps
  // long enough to outlive the test.
  const QString path = home.path() + "/" + name;
  EXPECT_TRUE(QFile::copy("/bin/sleep", path));
  QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path.toStdString();
}

std::string readText(const std::string& path) { return lumo::testkit::readFile(QString::fromStdString(path)).toStdString(); }

std::unique_ptr<platform::profile::ProfilePlatform> profileMachine(const json& profile) {
  // A load failure only records a failed expectation; the platform is still built from whatever
  // the result holds.
  const platform::ProfileLoadResult loaded = platform::parseMachineProfile(profile.dump(), "reset-test.json");
  EXPECT_TRUE(loaded.ok) << loaded.error;
  return std::make_unique<platform::profile::ProfilePlatform>(loaded.profile);
}

// ---- process list ----

class TableProcessList final : public platform::IProcessList {
 public:
  // Every snapshot returns this value unchanged, so a test decides what endProcessesNamed sees,
  // including a listing that failed.
  platform::ProcessSnapshot answer;
  std::map<std::int64_t, int> refusals;  // id → error of a process that will not end
  // Every id passed to endProcess, in call order, so a test can check which processes were asked
  // to end.
  std::vector<std::int64_t> asked;

  platform::ProcessSnapshot snapshot() override { return answer; }
  platform::EndProcessResult endProcess(std::int64_t id, std::uint32_t) override {
    asked.push_back(id);
    const auto refusal = refusals.find(id);
    // A refused id reports not ended, with its stored error; any other id ends at once.
    if (refusal != refusals.end()) return {false, refusal->second};
    return {true, 0};
  }
};

TEST(ProcessList, EndingByNameIgnoresCaseSparesUsAndReportsEachFailure) {
  const std::int64_t self = getpid();
  TableProcessList list;
  // Only 100 and 101 match. The match ignores case but takes the whole name, so the suffixed,
  // prefixed and shortened names are left alone. The entry with this process's own id is skipped
  // even though its name matches.
  list.answer.processes = {{self, "Zendra"},   {100, "zendra"},  {101, "ZENDRA"},
                           {102, "Zendra.exe"}, {103, "xZendra"}, {104, "Zendr"}};
  // 101 refuses with EPERM, so it lands in failed with that error while 100 lands in ended.
  list.refusals[101] = EPERM;
  const platform::EndedProcesses result = platform::endProcessesNamed(list, "Zendra", 0);
  EXPECT_TRUE(result.listed);
  EXPECT_EQ(list.asked, (std::vector<std::int64_t>{100, 101})) << "never this process, never a near name";
  EXPECT_EQ(result.ended, (std::vector<std::int64_t>{100}));
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].id, 101);
  EXPECT_EQ(result.failed[0].systemError, EPERM);

  TableProcessList none;
  // A snapshot that was not taken: endProcessesNamed passes its error on and asks nothing to end.
  none.answer = {false, EACCES, {}};
  const platform::EndedProcesses unlisted = platform::endProcessesNamed(none, "Zendra", 0);
  EXPECT_FALSE(unlisted.listed);
  EXPECT_EQ(unlisted.systemError, EACCES);
  EXPECT_TRUE(none.asked.empty());
}

TEST(ProcessList, TheHostEndsEveryProcessOfThatProgramAndNoOther) {
  TempHome home;
  const QString name = QString("ZendraStandIn%1").arg(getpid());
  const std::string host = hangingProgram(home, name);
  // A bystander whose name only begins like the host's, so a prefix match would wrongly reach it.
  const std::string other = hangingProgram(home, name + "Other");
  platform::IProcesses& processes = platform::current().processes();
  StartResult first = processes.start(host, {"300"});
  // One attached and one detached start, so ending by name must reach both kinds.
  StartResult second = processes.startDetached(host, {"300"});
  StartResult bystander = processes.start(other, {"300"});
  ASSERT_TRUE(first.process && second.process && bystander.process);

  auto list = platform::host::makeHostProcessList();
  const platform::ProcessSnapshot snapshot = list->snapshot();
  ASSERT_TRUE(snapshot.taken);
  std::vector<std::int64_t> seen;
  // The real snapshot must list exactly the two host processes by executable name, and not the
  // bystander.
  for (const auto& p : snapshot.processes)
    if (p.executableName == name.toStdString()) seen.push_back(p.id);
  std::sort(seen.begin(), seen.end());
  std::vector<std::int64_t> started{first.process->id(), second.process->id()};
  std::sort(started.begin(), started.end());
  EXPECT_EQ(seen, started);

  // The lowered name checks that matching ignores case against real process names too.
  platform::EndedProcesses result = platform::endProcessesNamed(*list, name.toLower().toStdString(), 0);
  std::sort(result.ended.begin(), result.ended.end());
  EXPECT_EQ(result.ended, started);
  EXPECT_TRUE(result.failed.empty());
  // Ended means gone, not merely signalled: the reset goes on to the devices at once.
  EXPECT_EQ(first.process->wait(0), IChildProcess::Wait::Exited);
  EXPECT_EQ(second.process->wait(0), IChildProcess::Wait::Exited);
  EXPECT_EQ(bystander.process->wait(0), IChildProcess::Wait::TimedOut);

  // Asking to end a process that is already gone fails with ESRCH rather than reporting success.
  const platform::EndProcessResult again = list->endProcess(first.process->id(), 0);
  EXPECT_FALSE(again.ended);
  EXPECT_EQ(again.systemError, ESRCH);
  // The bystander still runs and is ended here so the test leaves nothing behind.
  bystander.process->terminate(0);
}

TEST(ProcessList, AProfileMachineReachesOnlyProcessesOfItsOwnHome) {
  TempHome home;
  const QString name = QString("ZendraStandIn%1").arg(getpid());
  const std::string host = hangingProgram(home, name);
  platform::IProcesses& processes = platform::current().processes();
  // ours inherits this process's environment. theirs points LUMO_HOME at another folder, and
  // unknown has the variable removed, because a nullopt value unsets it.
  StartResult ours = processes.start(host, {"300"});
  StartOptions elsewhere;
  elsewhere.environment.emplace_back("LUMO_HOME", home.folder("other-machine").toStdString());
  StartResult theirs = processes.start(host, {"300"}, elsewhere);
  StartOptions homeless;
  homeless.environment.emplace_back("LUMO_HOME", std::nullopt);
  StartResult unknown = processes.start(host, {"300"}, homeless);
  ASSERT_TRUE(ours.process && theirs.process && unknown.process);

  auto machine = profileMachine({{"name", "reset-test"}, {"os", json::object()}});
  // Only ours belongs to the profile machine's home, so it alone ends, though all three run the
  // same program.
  const platform::EndedProcesses result = platform::endProcessesNamed(machine->processList(), name.toStdString(), 0);
  EXPECT_EQ(result.ended, (std::vector<std::int64_t>{ours.process->id()}));
  EXPECT_TRUE(result.failed.empty());
  EXPECT_EQ(theirs.process->wait(0), IChildProcess::Wait::TimedOut);
  EXPECT_EQ(unknown.process->wait(0), IChildProcess::Wait::TimedOut);

  // Ending a process of another home directly is refused with EPERM and leaves it running.
  const platform::EndProcessResult refused = machine->processList().endProcess(theirs.process->id(), 0);
  EXPECT_FALSE(refused.ended);
  EXPECT_EQ(refused.systemError, EPERM);
  EXPECT_EQ(theirs.process->wait(0), IChildProcess::Wait::TimedOut);
  theirs.process->terminate(0);
  unknown.process->terminate(0);
}

// ---- device installer ----

const char* const kDeviceA = "PCI\\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1\\4&2B8F3A1C&0&0008";
const char* const kDeviceB = "PCI\\VEN_8086&DEV_9A49&SUBSYS_0A2A1028&REV_01\\3&11583659&0&10";

// Builds a profile with two display devices. A is primary, with a driver version and date, and
// gets a reset block only when resetA is not empty. B starts with problemB as its problem code,
// where the cases below read 22 as switched off.
json twoDevices(const json& resetA, std::uint32_t problemB = 0) {
  json a = {{"instance_id", kDeviceA}, {"primary", true}, {"driver_version", "31.0.15.5123"},
            {"driver_date", "2024-01-15"}};
  if (!resetA.empty()) a["reset"] = resetA;
  const json b = {{"instance_id", kDeviceB}, {"driver_version", "31.0.101.4502"}, {"problem_code", problemB}};
  return {{"name", "reset-test"}, {"os", json::object()}, {"devices", {{"display_devices", json::array({a, b})}}}};
}

std::vector<std::uint32_t> problemCodes(platform::IDevices& devices) {
  std::vector<std::uint32_t> codes;
  for (const auto& d : devices.displayDevices().devices) codes.push_back(d.problemCode);
  return codes;
}

std::vector<std::string> outputIds(platform::IDevices& devices) {
  std::vector<std::string> ids;
  platform::DisplayOutput output;
  // Enumerates outputs from index 0 until enumDisplayDevice returns false, collecting each device
  // ID in order.
  for (std::uint32_t i = 0; devices.enumDisplayDevice(i, output); ++i) ids.push_back(output.deviceId);
  return ids;
}

std::string lowerCase(std::string text) {
  // The cast to unsigned char keeps tolower from ever seeing a negative char value.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(DeviceInstaller, AProfileMachineKeepsDeviceStatesInItsStateFile) {
  using platform::DeviceState;
  using platform::StateChangeStep;
  // One changeState call, with the error and the failing step it must report.
  struct Step {
    std::string device;
    DeviceState state;
    std::uint32_t error;
    StateChangeStep failedAt;
  };
  const StateChangeStep none = StateChangeStep::None;
  const StateChangeStep call = StateChangeStep::CallClassInstaller;
  const StateChangeStep params = StateChangeStep::SetClassInstallParams;
  // problemsAfter holds the problem codes of A and B, in that order, as a later machine reads them
  // back.
  const struct {
    const char* what;
    json resetA;
    std::uint32_t problemB;
    std::vector<Step> steps;
    std::vector<std::uint32_t> problemsAfter;
  } cases[] = {
      {"switched off: disabled", {}, 0, {{kDeviceA, DeviceState::Disable, 0, none}}, {22, 0}},
      {"switched off and on", {}, 0,
       {{kDeviceA, DeviceState::Disable, 0, none}, {kDeviceA, DeviceState::Enable, 0, none}}, {0, 0}},
      {"instance IDs ignore case", {}, 0, {{lowerCase(kDeviceA), DeviceState::Disable, 0, none}}, {22, 0}},
      {"refuses to switch off: stays on, the next device still switches", {{"disable_error", 13}}, 0,
       {{kDeviceA, DeviceState::Disable, 13, call}, {kDeviceB, DeviceState::Disable, 0, none}}, {0, 22}},
      {"refuses to come back on: stays off", {{"enable_error", 1167}, {"fail_step", "set_class_install_params"}}, 0,
       {{kDeviceA, DeviceState::Disable, 0, none}, {kDeviceA, DeviceState::Enable, 1167, params}}, {22, 0}},
      {"a device the profile had disabled comes on", {}, 22, {{kDeviceB, DeviceState::Enable, 0, none}}, {0, 0}},
      {"no such device", {}, 0, {{"PCI\\VEN_FFFF&DEV_0001\\0", DeviceState::Disable, 0xE000020Bu, params}}, {0, 0}},
  };
  // Each case gets a fresh home, runs its steps on one machine, then checks the states a second
  // machine loads from the same profile and state file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    auto machine = profileMachine(twoDevices(c.resetA, c.problemB));
    for (const Step& step : c.steps) {
      const platform::StateChangeResult r = machine->deviceInstaller().changeState(step.device, step.state);
      EXPECT_EQ(r.error, step.error) << step.device;
      EXPECT_EQ(r.failedAt, step.failedAt) << step.device;
    }
    // A later process sees the same machine.
    auto later = profileMachine(twoDevices(c.resetA, c.problemB));
    EXPECT_EQ(problemCodes(later->devices()), c.problemsAfter);
    std::vector<std::string> enabled;
    // Each adapter is an instance ID without its last backslash segment, and an output appears
    // only for a device whose problem code is 0. In the refuse-to-switch-off case, problemsAfter
    // is {0, 22}, so only A's adapter is expected.
    const std::string adapters[] = {"PCI\\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1",
                                    "PCI\\VEN_8086&DEV_9A49&SUBSYS_0A2A1028&REV_01"};
    for (std::size_t i = 0; i < 2; ++i)
      if (c.problemsAfter[i] == 0) enabled.push_back(adapters[i]);
    EXPECT_EQ(outputIds(later->devices()), enabled) << "a disabled device drives no display";
    // Disabled devices are still present to the installer.
    const platform::InstallerDeviceSet set = later->deviceInstaller().presentDisplayDevices();
    ASSERT_TRUE(set.opened);
    ASSERT_EQ(set.devices.size(), 2u);
    // The installer keeps the profile's order, A before B, whatever the steps switched.
    EXPECT_EQ(set.devices[0].instanceId, kDeviceA);
    EXPECT_EQ(set.devices[1].instanceId, kDeviceB);
  }
}

TEST(DeviceInstaller, AnInstalledDriverShowsInTheDeviceListAndSurvivesAReset) {
  TempHome home;
  auto machine = profileMachine(twoDevices({}));
  const auto& profile = machine->profile();
  std::string error;
  // As an installer writes it, under the ID in another case and with a member of its own.
  ASSERT_TRUE(platform::MachineState(profile.stateFile)
                  .update("devices",
                          [](json& section) {
                            section[lowerCase(kDeviceA)] = {{"driver_version", "31.0.15.9999"},
                                                            {"driver_date", "2024-03-01"},
                                                            {"installer", "kept"}};
                            // B's values are of the wrong kind or unreadable, so the device list
                            // must fall back to the profile for them.
                            section[kDeviceB] = {{"driver_date", "not a date"}, {"driver_version", 7}};
                          },
                          error))
      << error;
  // Disabling A merges enabled: false into the state file's existing entry for A.
  EXPECT_EQ(machine->deviceInstaller().changeState(kDeviceA, platform::DeviceState::Disable).error, 0u);

  const platform::DisplayDeviceList list = machine->devices().displayDevices();
  ASSERT_EQ(list.devices.size(), 2u);
  EXPECT_EQ(list.devices[0].driverVersion.text, "31.0.15.9999");
  // The state file's date wins over the profile's and is converted through fileTimeFromDate.
  EXPECT_EQ(list.devices[0].driverDate.fileTime, *platform::fileTimeFromDate("2024-03-01"));
  EXPECT_EQ(list.devices[0].problemCode, 22u);
  // What cannot be read is left as the profile says.
  EXPECT_EQ(list.devices[1].driverVersion.text, "31.0.101.4502");
  // B has no date in the profile and an unreadable one in the state file, so its date is reported
  // as missing.
  EXPECT_EQ(list.devices[1].driverDate.cr, platform::devices::kCrNoSuchValue);

  json section;
  ASSERT_TRUE(platform::MachineState(profile.stateFile).read("devices", section, error)) << error;
  // Still two entries: the disable reused the lower-case key instead of adding one under the
  // profile's spelling, and it kept the installer member.
  EXPECT_EQ(section.size(), 2u) << section.dump();
  EXPECT_EQ(section[lowerCase(kDeviceA)],
            (json{{"driver_version", "31.0.15.9999"}, {"driver_date", "2024-03-01"}, {"installer", "kept"},
                  {"enabled", false}}));
}

TEST(DeviceInstaller, AMachineWhoseDisplayClassCannotBeOpenedHasNoSet) {
  TempHome home;
  // display_class_fails makes opening the display class fail, so presentDisplayDevices reports not
  // opened.
  auto machine = profileMachine(
      {{"name", "reset-test"}, {"os", json::object()}, {"devices", {{"display_class_fails", true}}}});
  EXPECT_FALSE(machine->deviceInstaller().presentDisplayDevices().opened);
}

TEST(DeviceInstaller, ThisComputerListsItsDisplayDevicesAndSwitchesNone) {
  platform::host::HostPlatform host;
  std::vector<std::string> expected;
  // The installer must list the same instance IDs as the device list, in the same order.
  for (const auto& d : host.devices().displayDevices().devices) expected.push_back(d.instanceId);
  const platform::InstallerDeviceSet set = host.deviceInstaller().presentDisplayDevices();
  ASSERT_TRUE(set.opened);
  std::vector<std::string> listed;
  for (const auto& d : set.devices) listed.push_back(d.instanceId);
  EXPECT_EQ(listed, expected);
  const std::vector<std::uint32_t> before = problemCodes(host.devices());
  // With no display devices, kDeviceA is tried instead so the refusal is still checked. Every
  // disable and enable must fail with access denied at the class-installer call.
  for (const std::string& id : listed.empty() ? std::vector<std::string>{kDeviceA} : listed) {
    for (const auto state : {platform::DeviceState::Disable, platform::DeviceState::Enable}) {
      const platform::StateChangeResult r = host.deviceInstaller().changeState(id, state);
      EXPECT_EQ(r.error, platform::installer::kErrorAccessDenied);
      EXPECT_EQ(r.failedAt, platform::StateChangeStep::CallClassInstaller);
    }
  }
  // Nothing was switched, so every problem code is as before.
  EXPECT_EQ(problemCodes(host.devices()), before);
}

// ---- starts ----

// What a child saw of the simulated elevation, or "not started".
TEST(Starts, AProfileMachineSimulatesElevation) {
  enum class Call { Start, ShellOpen, ShellElevated, Unelevated };
  const struct {
    const char* what;
    bool weAreElevated;
    bool shellElevated;
    Call call;
    const char* childSees;
  } cases[] = {
      {"our own child inherits our level", false, false, Call::Start, "unset"},
      {"our own child of an elevated process", true, false, Call::Start, "1"},
      {"the shell's open", false, false, Call::ShellOpen, "unset"},
      {"the shell's runas", false, false, Call::ShellElevated, "1"},
      {"elevated, shell not: the host starts at the shell's level", true, false, Call::Unelevated, "unset"},
      {"both not elevated", false, false, Call::Unelevated, "unset"},
      {"both elevated", true, true, Call::Unelevated, "1"},
      {"the shell above us: nothing starts", false, true, Call::Unelevated, "not started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    // shell_elevated sets whether the simulated shell runs elevated; the environment variable
    // below sets whether this process counts as elevated.
    auto machine = profileMachine({{"name", "reset-test"}, {"os", {{"shell_elevated", c.shellElevated}}}});
    if (c.weAreElevated) {
      qputenv(platform::kSimulatedElevationVariable, "1");
    } else {
      qunsetenv(platform::kSimulatedElevationVariable);
    }
    const std::string out = home.folder("seen").toStdString();
    // sh -c takes the word after the script as $0, so the script writes the variable's value, or
    // unset, into out.
    const std::vector<std::string> arguments{"-c", "printf %s \"${LUMO_SIMULATED_ELEVATION-unset}\" > \"$0\"", out};
    platform::IProcesses& processes = machine->processes();
    StartResult started;
    switch (c.call) {
      case Call::Start: started = processes.start("/bin/sh", arguments); break;
      case Call::ShellOpen: started = processes.shellExecute("/bin/sh", arguments, false); break;
      case Call::ShellElevated: started = processes.shellExecute("/bin/sh", arguments, true); break;
      case Call::Unelevated: started = processes.startUnelevated("/bin/sh", arguments); break;
    }
    // Cleared right after the start so the next case begins unelevated.
    qunsetenv(platform::kSimulatedElevationVariable);
    // Only the case with the shell above us is expected to fail, and it must fail with EACCES.
    if (!started.process) {
      EXPECT_STREQ(c.childSees, "not started");
      EXPECT_EQ(started.systemError, EACCES);
      continue;
    }
    ASSERT_EQ(started.process->wait(10000), IChildProcess::Wait::Exited);
    EXPECT_EQ(readText(out), c.childSees);
  }
}

TEST(Starts, TheHostIsStartedAsTheUserWhoElevatedUs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run elevated for another user";
  // Whoever started this test is not the user of the cases below.
  std::map<std::string, QByteArray> outer;
  // Saved and cleared so only each case's own variables reach startUnelevated; they are restored
  // after the last case.
  for (const char* name : {"SUDO_UID", "SUDO_GID", "SUDO_USER", "PKEXEC_UID"}) {
    if (qEnvironmentVariableIsSet(name)) outer[name] = qgetenv(name);
    qunsetenv(name);
  }
  const struct {
    const char* what;
    std::map<std::string, std::string> variables;
    const char* expected;  // "uid gid" of the child
  } cases[] = {
      {"sudo", {{"SUDO_UID", "65534"}, {"SUDO_GID", "65534"}, {"SUDO_USER", "nobody"}}, "65534 65534"},
      {"pkexec: the user's own group", {{"PKEXEC_UID", "65534"}}, "65534 65534"},
      {"run as root by root", {}, "0 0"},
      {"a user id that is no number", {{"SUDO_UID", "65534x"}}, "0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir shared;  // the child may be nobody: it must be able to write here
    ASSERT_EQ(chmod(qPrintable(shared.path()), 0777), 0);
    const std::string out = (shared.path() + "/seen").toStdString();
    // Set only around the start and unset right after, so no case sees the previous case's
    // variables.
    for (const auto& [name, value] : c.variables) qputenv(name.c_str(), value.c_str());
    auto started = platform::current().processes().startUnelevated(
        "/bin/sh", {"-c", "echo \"$(id -u) $(id -g)|$(id -G)|${SUDO_UID-unset}${PKEXEC_UID-unset}\" > \"$0\"", out});
    for (const auto& [name, value] : c.variables) qunsetenv(name.c_str());
    ASSERT_TRUE(started.process) << started.systemError;
    ASSERT_EQ(started.process->wait(10000), IChildProcess::Wait::Exited);
    const std::string seen = readText(out);
    // The part before the first bar is uid and gid. Sudo gives 65534 65534, while a non-numeric
    // SUDO_UID leaves the child as root.
    EXPECT_EQ(seen.substr(0, seen.find('|')), c.expected) << seen;
    if (std::string(c.expected) != "0 0") {
      const std::string groups = seen.substr(seen.find('|') + 1);
      // The group list is padded with spaces so only a whole 0 matches: groups 65534 become "
      // 65534 ", which holds no " 0 ".
      EXPECT_EQ((" " + groups.substr(0, groups.find('|')) + " ").find(" 0 "), std::string::npos)
          << "root's groups went along: " << seen;
      // Both variables must be gone in the child, which gives |unsetunset followed by the newline
      // echo adds.
      EXPECT_EQ(seen.substr(seen.rfind('|')), "|unsetunset\n") << "it must not think it was elevated";
    }
  }
  for (const auto& [name, value] : outer) qputenv(name.c_str(), value);
}

TEST(Starts, AStartRunsInItsWorkingFolder) {
  TempHome home;
  // The folder name holds a space, so it must reach the child as one path.
  const QString folder = home.folder("package folder");
  ASSERT_TRUE(QDir().mkpath(folder));
  // pwd -P resolves links, so the expected text is the canonical path plus the newline pwd writes.
  const std::string expected = QFileInfo(folder).canonicalFilePath().toStdString() + "\n";
  StartOptions options;
  options.workingDirectory = folder.toStdString();
  platform::IProcesses& processes = platform::current().processes();
  const struct {
    const char* what;
    std::function<StartResult(const std::vector<std::string>&, const StartOptions&)> start;
  } kinds[] = {
      {"ours", [&](const auto& a, const auto& o) { return processes.start("/bin/sh", a, o); }},
      {"detached", [&](const auto& a, const auto& o) { return processes.startDetached("/bin/sh", a, o); }},
      {"the shell's open", [&](const auto& a, const auto& o) { return processes.shellExecute("/bin/sh", a, false, o); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const std::string out = home.folder("seen").toStdString();
    // Removed before each kind so a file left by the previous kind cannot pass the check.
    QFile::remove(QString::fromStdString(out));
    StartResult started = kind.start({"-c", "pwd -P > \"$0\"", out}, options);
    ASSERT_TRUE(started.process);
    ASSERT_EQ(started.process->wait(10000), IChildProcess::Wait::Exited);
    EXPECT_EQ(readText(out), expected);

    StartOptions missing;
    missing.workingDirectory = home.folder("no such folder").toStdString();
    // A working folder that does not exist must stop the start with ENOENT rather than run the
    // child elsewhere.
    StartResult refused = kind.start({"-c", "exit 0"}, missing);
    EXPECT_FALSE(refused.process);
    EXPECT_EQ(refused.systemError, ENOENT);
  }

  // Behind the elevation tool, which starts its program in a folder of its own choosing.
  const std::string out = home.folder("seen-elevated").toStdString();
  // env -i runs the returned arguments with an empty environment and does not change folder, so
  // the child lands in folder only if elevatedArguments carries it there.
  std::vector<std::string> arguments{"-i"};
  for (const std::string& a : platform::host::elevatedArguments("/usr/bin/env", "/bin/sh", {"-c", "pwd -P > \"$0\"", out},
                                                                folder.toStdString()))
    arguments.push_back(a);
  StartResult elevated = processes.start("/usr/bin/env", arguments);
  ASSERT_TRUE(elevated.process);
  ASSERT_EQ(elevated.process->wait(10000), IChildProcess::Wait::Exited);
  EXPECT_EQ(readText(out), expected);
}

// ---- children that end with us ----

TEST(Starts, OurChildrenEndWhenWeAreKilledWhicheverThreadStartedThem) {
  // As a subreaper, this process adopts the grandchild once its parent dies, so it can be checked
  // and reaped here.
  ASSERT_TRUE(lumo::testkit::becomeSubreaper());  // a child that outlives its parent comes to us
  for (const char* mode : {"this-thread", "exited-thread"}) {
    SCOPED_TRACE(mode);
    TempHome home;
    const std::string pidFile = home.folder("grandchild").toStdString();
    // The helper writes its grandchild's pid to pidFile. mode chooses whether the grandchild is
    // started from the helper's own thread or from a thread that has since exited.
    StartResult parent = platform::current().processes().start(LUMO_PARENT_DEATH_CHILD, {pidFile, mode});
    ASSERT_TRUE(parent.process);
    std::int64_t grandchild = 0;
    // Waits until the pid file holds a positive pid.
    ASSERT_TRUE(lumo::testkit::waitUntil([&] { return (std::ifstream(pidFile) >> grandchild) && grandchild > 0; },
                                         10000, 10));
    // The thread that started it has ended by now: the child must still run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(running(grandchild)) << "ended with the thread that started it";
    EXPECT_EQ(parent.process->wait(0), IChildProcess::Wait::TimedOut) << "the parent waits on it";

    // SIGKILL gives the parent no chance to clean up, so the grandchild can only end through what
    // was set up when it started.
    ASSERT_EQ(kill(static_cast<pid_t>(parent.process->id()), SIGKILL), 0);
    ASSERT_EQ(parent.process->wait(10000), IChildProcess::Wait::Exited);
    EXPECT_TRUE(endedSoon(grandchild)) << "outlived its parent";
    // The killed grandchild comes to us as a zombie; anything still running was left behind.
    QStringList left;
    // The first field of each entry is a pid. Only entries still running count as left behind;
    // zombies do not.
    for (const QString& child : lumo::testkit::childProcesses())
      if (running(child.section(' ', 0, 0).toLongLong())) left << child;
    // Ends and reaps everything adopted before the next mode runs.
    lumo::testkit::endLeftChildren();
    EXPECT_TRUE(left.isEmpty()) << left.join("; ").toStdString();
  }
}

}  // namespace
