#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/Platform.h"
#include "platform/Processes.h"
#include "tests/kit/TempHome.h"

using platform::IChildProcess;

namespace {

platform::IProcesses& processes() { return platform::current().processes(); }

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
  for (const auto& c : cases) {
    auto started = processes().start("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(started.process) << c.script;
    ASSERT_EQ(started.process->wait(10000), IChildProcess::Wait::Exited) << c.script;
    EXPECT_EQ(started.process->exitCode(), c.code) << c.script;
  }
}

TEST(PlatformProcesses, AProgramThatDoesNotExistDoesNotStart) {
  auto started = processes().start("/nonexistent/program", {});
  EXPECT_FALSE(started.process);
  EXPECT_NE(started.systemError, 0);
}

TEST(PlatformProcesses, ArgumentsArriveVerbatimWithoutAShell) {
  lumo::testkit::TempHome home;
  const std::string out = (home.path() + "/args").toStdString();
  auto started = processes().start("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "$(id)", "\"q\""});
  ASSERT_TRUE(started.process);
  ASSERT_EQ(started.process->wait(10000), IChildProcess::Wait::Exited);
  EXPECT_EQ(lumo::testkit::readFile(QString::fromStdString(out)).toStdString(), "a b|$(id)|\"q\"|");
}

bool processAlive(pid_t pid) { return kill(pid, 0) == 0; }

TEST(PlatformProcesses, TerminateEndsTheChildAndWhatItStarted) {
  lumo::testkit::TempHome home;
  const std::string pidFile = (home.path() + "/grandchild").toStdString();
  auto started = processes().start("/bin/sh", {"-c", "sleep 300 & echo $! > \"$0\"; wait", pidFile});
  ASSERT_TRUE(started.process);
  EXPECT_EQ(started.process->wait(300), IChildProcess::Wait::TimedOut);
  pid_t grandchild = 0;
  for (int i = 0; i < 100 && !grandchild; ++i) {
    std::ifstream(pidFile) >> grandchild;
    if (!grandchild) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(grandchild, 0);
  started.process->terminate(0xFFFFFFFFu);
  EXPECT_EQ(started.process->exitCode(), 0xFFFFFFFFu);
  EXPECT_FALSE(processAlive(static_cast<pid_t>(started.process->id())));
  // The grandchild was in the same group; it may linger a moment as a zombie of init.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name, state;
    gone = !(stat >> pid >> name >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

TEST(PlatformProcesses, NamedMutexesExcludeAndRelease) {
  lumo::testkit::TempHome home;
  const std::string name = "{TEST-MUTEX}";
  EXPECT_FALSE(processes().namedMutexExists(name));
  auto first = processes().createNamedMutex(name);
  ASSERT_EQ(first.status, platform::CreateMutexResult::Status::Created);
  EXPECT_TRUE(processes().namedMutexExists(name));
  auto second = processes().createNamedMutex(name);
  EXPECT_EQ(second.status, platform::CreateMutexResult::Status::AlreadyExists);
  EXPECT_FALSE(second.mutex);
  EXPECT_TRUE(processes().namedMutexExists(name)) << "asking must not disturb the owner";
  first.mutex.reset();
  EXPECT_FALSE(processes().namedMutexExists(name));
  EXPECT_EQ(processes().createNamedMutex(name).status, platform::CreateMutexResult::Status::Created);
}

TEST(PlatformProcesses, ANameCannotLeaveTheRuntimeFolder) {
  lumo::testkit::TempHome home;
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

  std::atomic<int> results[2];
  std::thread sender([&] {
    results[0] = static_cast<int>(processes().sendMessage("msgTestWnd", 7, 3000));
    results[1] = static_cast<int>(processes().sendMessage("msgTestWnd", 1025, 3000));
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (received.size() >= 2) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  sender.join();
  EXPECT_EQ(received, (std::vector<unsigned>{7, 1025}));
  EXPECT_EQ(results[0], static_cast<int>(platform::SendResult::Delivered));
  EXPECT_EQ(results[1], static_cast<int>(platform::SendResult::Delivered));

  window.reset();
  EXPECT_EQ(processes().sendMessage("msgTestWnd", 1025, 500), platform::SendResult::NoWindow);
  EXPECT_FALSE(processes().messageWindowExists("msgTestWnd"));
}

TEST(PlatformProcesses, AStaleSocketFileDoesNotBlockANewWindow) {
  lumo::testkit::TempHome home;
  lumo::testkit::writeFile(home.path() + "/runtime/msgStaleWnd.sock", "left by a crashed process");
  std::string error;
  EXPECT_TRUE(processes().createMessageWindow("msgStaleWnd", [](unsigned) {}, &error)) << error;
}

TEST(CommandLine, SplitsAndJoinsWithTheWindowsRules) {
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
  for (const auto& c : cases) {
    EXPECT_EQ(platform::splitCommandLine(c.text), c.arguments) << c.text;
    EXPECT_EQ(platform::splitCommandLine(platform::joinCommandLine(c.arguments)), c.arguments) << c.text;
  }
  EXPECT_EQ(platform::joinCommandLine({"setNvidiaUserProfile", "Orvena Pro", "SHIM_RENDERING_MODE", "AUTO_SELECT"}),
            "setNvidiaUserProfile \"Orvena Pro\" SHIM_RENDERING_MODE AUTO_SELECT");
}

}  // namespace
