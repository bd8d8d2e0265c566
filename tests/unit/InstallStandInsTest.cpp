#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile/InstallerProfile.h"
#include "platform/profile/ProfileLoader.h"
#include "tests/kit/PackageBuilder.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/ZipWriter.h"

// The driver installer stand-in, the host stand-in's INF-install role, and
// the driver packages and archives tests build.

namespace {

using lumo::testkit::BuiltPackage;
using lumo::testkit::PackageBuilder;
using lumo::testkit::PackageKind;
using lumo::testkit::TempHome;
using lumo::testkit::ZipWriter;
using nlohmann::json;

constexpr char kCard[] = R"(PCI\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1\4&2B8F3A1C&0&0008)";
constexpr char kSecondCard[] = R"(PCI\VEN_8086&DEV_9A49&SUBSYS_0A2A1028&REV_01\3&11583659&0&10)";

QString installerPath() { return PackageBuilder::installerPath(); }
QString hostPath() { return lumo::testkit::binDir() + "/Zendra"; }

// A machine with two cards; `sections` adds members ("installer", "host_app").
json machine(const json& sections = json::object()) {
  json profile = {{"name", "install-box"},
                  {"os", json::object()},
                  {"devices",
                   {{"display_devices",
                     {{{"instance_id", kCard}, {"driver_version", "31.0.15.3000"}, {"driver_date", "2023-01-10"}},
                      {{"instance_id", kSecondCard}, {"driver_version", "31.0.101.4000"}}}}}}};
  if (!sections.is_null()) profile.update(sections);
  return profile;
}

QString writeProfile(const TempHome& home, const json& profile) {
  const QString path = home.folder("install-box.json");
  lumo::testkit::writeFile(path, QByteArray::fromStdString(profile.dump(2)));
  return path;
}

QString stateFile(const TempHome& home) { return home.folder("testbed/install-box.state.json"); }

json readJson(const QString& path) {
  const QByteArray text = lumo::testkit::readFile(path);
  return text.isEmpty() ? json() : json::parse(text.toStdString(), nullptr, false);
}

std::vector<json> records(const TempHome& home, const char* relativeFile) {
  std::vector<json> lines;
  for (const QByteArray& line : lumo::testkit::readFile(home.path() + "/" + relativeFile).split('\n'))
    if (!line.isEmpty()) lines.push_back(json::parse(line.toStdString(), nullptr, false));
  return lines;
}

struct Start {
  QString program;
  QStringList arguments;
  QString profile;                      // LUMO_MACHINE_PROFILE; empty: this computer
  std::optional<QString> elevationMark;  // LUMO_SIMULATED_ELEVATION
  QString workingDirectory;
};

// A started stand-in; the destructor kills what still runs.
struct StandIn {
  explicit StandIn(const Start& start) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LUMO_MACHINE_PROFILE");
    env.remove("LUMO_SIMULATED_ELEVATION");
    if (!start.profile.isEmpty()) env.insert("LUMO_MACHINE_PROFILE", start.profile);
    if (start.elevationMark) env.insert("LUMO_SIMULATED_ELEVATION", *start.elevationMark);
    process.setProcessEnvironment(env);
    if (!start.workingDirectory.isEmpty()) process.setWorkingDirectory(start.workingDirectory);
    timer.start();
    process.start(start.program, start.arguments);
    started = process.waitForStarted(10000);
  }
  ~StandIn() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  bool finish(int timeoutMs = 20000) { return process.waitForFinished(timeoutMs); }
  bool crashed() const { return process.exitStatus() == QProcess::CrashExit; }

  QProcess process;
  QElapsedTimer timer;
  bool started = false;
};

int runToEnd(const Start& start) {
  StandIn standIn(start);
  EXPECT_TRUE(standIn.started);
  EXPECT_TRUE(standIn.finish()) << "still running";
  EXPECT_FALSE(standIn.crashed()) << standIn.process.readAllStandardError().toStdString();
  return standIn.process.exitCode();
}

TEST(InstallerStandIn, RecordsEachStartWithItsElevation) {
  struct Case {
    const char* what;
    bool onProfile;
    std::optional<QString> mark;
    bool elevated;
  };
  const Case cases[] = {
      {"profile, started elevated", true, QString("1"), true},
      {"profile, started normally", true, std::nullopt, false},
      {"profile, any other mark", true, QString("yes"), false},
      // This computer: the effective user decides, whatever the marker says.
      {"this computer", false, QString("1"), ::geteuid() == 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const QString folder = home.folder("package dir");
    QDir().mkpath(folder);
    const QString profile = c.onProfile ? writeProfile(home, machine()) : QString();
    EXPECT_EQ(runToEnd({installerPath(), {"/S", "-n", "two words"}, profile, c.mark, folder}), 0);

    const std::vector<json> starts = records(home, platform::kInstallerStartsFile);
    ASSERT_EQ(starts.size(), 1u);
    const json& start = starts.front();
    EXPECT_EQ(start["arguments"], (json{"/S", "-n", "two words"}));
    EXPECT_EQ(QString::fromStdString(start["working_directory"]), QFileInfo(folder).canonicalFilePath());
    EXPECT_EQ(start["elevated"], c.elevated);
    EXPECT_GT(start["pid"].get<long long>(), 0);
    EXPECT_EQ(start["profile"], c.onProfile ? "install-box" : "");
  }
}

TEST(InstallerStandIn, EndsAsTheProfileSays) {
  struct Case {
    json installer;
    int exitCode;  // the exit code, or the signal of a crash
    bool crashes;
    bool hangs;
    qint64 atLeastMs;
  };
  const Case cases[] = {
      {json::object(), 0, false, false, 0},
      {{{"exit_code", 5}}, 5, false, false, 0},
      {{{"run_ms", 400}, {"exit_code", 1}}, 1, false, false, 400},
      {{{"hang", true}}, 0, false, true, 0},
      {{{"crash", "access_violation"}}, SIGSEGV, true, false, 0},
      {{{"crash", "illegal_instruction"}}, SIGILL, true, false, 0},
      {{{"crash", "divide_by_zero"}}, SIGFPE, true, false, 0},
      {{{"crash", "abort"}}, SIGABRT, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installer.dump());
    TempHome home;
    const QString profile = writeProfile(home, machine({{"installer", c.installer}}));
    StandIn standIn({installerPath(), {}, profile, std::nullopt, {}});
    ASSERT_TRUE(standIn.started);
    if (c.hangs) {
      EXPECT_FALSE(standIn.finish(700)) << "a hanging installer ended by itself";
      standIn.process.kill();
      EXPECT_TRUE(standIn.finish(5000));
    } else {
      ASSERT_TRUE(standIn.finish());
      EXPECT_EQ(standIn.crashed(), c.crashes) << standIn.process.readAllStandardError().toStdString();
      EXPECT_EQ(standIn.process.exitCode(), c.exitCode);
      EXPECT_GE(standIn.timer.elapsed(), c.atLeastMs);
    }
    // Recorded before it ends, however it ends.
    EXPECT_EQ(records(home, platform::kInstallerStartsFile).size(), 1u);
  }
}

TEST(InstallerStandIn, InstallsDriversIntoTheStateFileKeepingTheRest) {
  const json installs = {{kCard, {{"driver_version", "31.0.15.5222"}, {"driver_date", "2024-03-01"}}},
                         {kSecondCard, {{"driver_version", "31.0.101.5333"}, {"driver_date", "2024-02-02"}}}};
  struct Case {
    const char* what;
    json installer;
    std::optional<json> before;  // the state file's content; nullopt: no file
    int exitCode;
    bool crashes;
    bool written;
  };
  const json kept = {{"nvapi", {{"settings", {{"0x1074C972", 0}}}}},
                     {"devices",
                      {{kCard, {{"enabled", false}, {"driver_version", "old"}}}, {"ROOT\\X\\0", {{"enabled", true}}}}}};
  const Case cases[] = {
      {"no state file yet", {{"install", installs}}, std::nullopt, 0, false, true},
      {"other members and devices kept", {{"install", installs}, {"exit_code", 3}}, kept, 3, false, true},
      // The driver is in place before the installer ends, as after a real crash late in an install.
      {"installed, then crashed", {{"install", installs}, {"crash", "abort"}}, kept, SIGABRT, true, true},
      {"a device entry that is not an object", {{"install", installs}}, json{{"devices", {{kCard, "enabled"}}}}, 2,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const QString profile = writeProfile(home, machine({{"installer", c.installer}}));
    if (c.before) lumo::testkit::writeFile(stateFile(home), QByteArray::fromStdString(c.before->dump()));
    StandIn standIn({installerPath(), {}, profile, std::nullopt, {}});
    ASSERT_TRUE(standIn.finish());
    EXPECT_EQ(standIn.crashed(), c.crashes);
    EXPECT_EQ(standIn.process.exitCode(), c.exitCode);

    const json state = readJson(stateFile(home));
    if (!c.written) {
      EXPECT_EQ(state, *c.before) << "a state file it cannot take must stay as it was";
      continue;
    }
    json expected = c.before.value_or(json::object());
    expected["devices"][kCard].update(installs[kCard]);
    expected["devices"][kSecondCard].update(installs[kSecondCard]);
    EXPECT_EQ(state, expected);
  }
}

TEST(HostStandIn, InstallsThroughTheInfRole) {
  TempHome home;
  const QString inf = home.folder("unzipped/Display/lumo_display.inf");
  lumo::testkit::writeFile(inf, "[Version]\r\n");
  const QString profile = writeProfile(
      home, machine({{"host_app",
                      {{"exit_code", 9},
                       {"update_driver",
                        {{"exit_code", 4},
                         {"install", {{"driver_version", "31.0.15.5222"}, {"driver_date", "2024-03-01"}}}}}}}}));
  const QString role = "--process-type=updateDriver";
  struct Case {
    const char* what;
    QStringList arguments;
    int exitCode;
  };
  const Case cases[] = {
      {"INF missing", {role, kCard, home.folder("unzipped/Display/gone.inf"), "PCI\\VEN_10DE&DEV_2504"}, 87},
      {"INF path is a folder", {role, kCard, home.folder("unzipped/Display"), "PCI\\VEN_10DE&DEV_2504"}, 87},
      {"hardware ID missing", {role, kCard, inf}, 87},
      {"empty instance ID", {role, "", inf, "PCI\\VEN_10DE&DEV_2504"}, 87},
      {"another start of the host", {"/launch=detector"}, 9},
      {"INF present", {role, kCard, inf, "PCI\\VEN_10DE&DEV_2504"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool installs = c.exitCode == 4;
    EXPECT_EQ(runToEnd({hostPath(), c.arguments, profile, QString("1"), {}}), c.exitCode);
    const json state = readJson(stateFile(home));
    if (!installs) {
      EXPECT_TRUE(state.is_null()) << "nothing installed: " << state.dump();
      continue;
    }
    const json installed = {{"driver_version", "31.0.15.5222"}, {"driver_date", "2024-03-01"}};
    EXPECT_EQ(state, (json{{"devices", {{kCard, installed}}}}));
  }
  const std::vector<json> starts = records(home, platform::kHostAppStartsFile);
  ASSERT_EQ(starts.size(), std::size(cases));
  EXPECT_EQ(starts.back()["arguments"], (json{role.toStdString(), kCard, inf.toStdString(), "PCI\\VEN_10DE&DEV_2504"}));
  EXPECT_EQ(starts.back()["elevated"], true);
}

// Started elevated by user 4242 (sudo), both elevated stand-ins take LUMO_HOME and the machine
// profile only when no other user controls them; what they refuse they say, and use nothing of.
TEST(ElevatedStandIns, TakeOnlyAHomeAndProfileNoOtherUserControls) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of other users needs root";
  struct Case {
    const char* what;
    unsigned homeOwner;
    mode_t homeMode;
    unsigned profileOwner;
    mode_t profileMode;
    const char* refused;  // the variable refused, nullptr: none
  };
  const Case cases[] = {
      {"both the user's", 4242, 0700, 4242, 0644, nullptr},
      {"both root's", 0, 0700, 0, 0644, nullptr},
      {"home of another user", 4343, 0700, 4242, 0644, "LUMO_HOME"},
      {"home others may write", 4242, 0770, 4242, 0644, "LUMO_HOME"},
      {"profile of another user", 4242, 0700, 4343, 0644, "LUMO_MACHINE_PROFILE"},
      {"profile others may write", 4242, 0700, 4242, 0666, "LUMO_MACHINE_PROFILE"},
  };
  qputenv("SUDO_UID", "4242");
  qputenv("SUDO_GID", "4242");
  struct Unset {
    ~Unset() {
      qunsetenv("SUDO_UID");
      qunsetenv("SUDO_GID");
    }
  } unset;
  for (const Case& c : cases) {
    for (const QString& program : {installerPath(), hostPath()}) {
      SCOPED_TRACE(std::string(c.what) + ", " + QFileInfo(program).fileName().toStdString());
      TempHome home;
      QTemporaryDir profiles;  // root's
      const QString profile = profiles.filePath("install-box.json");
      lumo::testkit::writeFile(profile, QByteArray::fromStdString(machine().dump()));
      ASSERT_EQ(::chown(QFile::encodeName(home.path()).constData(), c.homeOwner, c.homeOwner), 0);
      ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), c.homeMode), 0);
      ASSERT_EQ(::chown(QFile::encodeName(profile).constData(), c.profileOwner, c.profileOwner), 0);
      ASSERT_EQ(::chmod(QFile::encodeName(profile).constData(), c.profileMode), 0);

      StandIn standIn({program, {}, profile, std::nullopt, {}});
      ASSERT_TRUE(standIn.finish());
      const QString errors = QString::fromUtf8(standIn.process.readAllStandardError());
      const bool profileRefused = c.refused && std::string(c.refused) == "LUMO_MACHINE_PROFILE";
      EXPECT_EQ(standIn.process.exitCode(), profileRefused ? 2 : 0) << errors.toStdString();
      const bool homeRefused = c.refused && !profileRefused;
      const char* starts = program == installerPath() ? platform::kInstallerStartsFile : platform::kHostAppStartsFile;
      const std::vector<json> recorded = records(home, starts);
      ASSERT_EQ(recorded.size(), homeRefused ? 0u : 1u);
      if (!recorded.empty()) EXPECT_EQ(recorded.front()["profile"], profileRefused ? "" : "install-box");
      if (!c.refused) {
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        continue;
      }
      EXPECT_TRUE(errors.contains(QString(c.refused) + "=")) << errors.toStdString();
      EXPECT_TRUE(errors.contains(" refused: running as root for user 4242, ")) << errors.toStdString();
    }
  }
}

TEST(InstallerProfile, RefusesWhatItCannotActOn) {
  const json driver = {{"driver_version", "1.2"}, {"driver_date", "2024-03-01"}};
  struct Case {
    json sections;
    const char* error;
  };
  const Case cases[] = {
      {{{"installer", {{"exit_code", 1}, {"hang", true}}}}, "/installer/exit_code: at most one of"},
      {{{"installer", {{"exit_code", 256}}}}, "/installer/exit_code: is out of range"},
      {{{"installer", {{"hang", false}}}}, "/installer/hang: must be true when given"},
      {{{"installer", {{"crash", "segfault"}}}}, "/installer/crash: must be one of"},
      {{{"installer", {{"run_ms", -5}}}}, "/installer/run_ms"},
      {{{"installer", {{"restart", true}}}}, "/installer/restart: is not a known field"},
      {{{"installer", {{"install", {{"PCI\\VEN_10DE&DEV_9999\\0", driver}}}}}},
       "must be the instance_id of one of devices/display_devices"},
      {{{"installer", {{"install", {{kCard, {{"driver_version", ""}, {"driver_date", "2024-03-01"}}}}}}}},
       "driver_version: must not be empty"},
      {{{"installer", {{"install", {{kCard, {{"driver_version", "1.2"}, {"driver_date", "2023-02-29"}}}}}}}},
       "driver_date: must be a date like"},
      {{{"installer", {{"install", {{kCard, {{"driver_version", "1.2"}}}}}}}}, "driver_date: is required"},
      {{{"host_app", {{"update_driver", {{"install", {{"devices", json::array()}}}}}}}},
       "/host_app/update_driver/install/driver_version"},
  };
  for (const Case& c : cases) {
    const platform::ProfileLoadResult loaded = platform::parseMachineProfile(machine(c.sections).dump(), "m.json");
    EXPECT_FALSE(loaded.ok) << c.sections.dump();
    EXPECT_NE(loaded.error.find(c.error), std::string::npos) << c.sections.dump() << "\n  " << loaded.error;
  }

  const platform::ProfileLoadResult good = platform::parseMachineProfile(
      machine({{"installer", {{"run_ms", 20}, {"hang", true}, {"install", {{kSecondCard, driver}}}}},
               {"host_app", {{"update_driver", {{"crash", "abort"}}}}}})
          .dump(),
      "m.json");
  ASSERT_TRUE(good.ok) << good.error;
  const platform::InstallerProfile& installer = good.profile.installer;
  EXPECT_EQ(installer.behaviour.runMs, 20u);
  EXPECT_EQ(installer.behaviour.ending, platform::InstallBehaviour::Ending::Hang);
  ASSERT_EQ(installer.installs.size(), 1u);
  EXPECT_EQ(installer.installs.at(kSecondCard).version, "1.2");
  EXPECT_EQ(installer.installs.at(kSecondCard).date, "2024-03-01");
  ASSERT_TRUE(good.profile.hostApp.updateDriver.has_value());
  EXPECT_EQ(good.profile.hostApp.updateDriver->behaviour.ending, platform::InstallBehaviour::Ending::Crash);
  EXPECT_FALSE(good.profile.hostApp.updateDriver->installs);
}

// One archive entry as read back with minizip's own reader.
struct Entry {
  std::string name;
  int method = -1;
  std::uint32_t mode = 0;  // the Unix mode from the external attributes
  QByteArray data;
};

std::vector<Entry> readZip(const QString& path) {
  std::vector<Entry> entries;
  unzFile zip = unzOpen64(path.toLocal8Bit().constData());
  EXPECT_NE(zip, nullptr) << path.toStdString();
  if (!zip) return entries;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[1024] = {};
    EXPECT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    Entry entry{name, static_cast<int>(info.compression_method),
                static_cast<std::uint32_t>(info.external_fa >> 16), {}};
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK) << name;
    char buffer[65536];
    for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;) entry.data.append(buffer, n);
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name << ": CRC";
    entries.push_back(entry);
  }
  unzClose(zip);
  return entries;
}

TEST(ZipWriter, WritesNamesKindsAndMethodsAsGiven) {
  TempHome home;
  const QString path = home.folder("raw.zip");
  const QByteArray text(3000, 'a');
  {
    ZipWriter zip(path);
    EXPECT_TRUE(zip.addFile("../escape.txt", text));
    EXPECT_TRUE(zip.addFile("C:\\Windows\\x.dll", "x", false));
    EXPECT_TRUE(zip.addFile("/etc/passwd", ""));
    EXPECT_TRUE(zip.addFolder("sub"));
    EXPECT_TRUE(zip.addFolder("sub/deeper/"));
    EXPECT_TRUE(zip.addSymlink("sub/link", "../../outside"));
    EXPECT_TRUE(zip.addFileWithMode("sub/run", "#!/bin/sh\n", 0755));
    EXPECT_TRUE(zip.close());
    EXPECT_FALSE(zip.addFile("late", "x")) << "closed";
  }
  struct Expected {
    const char* name;
    int method;
    std::uint32_t mode;
    QByteArray data;
  };
  const Expected expected[] = {
      {"../escape.txt", Z_DEFLATED, S_IFREG | 0644, text},
      {"C:\\Windows\\x.dll", 0, S_IFREG | 0644, "x"},
      {"/etc/passwd", Z_DEFLATED, S_IFREG | 0644, ""},
      {"sub/", 0, S_IFDIR | 0755, ""},
      {"sub/deeper/", 0, S_IFDIR | 0755, ""},
      {"sub/link", 0, S_IFLNK | 0777, "../../outside"},
      {"sub/run", Z_DEFLATED, S_IFREG | 0755, "#!/bin/sh\n"},
  };
  const std::vector<Entry> entries = readZip(path);
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].method, expected[i].method);
    EXPECT_EQ(entries[i].mode, expected[i].mode);
    EXPECT_EQ(entries[i].data, expected[i].data);
  }

  ZipWriter nowhere(home.folder("no/such/folder/x.zip"));
  EXPECT_FALSE(nowhere.addFile("a", "b"));
  EXPECT_FALSE(nowhere.close());
}

QString md5sumOf(const QString& path) {
  if (QStandardPaths::findExecutable("md5sum").isEmpty()) return {};
  QProcess md5sum;
  md5sum.start("md5sum", {path});
  md5sum.waitForFinished(20000);
  return QString::fromLatin1(md5sum.readAllStandardOutput().left(32));
}

TEST(PackageBuilder, BuildsEachKindWithItsRecordValues) {
  TempHome home;
  const PackageBuilder builder(home.folder("packages"));
  const QByteArray installer = lumo::testkit::readFile(installerPath());
  ASSERT_FALSE(installer.isEmpty()) << "the installer stand-in is not built";
  for (const PackageKind kind : {PackageKind::Exe, PackageKind::Zip, PackageKind::ZipExe}) {
    SCOPED_TRACE(PackageBuilder::typeText(kind).toStdString());
    const BuiltPackage package = builder.build(kind);
    ASSERT_FALSE(package.path.isEmpty());
    EXPECT_EQ(package.packageType, PackageBuilder::typeText(kind));
    const QByteArray bytes = lumo::testkit::readFile(package.path);
    EXPECT_EQ(package.size, bytes.size());
    EXPECT_EQ(package.md5, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    if (const QString independent = md5sumOf(package.path); !independent.isEmpty()) {
      EXPECT_EQ(package.md5, independent);
    }

    if (kind == PackageKind::Exe) {
      EXPECT_EQ(bytes, installer);
      EXPECT_TRUE(QFileInfo(package.path).isExecutable());
      EXPECT_TRUE(package.infFile.isEmpty());
      continue;
    }
    const std::vector<Entry> entries = readZip(package.path);
    QStringList names;
    for (const Entry& entry : entries) names << QString::fromStdString(entry.name);
    EXPECT_EQ(names, package.entries);
    // Every entry inside a folder comes with that folder's own entry.
    for (const QString& name : names) {
      const int slash = name.lastIndexOf('/', name.endsWith('/') ? -2 : -1);
      if (slash > 0) {
        EXPECT_TRUE(names.contains(name.left(slash + 1))) << name.toStdString();
      }
    }
    const auto inf = std::find_if(entries.begin(), entries.end(),
                                  [&](const Entry& e) { return QString::fromStdString(e.name) == package.infFile; });
    ASSERT_NE(inf, entries.end()) << package.infFile.toStdString();
    if (kind == PackageKind::Zip) {
      EXPECT_TRUE(package.infFile.endsWith(".inf"));
      EXPECT_TRUE(inf->data.startsWith("[Version]"));
    } else {
      EXPECT_EQ(inf->data, installer);
      EXPECT_EQ(inf->mode, static_cast<std::uint32_t>(S_IFREG | 0755));
    }
  }
}

// The installer inside a zip_exe package, unpacked by a stock unzip, still runs and records its start.
TEST(PackageBuilder, ZipExeInstallerRunsAfterUnpacking) {
  if (QStandardPaths::findExecutable("unzip").isEmpty()) GTEST_SKIP() << "no unzip on this machine";
  TempHome home;
  const BuiltPackage package = PackageBuilder(home.folder("packages")).build(PackageKind::ZipExe);
  ASSERT_FALSE(package.path.isEmpty());
  const QString unpacked = home.folder("unpacked");
  QProcess unzip;
  unzip.start("unzip", {"-q", package.path, "-d", unpacked});
  ASSERT_TRUE(unzip.waitForFinished(20000));
  ASSERT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardError().toStdString();

  const QString setup = unpacked + "/" + package.infFile;
  EXPECT_EQ(runToEnd({setup, {}, {}, std::nullopt, QFileInfo(setup).absolutePath()}), 0);
  const std::vector<json> starts = records(home, platform::kInstallerStartsFile);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(QString::fromStdString(starts.front()["working_directory"]), QFileInfo(setup).canonicalPath());
}

}  // namespace
