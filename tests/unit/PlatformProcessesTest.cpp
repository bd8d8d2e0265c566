/*
 * Exercises the process layer reached through platform::current().processes(): starting children
 * and reading their exit codes, ending a child together with its group, which children end with
 * their parent, the argument list built for elevated starts, the checks on environment paths when
 * running as root for another user, named mutexes and message windows, and command-line splitting.
 * Most tests set up a TempHome, and the runtime folder used by mutexes and windows lies inside it,
 * so folders and files planted there are exactly what the code under test meets. Tests that need
 * root skip themselves, or just their root-only cases, without it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/ElevatedEnvironment.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

using platform::IChildProcess;

namespace {

// Fetches the current platform's processes object anew on each call.
platform::IProcesses& processes() { return platform::current().processes(); }

// Normal exits and deaths by signal from a POSIX child must arrive as the 32-bit codes in the
// table; exit 255 arrives as all ones.
TEST(PlatformProcesses, ExitCodesArriveWindowsShaped) {
  const struct {
    const char* script;
    std::uint32_t code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 4", 4},
      {"exit 255", 0xFFFFFFFFu},  // how an exit(-1) arrives
      {"kill -SEGV $$", 0xC0000005u},
      {"kill -BUS $$", 0xC0000005u},
      {"kill -ILL $$", 0xC000001Du},
      {"kill -FPE $$", 0xC0000094u},
      {"kill -ABRT $$", 3u},
      {"kill -TERM $$", 0xC0000000u + SIGTERM},
  };
  // Each script runs under /bin/sh -c; kill with $$ makes the shell signal itself, so the wait
  // sees a death by signal rather than an exit.
  for (const auto& c : cases) {
    auto started = processes().start("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(started.process) << c.script;
    ASSERT_EQ(started.process->wait(10000), IChildProcess::Wait::Exited) << c.script;
    EXPECT_EQ(started.process->exitCode(), c.code) << c.script;
  }
}

// A failed start yields no process and a non-zero system error rather than a child that exits at
// once.
TEST(PlatformProcesses, AProgramThatDoesNotExistDoesNotStart) {
  auto started = processes().start("/nonexistent/program", {});
  EXPECT_FALSE(started.process);
  EXPECT_NE(started.systemError, 0);
}

TEST(PlatformProcesses, ArgumentsArriveVerbatimWithoutAShell) {
  lumo::testkit::TempHome home;
  const std::string out = (home.path() + "/args").toStdString();
  // With sh -c the word after the script becomes $0 and the rest $1 onwards, so the output file is
  // $0; "$(id)" arriving literally shows that no shell re-parses the arguments on the way.
  auto started = processes().start("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "$(id)", "\"q\""});
  ASSERT_TRUE(started.process);
  ASSERT_EQ(started.process->wait(10000), IChildProcess::Wait::Exited);
  EXPECT_EQ(lumo::testkit::readFile(QString::fromStdString(out)).toStdString(), "a b|$(id)|\"q\"|");
}

// Signal 0 only asks whether the process exists and may be signalled, so a zombie still counts as
// alive and a refused signal counts as not alive.
bool processAlive(pid_t pid) { return kill(pid, 0) == 0; }

// Gone, or only a zombie waiting for init.
bool endedSoon(pid_t pid) {
  // Polls /proc/<pid>/stat for about two seconds; the third field is the state, and a file that
  // cannot be read means the process is gone.
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    if (!(stat >> id >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(PlatformProcesses, TerminateEndsTheChildAndWhatItStarted) {
  lumo::testkit::TempHome home;
  const std::string pidFile = (home.path() + "/grandchild").toStdString();
  // The shell starts sleep in the background, writes its pid into the file named by $0 and waits,
  // so the child lives until something ends it from outside.
  auto started = processes().start("/bin/sh", {"-c", "sleep 300 & echo $! > \"$0\"; wait", pidFile});
  ASSERT_TRUE(started.process);
  // A short wait that times out confirms the child still runs before it is terminated.
  EXPECT_EQ(started.process->wait(300), IChildProcess::Wait::TimedOut);
  pid_t grandchild = 0;
  // The shell may not have written the pid file yet, so it is read again every 20 ms for about two
  // seconds.
  for (int i = 0; i < 100 && !grandchild; ++i) {
    std::ifstream(pidFile) >> grandchild;
    if (!grandchild) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(grandchild, 0);
  // The child must be reaped by the time terminate returns: its exit code is the one passed in,
  // and its id no longer answers signal 0, which a zombie still would.
  started.process->terminate(0xFFFFFFFFu);
  EXPECT_EQ(started.process->exitCode(), 0xFFFFFFFFu);
  EXPECT_FALSE(processAlive(static_cast<pid_t>(started.process->id())));
  // The grandchild was in the same group.
  EXPECT_TRUE(endedSoon(grandchild));
}

// The program named by LUMO_OWNED_CHILDREN_CHILD prints the ids of an owned and a detached sleep,
// then ends through terminateCurrentProcess; afterwards only the detached one may still be alive.
TEST(PlatformProcesses, ChildrenOfOursEndWithUsAndADetachedOneLivesOn) {
  lumo::testkit::ProgramRun run;
  run.program = LUMO_OWNED_CHILDREN_CHILD;
  const auto result = run.run();
  ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
  long long owned = 0, detached = 0;
  ASSERT_EQ(std::sscanf(result.standardOutput.constData(), "%lld %lld", &owned, &detached), 2);
  EXPECT_TRUE(endedSoon(static_cast<pid_t>(owned)));
  EXPECT_TRUE(processAlive(static_cast<pid_t>(detached)));
  // The detached sleep outlives the test otherwise, so it is killed here.
  kill(static_cast<pid_t>(detached), SIGKILL);
}

TEST(PlatformProcesses, TerminateReportsAChildItMayNotSignalInsteadOfWaitingForIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become a user that may not signal its own child";
  auto started = processes().start("/bin/sleep", {"30"});
  ASSERT_TRUE(started.process);
  // Root stays the saved id, so the test can come back; meanwhile the child is not ours to end,
  // as with an elevated child.
  ASSERT_EQ(setresuid(65534, 65534, 0), 0);
  // While the effective id is not root, signalling the child fails, and terminate must return
  // false at once instead of waiting for an end that would not come.
  const bool ended = started.process->terminate(0xFFFFFFFFu);
  ASSERT_EQ(setresuid(0, 0, 0), 0);
  EXPECT_FALSE(ended);
  // wait(0) only looks, without blocking.
  EXPECT_EQ(started.process->wait(0), IChildProcess::Wait::TimedOut) << "it still runs";
  // Back as root the child can be ended, and its exit code is the one passed to terminate.
  EXPECT_TRUE(started.process->terminate(0xFFFFFFFFu));
  EXPECT_EQ(started.process->exitCode(), 0xFFFFFFFFu);
  EXPECT_TRUE(started.process->terminate(5)) << "ending an ended child is no failure";
}

TEST(PlatformProcesses, OnlyAbsoluteProgramPathsStart) {
  // relativeFilePath gives a path that would reach /bin/true from the current folder, so a
  // relative path that resolves is refused too, alongside bare names and the empty string, each
  // with EINVAL from both start and shellExecute.
  const std::string relative = QDir::current().relativeFilePath("/bin/true").toStdString();
  for (const std::string& program : {std::string("true"), std::string("sh"), relative, std::string()}) {
    SCOPED_TRACE(program);
    auto plain = processes().start(program, {});
    EXPECT_FALSE(plain.process);
    EXPECT_EQ(plain.systemError, EINVAL);
    auto shell = processes().shellExecute(program, {}, false);
    EXPECT_FALSE(shell.process) << "no search path for the shell's start either";
    EXPECT_EQ(shell.systemError, EINVAL);
  }
}

TEST(PlatformProcesses, ElevatedStartsCarryOnlyTheVariablesThatPickMachineAndFolders) {
  lumo::testkit::TempHome home;
  const struct {
    const char* name;
    const char* value;
    bool forwarded;
  } variables[] = {
      {"LUMO_MACHINE_PROFILE", "/opt/machines/a b.json", true},
      // No elevated child reaches a service, and a root child must not take one from the user.
      {"LUMO_SETTINGS_URL", "http://127.0.0.1:9/settings?x=1&y=$(id)", false},
      {"LUMO_TELEMETRY_URL", "http://127.0.0.1:9/t", false},
      {"LUMO_TELEMETRY_NEW_URL", "http://127.0.0.1:9/n", false},
      {"LUMO_TELEMETRY_ET_URL", "http://127.0.0.1:9/e", false},
      {"LUMO_PACKAGE_DOMAIN", "127.0.0.1:9", false},
      {"LUMO_EXTRA_CA_FILE", "/tmp/ca.pem", false},
  };
  platform::IProcesses& host = processes();  // chosen before the profile variable below is set
  // Because env -i clears the environment, any value that reaches the script must come from the
  // argument list elevatedArguments builds after these variables are set.
  for (const auto& v : variables) qputenv(v.name, v.value);
  const std::string out = (home.path() + "/seen").toStdString();
  // Prints LUMO_HOME, every test variable and the first argument, each followed by '|', into the
  // file named by $0; a variable that is not set prints as an empty field.
  const std::string script =
      "printf '%s|' \"$LUMO_HOME\" \"$LUMO_MACHINE_PROFILE\" \"$LUMO_SETTINGS_URL\" \"$LUMO_TELEMETRY_URL\" "
      "\"$LUMO_TELEMETRY_NEW_URL\" \"$LUMO_TELEMETRY_ET_URL\" \"$LUMO_PACKAGE_DOMAIN\" \"$LUMO_EXTRA_CA_FILE\" \"$1\" "
      "> \"$0\"";
  // The elevation tool starts its program with a cleared environment: `env -i` does the same here.
  std::vector<std::string> arguments{"-i"};
  for (const std::string& a : platform::host::elevatedArguments("/usr/bin/env", "/bin/sh", {"-c", script, out, "x y"}))
    arguments.push_back(a);
  auto started = host.start("/usr/bin/env", arguments);
  // Unset at once so later tests do not see them; the child already has its arguments.
  for (const auto& v : variables) qunsetenv(v.name);
  ASSERT_TRUE(started.process);
  ASSERT_EQ(started.process->wait(10000), IChildProcess::Wait::Exited);
  // The expected line holds the TempHome path, the profile value, an empty field for every refused
  // variable, and "x y" kept as one argument.
  std::string expected = home.path().toStdString() + "|";
  for (const auto& v : variables) expected += std::string(v.forwarded ? v.value : "") + "|";
  EXPECT_EQ(lumo::testkit::readFile(QString::fromStdString(out)).toStdString(), expected + "x y|");

  // Programs `env` would misread, or that would be looked up on the search path.
  for (const char* program : {"installer", "bin/installer", "/opt/a=b/installer", ""})
    EXPECT_TRUE(platform::host::elevatedArguments("/usr/bin/env", program, {}).empty()) << program;
}

// Run as root for user 4242, a folder or file named by our variables is taken only when no one
// but root and that user could have put it there or could change it.
TEST(PlatformProcesses, AnElevatedChildTakesOnlyPathsNoOtherUserControls) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of other users needs root";
  constexpr unsigned kUser = 4242;
  constexpr unsigned kOther = 4343;
  QTemporaryDir base;  // root's, 0700, under the sticky /tmp
  ASSERT_TRUE(base.isValid());
  const std::string root = base.path().toStdString();
  // Creates a folder or file under the base, then sets its owner and mode; folders start at 0700
  // before chmod.
  const auto make = [&](const std::string& relative, bool folder, unsigned owner, mode_t mode) {
    const std::string path = root + "/" + relative;
    if (folder) ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    else std::ofstream(path) << "{}";
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  };
  make("root-home", true, 0, 0700);
  make("user-home", true, kUser, 0755);
  make("other-home", true, kOther, 0700);
  make("group-home", true, kUser, 0770);
  make("open-home", true, 0, 01777);
  make("profile.json", false, kUser, 0644);
  make("open-profile.json", false, kUser, 0666);
  make("other-parent", true, kOther, 0755);
  make("other-parent/home", true, kUser, 0700);
  make("open-parent", true, 0, 0777);
  make("open-parent/home", true, kUser, 0700);
  make("sticky-parent", true, 0, 01777);
  make("sticky-parent/home", true, kUser, 0700);
  // Both links point at entries that pass on their own, so the link itself must be what is
  // refused.
  ASSERT_EQ(::symlink((root + "/user-home").c_str(), (root + "/link-home").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/sticky-parent").c_str(), (root + "/link-parent").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);

  // Accepted: folders and files owned by root or kUser that no one else may write, and a kUser
  // folder under a root-owned sticky folder; refused: another owner, group or world write, a link
  // anywhere on the path, objects that are neither file nor folder, and missing paths.
  const struct {
    const char* path;
    const char* refusal;  // nullptr: taken
  } cases[] = {
      {"root-home", nullptr},
      {"user-home", nullptr},
      {"user-home/", nullptr},
      {"profile.json", nullptr},
      {"sticky-parent/home", nullptr},
      {"other-home", "other-home belongs to user 4343"},
      {"group-home", "group-home may be written by others (mode 0770)"},
      {"open-home", "open-home may be written by others (mode 1777)"},
      {"open-profile.json", "open-profile.json may be written by others (mode 0666)"},
      {"other-parent/home", "other-parent belongs to user 4343"},
      {"open-parent/home", "open-parent may be written by others (mode 0777)"},
      {"link-home", "link-home is a symbolic link"},
      {"link-parent/home", "link-parent is a symbolic link"},
      {"link-parent/../user-home", "link-parent is a symbolic link"},
      {"fifo", "fifo is neither a file nor a folder"},
      {"missing", "missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // An empty string means the path is taken; otherwise the text names the offending path under
    // the base and why.
    const std::string refusal = platform::elevatedPathRefusal(root + "/" + c.path, kUser);
    if (!c.refusal) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_EQ(refusal, root + "/" + c.refusal);
    }
  }
  // The elevated process itself and the other user's own folders are no matter of this check.
  EXPECT_EQ(platform::elevatedPathRefusal(root + "/other-home", kOther), "");

  // The check applies only to a process run as root for someone else, as the elevation
  // tool tells it; a root process of root's own takes its variables as they are.
  lumo::testkit::TempHome restored;  // gives LUMO_HOME back as it was
  // Without PKEXEC_UID this root process counts as running for itself, so even the other user's
  // folder is taken as it stands.
  qputenv("LUMO_HOME", QByteArray::fromStdString(root + "/other-home"));
  EXPECT_EQ(platform::environmentPath("LUMO_HOME").path, root + "/other-home");
  qputenv("PKEXEC_UID", QByteArray::number(kUser));
  // With PKEXEC_UID naming kUser the same value is refused: the path comes back empty and the
  // refusal quotes the variable, the user it runs for and the reason.
  const platform::EnvironmentPath refused = platform::environmentPath("LUMO_HOME");
  EXPECT_EQ(refused.path, "");
  EXPECT_EQ(refused.refusal, "LUMO_HOME=" + root + "/other-home refused: running as root for user 4242, " + root +
                                 "/other-home belongs to user 4343; nothing is taken from it");
  // The user's own folder passes and is taken.
  qputenv("LUMO_HOME", QByteArray::fromStdString(root + "/user-home"));
  EXPECT_EQ(platform::environmentPath("LUMO_HOME").path, root + "/user-home");
  qunsetenv("PKEXEC_UID");
}

TEST(PlatformProcesses, AQuitMessageReturnsOnceTheReceiverHasEnded) {
  // The receiver gets exitLingerMs as its second argument; with the short values the send must
  // report Delivered only once the receiver has exited, with the long one it times out while the
  // receiver still runs.
  const struct {
    const char* exitLingerMs;
    int timeoutMs;
    platform::SendResult result;
    bool receiverEnded;
  } cases[] = {
      {"0", 3000, platform::SendResult::Delivered, true},
      {"700", 3000, platform::SendResult::Delivered, true},
      {"60000", 500, platform::SendResult::TimedOut, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exitLingerMs);
    lumo::testkit::TempHome home;
    auto receiver = processes().start(LUMO_MESSAGE_WINDOW_CHILD, {"msgQuitWnd", c.exitLingerMs});
    ASSERT_TRUE(receiver.process);
    // The send is made only once the receiver's window exists, so its result reflects delivery
    // rather than a window not made yet.
    ASSERT_TRUE(lumo::testkit::waitUntil([] { return processes().messageWindowExists("msgQuitWnd"); }, 10000));
    EXPECT_EQ(processes().sendMessage("msgQuitWnd", 1025, c.timeoutMs), c.result);
    // wait(0) only looks, so this shows whether the receiver had already exited when sendMessage
    // returned.
    const bool ended = receiver.process->wait(0) == IChildProcess::Wait::Exited;
    EXPECT_EQ(ended, c.receiverEnded) << "the send returned while the receiver was still on its way out";
    if (ended) {
      EXPECT_EQ(receiver.process->exitCode(), 0u);
    }
    // Ends a receiver still running after a timeout; for one already ended this is harmless, since
    // terminating an ended child reports success.
    receiver.process->terminate(0);
  }
}

// Runtime folders as another local user could have left them for us.
const struct PlantedFolder {
  // Each entry plants something at the runtime path, says whether planting needs root (giving a
  // folder to another user does), and holds the reason text the refusal must contain.
  const char* what;
  std::function<void(const QString& runtime, const QString& elsewhere)> plant;
  bool needsRoot;
  const char* reason;
} kPlantedFolders[] = {
    {"open to everyone", [](const QString& r, const QString&) { mkdir(qPrintable(r), 0700); chmod(qPrintable(r), 0777); },
     false, "its mode is 0777, not 0700"},
    {"readable by the group", [](const QString& r, const QString&) { mkdir(qPrintable(r), 0700); chmod(qPrintable(r), 0750); },
     false, "its mode is 0750, not 0700"},
    {"a link to a private folder", [](const QString& r, const QString& e) { symlink(qPrintable(e), qPrintable(r)); },
     false, "it is a symbolic link"},
    {"a plain file", [](const QString& r, const QString&) { lumo::testkit::writeFile(r, "x"); }, false,
     "it is not a folder"},
    {"another user's", [](const QString& r, const QString&) { mkdir(qPrintable(r), 0700); (void)chown(qPrintable(r), 65534, 65534); },
     true, "it belongs to user 65534, not 0"},
};

TEST(PlatformProcesses, ARuntimeFolderThatIsNotPrivateIsRefused) {
  for (const PlantedFolder& c : kPlantedFolders) {
    SCOPED_TRACE(c.what);
    // Root-only cases are passed over, not failed, when the test runs without root.
    if (c.needsRoot && geteuid() != 0) continue;
    lumo::testkit::TempHome home;
    const QString runtime = home.folder("runtime");
    const QString elsewhere = home.folder("elsewhere");
    ASSERT_EQ(mkdir(qPrintable(elsewhere), 0700), 0);
    // Planted before any call, so the first mutex or window call is the one that meets it.
    c.plant(runtime, elsewhere);

    auto created = processes().createNamedMutex("{TEST-MUTEX}");
    EXPECT_EQ(created.status, platform::CreateMutexResult::Status::Failed);
    EXPECT_FALSE(created.mutex);
    // The mutex error must carry the full runtime path and the reason; the window error is checked
    // only for the reason.
    EXPECT_NE(created.error.find("runtime folder " + runtime.toStdString() + " refused: " + c.reason), std::string::npos)
        << created.error;
    EXPECT_FALSE(processes().namedMutexExists("{TEST-MUTEX}"));
    std::string error;
    EXPECT_FALSE(processes().createMessageWindow("msgTestWnd", [](unsigned) {}, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(processes().messageWindowExists("msgTestWnd"));
    EXPECT_EQ(processes().sendMessage("msgTestWnd", 1025, 500), platform::SendResult::Failed);
    // Nothing may appear in the link's target, so no call created anything through it.
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing is made through a link";
  }
}

TEST(PlatformProcesses, LockFilesAreUsedOnlyWhenTheyArePlainFilesOfOurs) {
  const struct {
    const char* what;
    std::function<void(const std::string& lock, const std::string& elsewhere)> plant;
  } cases[] = {
      {"a link to another file", [](const std::string& l, const std::string& e) { symlink((e + "/target").c_str(), l.c_str()); }},
      // Opening a FIFO to read waits for a writer: that must not hang the caller.
      {"a FIFO", [](const std::string& l, const std::string&) { mkfifo(l.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lumo::testkit::TempHome home;
    const std::string elsewhere = home.folder("elsewhere").toStdString();
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // Creating a first mutex makes the runtime folder, so the object planted next can sit in it as
    // the lock file of the name tested below.
    ASSERT_EQ(processes().createNamedMutex("{TEST-SETUP}").status, platform::CreateMutexResult::Status::Created);
    c.plant(home.folder("runtime").toStdString() + "/{TEST-MUTEX}.lock", elsewhere);

    // Both asking and creating must treat the planted object as unusable, without following the
    // link or blocking on the FIFO.
    EXPECT_FALSE(processes().namedMutexExists("{TEST-MUTEX}"));
    auto created = processes().createNamedMutex("{TEST-MUTEX}");
    EXPECT_EQ(created.status, platform::CreateMutexResult::Status::Failed);
    EXPECT_FALSE(created.error.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(elsewhere + "/target"))) << "the link was followed";
  }
}

TEST(PlatformProcesses, NamedMutexesExcludeAndRelease) {
  lumo::testkit::TempHome home;
  const std::string name = "{TEST-MUTEX}";
  EXPECT_FALSE(processes().namedMutexExists(name));
  auto first = processes().createNamedMutex(name);
  ASSERT_EQ(first.status, platform::CreateMutexResult::Status::Created);
  EXPECT_TRUE(processes().namedMutexExists(name));
  // A second create on a held name reports AlreadyExists and hands back no mutex.
  auto second = processes().createNamedMutex(name);
  EXPECT_EQ(second.status, platform::CreateMutexResult::Status::AlreadyExists);
  EXPECT_FALSE(second.mutex);
  EXPECT_TRUE(processes().namedMutexExists(name)) << "asking must not disturb the owner";
  // Dropping the owning handle releases the name, so asking sees it free and it can be created
  // again.
  first.mutex.reset();
  EXPECT_FALSE(processes().namedMutexExists(name));
  EXPECT_EQ(processes().createNamedMutex(name).status, platform::CreateMutexResult::Status::Created);
}

TEST(PlatformProcesses, ANameCannotLeaveTheRuntimeFolder) {
  lumo::testkit::TempHome home;
  // The slashes and dots are kept inside the runtime folder, so the home folder ends up holding
  // only runtime itself.
  auto created = processes().createNamedMutex("../../escape/name");
  ASSERT_EQ(created.status, platform::CreateMutexResult::Status::Created);
  EXPECT_FALSE(QDir(home.path() + "/escape").exists());
  EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(",").toStdString(), "runtime");
}

TEST(PlatformProcesses, MessageWindowsReceiveMessagesFromOtherThreads) {
  lumo::testkit::TempHome home;
  std::vector<unsigned> received;
  std::string error;
  auto window = processes().createMessageWindow("msgTestWnd", [&](unsigned m) { received.push_back(m); }, &error);
  ASSERT_TRUE(window) << error;
  EXPECT_FALSE(processes().createMessageWindow("msgTestWnd", [](unsigned) {}, &error)) << "the title is taken";

  // Atomic because the sender thread writes these while the main thread runs the event loop.
  std::atomic<int> results[2];
  std::thread sender([&] {
    results[0] = static_cast<int>(processes().sendMessage("msgTestWnd", 7, 3000));
    results[1] = static_cast<int>(processes().sendMessage("msgTestWnd", 1025, 3000));
  });
  // The main thread runs a Qt event loop while the sender blocks: a 5 ms poll quits once both
  // messages are in, and a five-second timer caps the wait.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (received.size() >= 2) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  sender.join();
  // Both arrive, in the order sent.
  EXPECT_EQ(received, (std::vector<unsigned>{7, 1025}));
  EXPECT_EQ(results[0], static_cast<int>(platform::SendResult::Delivered));
  EXPECT_EQ(results[1], static_cast<int>(platform::SendResult::Delivered));

  // Destroying the window frees its title, so a send now reports NoWindow rather than Failed.
  window.reset();
  EXPECT_EQ(processes().sendMessage("msgTestWnd", 1025, 500), platform::SendResult::NoWindow);
  EXPECT_FALSE(processes().messageWindowExists("msgTestWnd"));
}

TEST(PlatformProcesses, AStaleSocketFileDoesNotBlockANewWindow) {
  lumo::testkit::TempHome home;
  ASSERT_EQ(mkdir(qPrintable(home.folder("runtime")), 0700), 0);
  // A leftover file at the window's socket path, named by the title plus .sock in the runtime
  // folder, must not make the create fail.
  lumo::testkit::writeFile(home.path() + "/runtime/msgStaleWnd.sock", "left by a crashed process");
  std::string error;
  EXPECT_TRUE(processes().createMessageWindow("msgStaleWnd", [](unsigned) {}, &error)) << error;
}

TEST(CommandLine, SplitsAndJoinsWithTheWindowsRules) {
  // Windows quoting rules: backslashes are literal unless they precede a quote, two before a quote
  // give one, a doubled quote inside quotes gives a quote, and shell syntax is plain text split on
  // whitespace.
  const struct {
    const char* text;
    std::vector<std::string> arguments;
  } cases[] = {
      {"dx11_0", {"dx11_0"}},
      {"nvidiaGeting GYSNC_APPLICATIONMODE", {"nvidiaGeting", "GYSNC_APPLICATIONMODE"}},
      {"setNvidiaUserProfile \"Orvena Pro\" SHIM_RENDERING_MODE INTEGRATED",
       {"setNvidiaUserProfile", "Orvena Pro", "SHIM_RENDERING_MODE", "INTEGRATED"}},
      {"-check_intel_discrete_card 56A0", {"-check_intel_discrete_card", "56A0"}},
      {"  a\t b  ", {"a", "b"}},
      {"\"\"", {""}},
      {"a\\\\b", {"a\\\\b"}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"$(reboot) ;rm -rf /", {"$(reboot)", ";rm", "-rf", "/"}},
      {"", {}},
  };
  // Each text must split to its list, and joining that list then splitting again must give it
  // back, so join must quote whatever split would otherwise change.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::splitCommandLine(c.text), c.arguments) << c.text;
    EXPECT_EQ(platform::splitCommandLine(platform::joinCommandLine(c.arguments)), c.arguments) << c.text;
  }
  // The argument with a space is quoted, and the plain words stay bare.
  EXPECT_EQ(platform::joinCommandLine({"setNvidiaUserProfile", "Orvena Pro", "SHIM_RENDERING_MODE", "AUTO_SELECT"}),
            "setNvidiaUserProfile \"Orvena Pro\" SHIM_RENDERING_MODE AUTO_SELECT");
}

}  // namespace
