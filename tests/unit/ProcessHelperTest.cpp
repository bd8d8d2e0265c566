#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <dirent.h>
#include <fstream>
#include <string>

#include "app/ProcessHelper.h"
#include "platform/Processes.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// This program lives in build/bin beside the daemon stand-in, where the
// launchers look for it.

namespace {

constexpr char kDaemonProfile[] = R"({
  "name": "daemon-answers", "os": {},
  "daemon": {
    "commands": {
      "dx11_0": {"exit_code": 1},
      "dx9_0": {"exit_code": -1},
      "qsv": {"hang": true},
      "cuvid": {"crash": "access_violation"},
      "nv_enc": {"crash": "abort"},
      "setNvidiaUserProfile \"Orvena Pro\" SHIM_RENDERING_MODE INTEGRATED": {"exit_code": 7}
    },
    "other_commands": {"exit_code": 0}
  }
})";

class ProcessHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before every test, so each test sees the same command answers. Commands not listed fall
    // under `other_commands` with exit code 0.
    lumo::testkit::writeFile(home_.path() + "/machine.json", kDaemonProfile);
    qputenv("LUMO_MACHINE_PROFILE", (home_.path() + "/machine.json").toUtf8());
  }
  void TearDown() override { qunsetenv("LUMO_MACHINE_PROFILE"); }

  lumo::testkit::TempHome home_;
};

// Running daemons whose command line is exactly `argument`.
int daemonsRunning(const std::string& argument) {
  // /proc stores each command line as NUL-separated arguments. Wrapping `argument` in NULs
  // therefore matches it only as a whole argument, never as part of a longer one.
  int count = 0;
  DIR* proc = opendir("/proc");
  // If /proc cannot be opened the loop body never runs and the count is 0. Entries that are not
  // processes read as empty and match nothing.
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find("kxdaemon") != std::string::npos && all.find(std::string(1, '\0') + argument + '\0') != std::string::npos)
      ++count;
  }
  if (proc) closedir(proc);
  return count;
}

TEST_F(ProcessHelperTest, DaemonCommandsAnswerAsTheMachineSays) {
  const struct {
    const wchar_t* command;
    int status;
    int exitCode;
  } cases[] = {
      {L"dx11_0", 0, 1},
      {L"dx9_0", 0, -1},
      {L"amf_enc", 0, 0},
      {L"cuvid", 0, static_cast<int>(0xC0000005u)},
      {L"nv_enc", 0, 3},
      {L"setNvidiaUserProfile \"Orvena Pro\" SHIM_RENDERING_MODE INTEGRATED", 0, 7},
  };
  for (const auto& c : cases) {
    // Preset to a value no case expects, so a launcher that leaves `exitCode` untouched fails the
    // check.
    int exitCode = 12345;
    // Every command reports status 0, including the crashing ones. Their crash shows only in the
    // exit code: 0xC0000005 for the access violation and 3 for the abort.
    EXPECT_EQ(process_helper::check_lumo_helper(c.command, exitCode), c.status);
    EXPECT_EQ(exitCode, c.exitCode) << QString::fromWCharArray(c.command).toStdString();
  }
}

TEST_F(ProcessHelperTest, AHangingDaemonIsKilledAfterTheLimit) {
  int exitCode = 0;
  // The hanging `qsv` command gives status -2 with exit code -1, and no daemon with that argument
  // may still be running afterwards.
  EXPECT_EQ(process_helper::check_lumo_helper(L"qsv", exitCode), -2);
  EXPECT_EQ(exitCode, -1);
  EXPECT_EQ(daemonsRunning("qsv"), 0);
}

TEST_F(ProcessHelperTest, AMissingDaemonIsNotStarted) {
  int exitCode = 0;
  // Points at a daemon path that does not exist in the temporary home. The launcher returns -1 and
  // sets `exitCode` to -1 as well.
  EXPECT_EQ(process_helper::runDaemonCommand((home_.path() + "/kxdaemon").toStdString(), L"dx11_0", exitCode), -1);
  EXPECT_EQ(exitCode, -1);
}

TEST_F(ProcessHelperTest, ShellStartsOpenAndPassParametersAsArguments) {
  // Quoted parameters stay one argument.
  const std::wstring file = (home_.path() + "/a b; touch injected").toStdWString();
  auto child = process_helper::createNewProcess(L"/usr/bin/touch", L"\"" + file + L"\"", false);
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait(10000), platform::IChildProcess::Wait::Exited);
  EXPECT_EQ(child->exitCode(), 0u);
  EXPECT_TRUE(QFile::exists(QString::fromStdWString(file)));
  // The relative name `injected` would be created in the working directory if the text after `;`
  // had run as a command.
  EXPECT_FALSE(QFile::exists("injected"));
  EXPECT_FALSE(process_helper::createNewProcess(L"/nonexistent/installer", L"", false));
  // A bare name is not looked up on the search path, elevated or not.
  for (bool elevated : {false, true}) EXPECT_FALSE(process_helper::createNewProcess(L"touch", L"x", elevated));
}

TEST_F(ProcessHelperTest, SelfProbesOfAProgramThatCannotStartAnswerZero) {
  // A program that cannot start answers 0 to a probe, the same code as "not supported".
  EXPECT_EQ(process_helper::runProbeProcess((home_.path() + "/missing").toStdString(), "-cmd_qt6render_gl_sw_support"), 0u);
}

}  // namespace
