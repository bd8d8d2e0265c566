/*
 * Runs the real program through the NVIDIA driver upgrade and checks what it shows, reports,
 * starts and leaves on disk. Each test builds a package with PackageBuilder and serves it from the
 * fixture's loopback server. It then writes switches that offer the package's address and digests,
 * starts a Machine and its Window, and presses the upgrade button. The package must be served
 * before the Machine starts, because its address goes into the switches. Telemetry must be started
 * before the Window so that every state report is captured. Results are read back from the page
 * labels and buttons, the telemetry state sequence, the single result report, the recorded
 * installer and host starts, and the files under the machine's home.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/profile/DiskStates.h"
#include "platform/profile/MachineState.h"
#include "tests/kit/DriverOffer.h"
#include "tests/kit/PackageBuilder.h"
#include "tests/kit/ZipWriter.h"
#include "tests/unit/WindowRun.h"

// The driver update as a person goes through it: the real program on the
// machine with an old NVIDIA driver, the package served over loopback HTTP,
// "Upgrade the driver" pressed over the accessibility bus, and what the flow
// shows, reports, starts and leaves on the disk.

using namespace window_run;
using lumo::testkit::BuiltPackage;
using lumo::testkit::PackageBuilder;
using lumo::testkit::PackageKind;

namespace {

// Device instance path of the card. It keys the installer edit and must come back as the host's
// second argument; the host's fourth argument is this string without its last backslash segment.
constexpr char kCardInstance[] = R"(PCI\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1\4&2B8F3A1C&0&0008)";
using lumo::testkit::kOfferedDriverVersion;
// Both installer edits report this version, and the tests expect it in the result report and in
// EnvDetect.json.
constexpr const char* kNewVersion = kOfferedDriverVersion;
// Two minutes: the upper bound for every wait on the flow in this file.
constexpr int kFlowTimeoutMs = 120000;

// Every check on, and the package of `offer` offered for the machine's RTX 3060, downloaded by us.
std::string installSwitches(const json& offer, int retries = 3) {
  // url, md5 and package_type are removed from the base entry because merge_patch only adds and
  // overwrites keys. Without the erase, the base's values would leak into a case that leaves them
  // out, such as the one with no digest.
  json entry = lumo::testkit::nvidiaDriverOffer("", "");
  for (const char* unset : {"url", "md5", "package_type"}) entry.erase(unset);
  entry.merge_patch(offer);
  // Starts from window_run's default switches, so everything else they turn on stays as it is.
  json switches = json::parse(window_run::switches());
  json& config = switches["feature_gray_config"];
  // The offer list holds exactly one NVIDIA entry, the merged one.
  config["video_driver_download_config"]["download_config"]["NVIDIA"] = json::array({entry});
  config["update_driver_type_NVIDIA"] = "tos_download_package";
  // The tests below expect retries + 1 download tries: 1 gives two requests (one
  // DownloadErrorSmallRetry), and 2 gives three requests (two of them).
  config["check_download_driver_retry_count"] = retries;
  config["check_unzip_driver_retry_count"] = retries;
  return switches.dump();
}

// The machine's installer (and the host's INF installer) put the new driver on the card.
Edits installsTheDriver() {
  // Static, so the c_str() pointers in the returned Edits stay valid for the whole run. The
  // installer entry is keyed by the card's instance, and the host entry sits under update_driver.
  static const std::string installer =
      json{{"install", {{kCardInstance, {{"driver_version", kNewVersion}, {"driver_date", "2024-02-21"}}}}}}.dump();
  static const std::string host =
      json{{"update_driver", {{"install", {{"driver_version", kNewVersion}, {"driver_date", "2024-02-21"}}}}}}.dump();
  return {{"/installer", installer.c_str()}, {"/host_app", host.c_str()}};
}

// The "state" of every "download_install_driver_state" report, in order.
std::vector<std::string> flowStates(const Telemetry& telemetry) {
  // Empty when no state was reported; a report without "state" contributes an empty string, which
  // keeps the positions.
  std::vector<std::string> states;
  for (const Event& e : telemetry.events("download_install_driver_state")) states.push_back(e.params.value("state", ""));
  return states;
}

// The params of each "download_install_driver_result" report, in order. Tests expect exactly one
// once the flow has ended, and none while the user can still try again.
std::vector<json> flowResults(const Telemetry& telemetry) {
  std::vector<json> results;
  for (const Event& e : telemetry.events("download_install_driver_result")) results.push_back(e.params);
  return results;
}

// Every file below `folder`, relative to it.
QStringList filesBelow(const QString& folder) {
  QStringList files;
  // Hidden and system files are included and subfolders are walked, so a leftover anywhere under
  // the home is seen.
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
  // Sorted, so failure output is the same from run to run.
  files.sort();
  return files;
}

// built_ holds every package the tests build. A single loopback server is shared by all cases of a
// test and started lazily by the first serve; a start that failed is tried again at the next
// serve. The requests it counts accumulate across cases, so tests compare differences.
class DriverInstallFlowTest : public DetectionRunTest {
 protected:
  // Serves `package` at /packages/<its file name>; answers the address.
  std::string serve(const BuiltPackage& package) {
    lumo::testkit::Route route;
    // The route answers with the whole file as its body.
    route.body = lumo::testkit::readFile(package.path).toStdString();
    const std::string path = "/packages/" + QFileInfo(package.path).fileName().toStdString();
    // Serving the same path again replaces its route; the flaky-download test relies on this to
    // make the server recover.
    packages_.serve(path, route);
    if (!packagesStarted_) packagesStarted_ = packages_.start();
    return packages_.baseUrl() + path;
  }
  // Counts every request since the server started, not only those of the current case.
  int packageRequests() const { return static_cast<int>(packages_.requests().size()); }

  QTemporaryDir built_;
  lumo::testkit::LoopbackHttpServer packages_;
  bool packagesStarted_ = false;
};

// Opens the driver-update page and presses its upgrade button.
void startUpgrade(Window& window) {
  // The assertion expects an empty answer from openResultPage.
  ASSERT_EQ(window.openResultPage(), "");
  const AtspiNode upgrade = window.button("Upgrade the driver");
  // window.dump() is streamed into the failure message, so a missing button shows what the page
  // held.
  ASSERT_FALSE(upgrade.isNull()) << window.dump();
  ASSERT_TRUE(upgrade.press());
}

bool showsText(const Window& window, const QString& text, int timeoutMs = kFlowTimeoutMs) {
  // Polls every 100 ms. QStringList::contains needs a label equal to `text`, not one that merely
  // holds it.
  return lumo::testkit::waitUntil([&] { return window.pageLabels().contains(text); }, timeoutMs, 100);
}

TEST_F(DriverInstallFlowTest, EachKindOfPackageInstallsTheDriverAndTheChecksRunAgain) {
  // The case table covers each digest combination once: md5 alone, md5 with an upper-case sha256,
  // and a lower-case sha256 alone. Together they show that a sha256 is accepted in either case.
  enum class Sha256 { None, Lower, Upper };
  const struct {
    PackageKind kind;
    bool installerStandIn;  // the package's own installer runs; else the host's INF install
    bool md5;               // the record's digests: either alone, or both
    Sha256 sha256;
  } cases[] = {{PackageKind::Exe, true, true, Sha256::None},
               {PackageKind::Zip, false, true, Sha256::Upper},
               {PackageKind::ZipExe, true, false, Sha256::Lower}};
  for (const auto& c : cases) {
    SCOPED_TRACE(PackageBuilder::typeText(c.kind).toStdString());
    // Each case builds a fresh package in built_, and it is served under its own file name.
    const BuiltPackage package = PackageBuilder(built_.path()).build(c.kind);
    ASSERT_FALSE(package.path.isEmpty());
    const std::string url = serve(package);
    Telemetry telemetry;
    ASSERT_TRUE(telemetry.started());
    json offer = {{"url", url},
                  {"package_type", package.packageType.toStdString()},
                  {"inf_file", package.infFile.toStdString()}};
    if (c.md5) offer["md5"] = package.md5.toStdString();
    if (c.sha256 != Sha256::None)
      offer["sha256"] = (c.sha256 == Sha256::Upper ? package.sha256.toUpper() : package.sha256).toStdString();
    // Kept in a local string so the pointer handed to Machine stays valid while the case runs.
    const std::string switches = installSwitches(offer);
    Machine machine("old-nvidia-driver", installsTheDriver(), switches.c_str());
    // "-by_user" is passed on every start in this file.
    Window window(machine, {"-by_user"}, telemetry);
    startUpgrade(window);

    ASSERT_TRUE(showsText(window, "Driver installed")) << window.dump();
    // After a success the page offers Confirm and Start now.
    EXPECT_EQ(window.pageButtons(), (QStringList{"Confirm", "Start now"}));
    std::vector<std::string> expected = {"ShowTip", "Download", "DownloadSuccess"};
    // Only the archive kinds add an unpacking step between download and install; Exe goes straight
    // from DownloadSuccess to Install.
    if (c.kind != PackageKind::Exe) expected.push_back("UnZipPackage");
    expected.insert(expected.end(), {"Install", "InstallSuccess"});
    EXPECT_EQ(flowStates(telemetry), expected);
    const std::vector<json> results = flowResults(telemetry);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value("success", 0), 1);
    EXPECT_EQ(results[0].value("driver_version_after_upgrade", ""), kNewVersion);

    // Who installed it, and how.
    const QString home = machine.home();
    const auto installers = lumo::testkit::installerStarts(home);
    const auto hosts = lumo::testkit::hostAppStarts(home);
    // Either the package's installer ran, elevated with no arguments in an existing folder, or the
    // host ran with four arguments. In no case do both run.
    if (c.installerStandIn) {
      ASSERT_EQ(installers.size(), 1u);
      EXPECT_TRUE(installers[0].elevated);
      EXPECT_TRUE(installers[0].arguments.isEmpty());
      EXPECT_TRUE(QFileInfo::exists(installers[0].workingDirectory)) << installers[0].workingDirectory.toStdString();
      EXPECT_TRUE(hosts.empty());
    } else {
      EXPECT_TRUE(installers.empty());
      ASSERT_EQ(hosts.size(), 1u);
      ASSERT_EQ(hosts[0].arguments.size(), 4);
      EXPECT_EQ(hosts[0].arguments[0], "--process-type=updateDriver");
      EXPECT_EQ(hosts[0].arguments[1], kCardInstance);
      // The third argument is a path that ends in the offer's inf_file and exists as a file, so it
      // points into the unpacked archive.
      EXPECT_TRUE(hosts[0].arguments[2].endsWith("/" + package.infFile)) << hosts[0].arguments[2].toStdString();
      EXPECT_TRUE(QFileInfo(hosts[0].arguments[2]).isFile());
      // The hardware ID: kCardInstance up to, but not including, its final instance segment.
      EXPECT_EQ(hosts[0].arguments[3], R"(PCI\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1)");
    }
    // The check run after the upgrade wrote its findings with the new driver.
    const QByteArray record = lumo::testkit::readFile(machine.config("EnvDetect.json"));
    EXPECT_TRUE(record.contains(kNewVersion)) << record.toStdString();

    // Confirm closes the program with exit code 0, and no child process may outlive it.
    ASSERT_TRUE(window.button("Confirm").press());
    ASSERT_TRUE(window.ends()) << window.dump();
    EXPECT_EQ(window.program().exitCode(), 0);
    expectNothingLeftRunning();
  }
}

// Each case serves the same Exe package but offers it with digests or an address that do not fit.
// The download must then end on the error page, no installer may start, and no file named like the
// package may remain.
TEST_F(DriverInstallFlowTest, APackageThatIsNotTheOneOfferedNeverRuns) {
  const BuiltPackage package = PackageBuilder(built_.path()).build(PackageKind::Exe);
  ASSERT_FALSE(package.path.isEmpty());
  const std::string url = serve(package);
  // A well-formed 64-character hex digest that differs from the package's.
  const std::string otherSha256(64, 'a');
  const struct {
    const char* name;
    json offer;
    int requests;  // downloads made
    std::vector<std::string> states;
    json lastReport;  // what the last state report says went wrong; null: not looked at
  } cases[] = {
      {"digest does not match: every try refused", {{"url", url}, {"md5", "0123456789abcdef0123456789abcdef"}}, 2,
       {"ShowTip", "Download", "DownloadErrorSmallRetry", "DownloadError"},
       {{"err_code", -9997}, {"err_msg", "check md5 fail"}}},
      {"digest in capitals: not the same text", {{"url", url}, {"md5", package.md5.toUpper().toStdString()}}, 2,
       {"ShowTip", "Download", "DownloadErrorSmallRetry", "DownloadError"}, nullptr},
      {"sha256 does not match though the md5 does",
       {{"url", url}, {"md5", package.md5.toStdString()}, {"sha256", otherSha256}}, 2,
       {"ShowTip", "Download", "DownloadErrorSmallRetry", "DownloadError"},
       {{"err_code", -9997}, {"err_msg", "check sha256 fail"}}},
      {"no digest at all: never fetched", {{"url", url}}, 0, {"ShowTip", "Download", "DownloadError"},
       {{"err_code", -9995}, {"err_msg", "package digest unknown"}}},
      {"plain http from elsewhere: never fetched",
       {{"url", "http://packages.example/nv/551.61.exe"}, {"md5", package.md5.toStdString()}}, 0,
       {"ShowTip", "Download", "DownloadError"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Telemetry telemetry;
    ASSERT_TRUE(telemetry.started());
    json offer = c.offer;
    // Every case here is an exe offer, whatever its table entry holds.
    offer["package_type"] = "exe";
    const int before = packageRequests();
    // retries 1: at most one automatic retry before the error page.
    Machine machine("old-nvidia-driver", installsTheDriver(), installSwitches(offer, 1).c_str());
    Window window(machine, {"-by_user"}, telemetry);
    startUpgrade(window);

    ASSERT_TRUE(showsText(window, "Downloading error")) << window.dump();
    EXPECT_EQ(window.pageButtons(), QStringList{"Try again"});
    EXPECT_EQ(flowStates(telemetry), c.states);
    // A null lastReport skips the error code and message check for that case.
    if (!c.lastReport.is_null()) {
      const std::vector<Event> reports = telemetry.events("download_install_driver_state");
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back().params.value("err_code", 0), c.lastReport["err_code"].get<int>());
      EXPECT_EQ(reports.back().params.value("err_msg", ""), c.lastReport["err_msg"].get<std::string>());
    }
    // Measured against the count taken before this case started.
    EXPECT_EQ(packageRequests() - before, c.requests);
    EXPECT_TRUE(lumo::testkit::installerStarts(machine.home()).empty());
    // A refused package does not stay behind looking like a whole one.
    for (const QString& file : filesBelow(machine.home()))
      EXPECT_FALSE(QFileInfo(file).fileName().startsWith(QFileInfo(package.path).completeBaseName())) << file.toStdString();

    // The error page has no closing step here, so the program is killed before the next case.
    window.program().kill();
  }
  expectNothingLeftRunning();
}

// A server that fails every try: the automatic retries, then the error page; the
// user's "Try again" after the server recovers installs the driver.
TEST_F(DriverInstallFlowTest, DownloadFaultsEndOnTheErrorPageAndTryAgainRecovers) {
  const BuiltPackage package = PackageBuilder(built_.path()).build(PackageKind::Exe);
  ASSERT_FALSE(package.path.isEmpty());
  const std::string path = "/packages/flaky.exe";
  const struct {
    const char* name;
    lumo::testkit::Fault fault;
    // A reset makes two requests per try, so that case expects six requests in all.
    int requestsPerTry;  // Qt sends a request once more by itself when the connection drops before any answer
  } cases[] = {
      {"shorter than announced", lumo::testkit::Fault::TruncatedBody, 1},
      {"server error", lumo::testkit::Fault::ServerError, 1},
      {"connection reset", lumo::testkit::Fault::Reset, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumo::testkit::Route route;
    route.body = lumo::testkit::readFile(package.path).toStdString();
    route.fault = c.fault;
    // Each case serves the same path again with its own fault, replacing the previous case's
    // route.
    packages_.serve(path, route);
    if (!packagesStarted_) packagesStarted_ = packages_.start();
    ASSERT_TRUE(packagesStarted_);
    Telemetry telemetry;
    ASSERT_TRUE(telemetry.started());
    const json offer = {{"url", packages_.baseUrl() + path}, {"md5", package.md5.toStdString()}, {"package_type", "exe"}};
    const int before = packageRequests();
    // retries 2: the first try and two retries, three tries before the error page.
    Machine machine("old-nvidia-driver", installsTheDriver(), installSwitches(offer, 2).c_str());
    Window window(machine, {"-by_user"}, telemetry);
    startUpgrade(window);

    ASSERT_TRUE(showsText(window, "Downloading error")) << window.dump();
    // With requestsPerTry 1 this is 3 requests; with the reset case it is 6.
    EXPECT_EQ(packageRequests() - before, 3 * c.requestsPerTry) << "the first try and two automatic retries";
    EXPECT_EQ(flowStates(telemetry), (std::vector<std::string>{"ShowTip", "Download", "DownloadErrorSmallRetry",
                                                               "DownloadErrorSmallRetry", "DownloadError"}));
    EXPECT_TRUE(lumo::testkit::installerStarts(machine.home()).empty());
    for (const QString& file : filesBelow(machine.home()))
      EXPECT_FALSE(file.endsWith("flaky.exe")) << "no partial package under the final name: " << file.toStdString();

    // The same route without a fault; serving it again makes the next request succeed.
    route.fault = lumo::testkit::Fault::None;
    packages_.serve(path, route);
    ASSERT_TRUE(window.button("Try again").press());
    ASSERT_TRUE(showsText(window, "Driver installed")) << window.dump();
    const std::vector<std::string> states = flowStates(telemetry);
    ASSERT_GE(states.size(), 6u);
    // The first five states are ShowTip, Download, two small retries and DownloadError, so index 5
    // is the first state reported after the user's press.
    EXPECT_EQ(states[5], "DownloadRetry");
    EXPECT_EQ(states.back(), "InstallSuccess");
    // Exactly one installer start: the failed tries started none.
    ASSERT_EQ(lumo::testkit::installerStarts(machine.home()).size(), 1u);
    window.program().kill();
  }
  expectNothingLeftRunning();
}

// What the machine's state file says a disk has free now: the program asks again at every check.
void setFreeSpace(const Machine& machine, const char* example, const char* root, std::uint64_t bytes) {
  // The state file for the example lives under the machine's home at testbed/<example>.state.json.
  platform::MachineState state((machine.home() + "/testbed/" + example + ".state.json").toStdString());
  std::string error;
  // update applies the lambda to the disk section. On failure it returns false and leaves its
  // reason in `error`, which the assertion prints.
  ASSERT_TRUE(state.update(
      platform::profile::kDiskStateSection, [&](json& disks) { disks[root] = {{"free_bytes", bytes}}; }, error))
      << error;
}

// A nearly full system disk, and room only on a removable drive: the disk page
// instead of the download. "Try again" checks anew; once the disk is cleaned up
// the same press goes on to the download and the install.
TEST_F(DriverInstallFlowTest, TheDiskPageWaitsForRoomAndTryAgainGoesOn) {
  const BuiltPackage package = PackageBuilder(built_.path()).build(PackageKind::Exe);
  ASSERT_FALSE(package.path.isEmpty());
  const std::string url = serve(package);
  Telemetry telemetry;
  ASSERT_TRUE(telemetry.started());
  const json offer = {{"url", url}, {"md5", package.md5.toStdString()}, {"package_type", "exe"}};
  Edits edits = installsTheDriver();
  // The system disk gets 1073741824 bytes (1 GiB), below both amounts the page names. The second
  // disk is marked removable, so its room does not help. The type is JSON text, hence the quotes
  // inside the raw string.
  edits.insert(edits.end(), {{"/disks/0/free_bytes", "1073741824"}, {"/disks/1/type", R"("removable")"}});
  Machine machine("old-nvidia-driver", edits, installSwitches(offer).c_str());
  Window window(machine, {"-by_user"}, telemetry);
  startUpgrade(window);

  const QString full = "Insufficient disk space. Clean up the disk, and try again.";
  ASSERT_TRUE(showsText(window, full)) << window.dump();
  const QStringList labels = window.pageLabels();
  EXPECT_TRUE(labels.contains("At least 5GB disk storage needed")) << labels.join('|').toStdString();
  EXPECT_TRUE(labels.contains("At least 3GB disk space needed")) << labels.join('|').toStdString();
  // One trace line "disk space not enough" is written per failed disk check.
  const auto checks = [&] { return machine.trace().count("disk space not enough"); };
  EXPECT_EQ(checks(), 1);

  // Still full: the page stays after a new check.
  ASSERT_TRUE(window.button("Try again").press());
  // The press runs a second check, which fails again.
  ASSERT_TRUE(waitFor([&] { return checks() == 2; }, kFlowTimeoutMs)) << window.dump();
  EXPECT_TRUE(window.pageLabels().contains(full));
  // Nothing has been downloaded while the disk is full.
  EXPECT_EQ(packageRequests(), 0);

  // 107374182400 bytes is 100 GiB on C:, enough for the next check to pass.
  setFreeSpace(machine, "old-nvidia-driver", "C:\\", 107374182400);
  ASSERT_TRUE(window.button("Try again").press());
  ASSERT_TRUE(showsText(window, "Driver installed")) << window.dump();
  // Still two: the passing check writes no new "not enough" line.
  EXPECT_EQ(checks(), 2);
  EXPECT_EQ(packageRequests(), 1);
  EXPECT_EQ(flowStates(telemetry),
            (std::vector<std::string>{"ShowTip", "Download", "DownloadSuccess", "Install", "InstallSuccess"}));
  ASSERT_EQ(lumo::testkit::installerStarts(machine.home()).size(), 1u);
  window.program().kill();
  expectNothingLeftRunning();
}

// Closing while the installer runs asks first; the installer is left to finish,
// since cutting a driver install short could leave the system without a driver.
TEST_F(DriverInstallFlowTest, ClosingWhileInstallingAsksAndLeavesTheInstallerRunning) {
  const BuiltPackage package = PackageBuilder(built_.path()).build(PackageKind::Exe);
  ASSERT_FALSE(package.path.isEmpty());
  const std::string url = serve(package);
  Telemetry telemetry;
  ASSERT_TRUE(telemetry.started());
  const json offer = {{"url", url}, {"md5", package.md5.toStdString()}, {"package_type", "exe"}};
  // The only edit makes the installer hang, so the flow stays in Install; installsTheDriver is not
  // needed here.
  Machine machine("old-nvidia-driver", {{"/installer", R"({"hang": true})"}}, installSwitches(offer).c_str());
  Window window(machine, {"-by_user"}, telemetry);
  startUpgrade(window);
  // The close question is asked only once the installer has started.
  ASSERT_TRUE(waitFor([&] { return lumo::testkit::installerStarts(machine.home()).size() == 1; }, kFlowTimeoutMs))
      << window.dump();

  const QString question = "Driver is being installed. Are you sure to exit installation?";
  ASSERT_TRUE(window.answerCloseQuestion(question, "Cancel")) << window.dump();
  // After Cancel the program must still be running one second later.
  EXPECT_FALSE(window.program().waitForExit(1000)) << "Cancel must keep the window";
  ASSERT_TRUE(window.answerCloseQuestion(question, "Confirm")) << window.dump();
  ASSERT_TRUE(window.ends()) << window.dump();
  EXPECT_EQ(window.program().exitCode(), 0);
  // The result report may arrive after the program has exited, so it is awaited for up to five
  // seconds.
  ASSERT_TRUE(waitFor([&] { return !flowResults(telemetry).empty(); }, 5000));
  const std::vector<json> results = flowResults(telemetry);
  ASSERT_EQ(results.size(), 1u);
  // The flow ends unsuccessfully, and the result names the state it stopped in.
  EXPECT_EQ(results[0].value("success", 1), 0);
  EXPECT_EQ(results[0].value("state", ""), "Install");
  // The installer outlives us by design; only it is left, and the test ends it.
  const auto installers = lumo::testkit::installerStarts(machine.home());
  ASSERT_EQ(installers.size(), 1u);
  // endLeftChildren answers one line per process it ends, with the pid as the first
  // space-separated field; the only one must be the installer.
  const QStringList left = lumo::testkit::endLeftChildren();
  ASSERT_EQ(left.size(), 1) << left.join(',').toStdString();
  EXPECT_EQ(left[0].section(' ', 0, 0).toLongLong(), installers[0].pid) << left[0].toStdString();
  expectNothingLeftRunning();
}

// While the elevation question is open, after every check, another process of the user puts a
// program of its own in the place of the package (and of the installer unpacked from a zip_exe
// package). What runs elevated is still what was checked; the program put there never runs.
TEST_F(DriverInstallFlowTest, AFileSwappedAfterItsCheckNeverRunsElevated) {
  for (const PackageKind kind : {PackageKind::Exe, PackageKind::ZipExe}) {
    SCOPED_TRACE(PackageBuilder::typeText(kind).toStdString());
    const BuiltPackage package = PackageBuilder(built_.path()).build(kind);
    ASSERT_FALSE(package.path.isEmpty());
    Telemetry telemetry;
    ASSERT_TRUE(telemetry.started());
    const json offer = {{"url", serve(package)},
                        {"md5", package.md5.toStdString()},
                        {"package_type", package.packageType.toStdString()},
                        {"inf_file", package.infFile.toStdString()}};
    Machine machine("old-nvidia-driver", installsTheDriver(), installSwitches(offer).c_str());
    const QString prompt = machine.home() + "/elevation-answer";
    // Dumped as JSON so the path goes into the profile as a quoted string.
    const std::string promptField = json(prompt.toStdString()).dump();
    machine.editProfile({{"/os/elevation_prompt", promptField.c_str()}});
    Window window(machine, {"-by_user"}, telemetry);
    startUpgrade(window);
    // The program writes <prompt>.question while it waits for the answer; the answer file is
    // written only after the swap.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(prompt + ".question"); }, kFlowTimeoutMs)) << window.dump();

    const QString mark = machine.home() + "/impostor-ran";
    const QByteArray impostor = "#!/bin/sh\necho ran > '" + mark.toUtf8() + "'\n";
    QStringList swapped;
    for (const QString& file : filesBelow(machine.home())) {
      // Only the downloaded package matches, by file name, and, for zip_exe, the unpacked file
      // whose path ends in the offer's inf_file.
      const QString path = machine.home() + "/" + file;
      if (QFileInfo(file).fileName() != QFileInfo(package.path).fileName() &&
          (package.infFile.isEmpty() || !file.endsWith("/" + package.infFile)))
        continue;
      lumo::testkit::writeFile(path + ".new", impostor);
      ASSERT_TRUE(QFile::setPermissions(path + ".new", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
      // The impostor is written beside the target and renamed over it, so the file is replaced in
      // a single step rather than rewritten in place.
      ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
      swapped << file;
    }
    // One file is swapped for Exe, and two for ZipExe: the package and the installer unpacked from
    // it.
    ASSERT_EQ(swapped.size(), kind == PackageKind::Exe ? 1 : 2) << swapped.join(", ").toStdString();
    // Answering yes lets the elevated start go ahead, after the swap.
    lumo::testkit::writeFile(prompt, "yes\n");

    // The flow is awaited to its end, either way, before the mark is looked at, so the check does
    // not come too early.
    ASSERT_TRUE(waitFor(
        [&] {
          const QStringList labels = window.pageLabels();
          return labels.contains("Driver installed") || labels.contains("Couldn't install driver");
        },
        kFlowTimeoutMs))
        << window.dump();
    EXPECT_FALSE(QFileInfo::exists(mark)) << "the program put in the package's place ran";
    ASSERT_TRUE(showsText(window, "Driver installed")) << window.dump();
    const auto installers = lumo::testkit::installerStarts(machine.home());
    ASSERT_EQ(installers.size(), 1u);
    EXPECT_TRUE(installers[0].elevated);
    // The question named the copy that was checked, nothing in the download folder.
    const QByteArray asked = lumo::testkit::readFile(prompt + ".question");
    // None of the swapped files' names appear in the question, so what was elevated was not the
    // file in the download folder.
    for (const QString& file : swapped)
      EXPECT_FALSE(asked.contains(QFileInfo(file).fileName().toUtf8())) << asked.toStdString();

    ASSERT_TRUE(window.button("Confirm").press());
    ASSERT_TRUE(window.ends()) << window.dump();
  }
  expectNothingLeftRunning();
}

// What ends the flow short of a new driver: the installer that fails, the
// one that cannot start, the archive that would write outside its folder.
TEST_F(DriverInstallFlowTest, EveryWayTheInstallFailsEndsOnItsOwnPage) {
  // Built under the name installer.exe; the cases that use it serve it again at the same path.
  const BuiltPackage exe = PackageBuilder(built_.path()).build(PackageKind::Exe, "installer.exe");
  ASSERT_FALSE(exe.path.isEmpty());
  // Not a program at all: the system cannot start it.
  const QString garbage = built_.path() + "/garbage.exe";
  // 4096 bytes of 'x': a file with an .exe name that is no program.
  lumo::testkit::writeFile(garbage, QByteArray(4096, 'x'));
  // An archive with an entry that leaves its folder.
  const QString escaping = built_.path() + "/escaping.zip";
  {
    lumo::testkit::ZipWriter zip(escaping);
    ASSERT_TRUE(zip.addFile("Display/lumo_display.inf", "[Version]\n"));
    ASSERT_TRUE(zip.addFile("../escaped.inf", "[Version]\n"));
    ASSERT_TRUE(zip.close());
  }
  // Lower-case hex MD5 of a file, used for the files that PackageBuilder did not build.
  const auto md5 = [](const QString& path) {
    return QCryptographicHash::hash(lumo::testkit::readFile(path), QCryptographicHash::Md5).toHex().toStdString();
  };
  // Serves any file: a BuiltPackage with only its path set is all serve needs.
  const auto served = [&](const QString& path) {
    BuiltPackage package;
    package.path = path;
    return serve(package);
  };
  const struct {
    const char* name;
    json offer;
    Edits machine;
    QString shown;
    std::vector<std::string> states;
    QStringList buttons;
  } cases[] = {
      {"the installer crashes", {{"url", serve(exe)}, {"md5", exe.md5.toStdString()}, {"package_type", "exe"}},
       {{"/installer", R"({"crash": "access_violation"})"}}, "Couldn't install driver",
       {"ShowTip", "Download", "DownloadSuccess", "Install", "InstallError"}, {"Confirm", "Still start"}},
      {"the installer ends without installing", {{"url", serve(exe)}, {"md5", exe.md5.toStdString()}, {"package_type", "exe"}},
       {{"/installer", R"({"exit_code": 1})"}}, "Couldn't install driver",
       {"ShowTip", "Download", "DownloadSuccess", "Install", "InstallError"}, {"Confirm", "Still start"}},
      {"the package cannot be started", {{"url", served(garbage)}, {"md5", md5(garbage)}, {"package_type", "exe"}}, {},
       "Couldn't start the driver installation. Report this problem.",
       {"ShowTip", "Download", "DownloadSuccess", "Install", "StartProcessFail"}, {"Confirm", "Still start"}},
      {"the user refuses to elevate it", {{"url", serve(exe)}, {"md5", exe.md5.toStdString()}, {"package_type", "exe"}},
       {{"/os/elevation_refused", "true"}}, "Couldn't start the driver installation. Report this problem.",
       {"ShowTip", "Download", "DownloadSuccess", "Install", "StartProcessFail"}, {"Confirm", "Still start"}},
      {"an entry outside the folder",
       {{"url", served(escaping)}, {"md5", md5(escaping)}, {"package_type", "zip"}, {"inf_file", "Display/lumo_display.inf"}},
       {}, "An error occurred",
       {"ShowTip", "Download", "DownloadSuccess", "UnZipPackage", "UnZipPackageErrorSmallRetry", "UnZipPackage",
        "UnZipPackageError"},
       {"Try again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Telemetry telemetry;
    ASSERT_TRUE(telemetry.started());
    // retries 1, so the escaping archive is unpacked twice: once, then one small retry.
    Machine machine("old-nvidia-driver", c.machine, installSwitches(c.offer, 1).c_str());
    Window window(machine, {"-by_user"}, telemetry);
    startUpgrade(window);

    ASSERT_TRUE(showsText(window, c.shown)) << window.dump();
    EXPECT_EQ(window.pageButtons(), c.buttons);
    EXPECT_EQ(flowStates(telemetry), c.states);
    const std::vector<json> results = flowResults(telemetry);
    // The unpack error leaves the flow open behind "Try again", so no result is reported yet.
    // Every other case ends the flow, with a single failed result that names its last state.
    if (c.states.back() == "UnZipPackageError") {
      EXPECT_TRUE(results.empty()) << "the flow is not over: the user may try again";
      // Nothing from the "../" entry may land beside the home or anywhere below it.
      EXPECT_FALSE(QFileInfo::exists(machine.home() + "/escaped.inf"));
      for (const QString& file : filesBelow(machine.home())) EXPECT_FALSE(file.endsWith("escaped.inf")) << file.toStdString();
    } else {
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].value("success", 1), 0);
      EXPECT_EQ(results[0].value("state", ""), c.states.back());
    }
    window.program().kill();
    // An installer may outlive us by design; the crashed or ended ones are collected here.
    lumo::testkit::endLeftChildren();
  }
}

}  // namespace
