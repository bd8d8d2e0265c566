/*
 * Tests how the detectors read and write their configuration files: each key's default, the file
 * and section every write lands in, value types, the backup and revert of lumosdk.ini, failure
 * logging, whole-file replacement and forced failures. Trace lines reach the tests through
 * recordLine into a shared list, which SetUp empties before each test along with the per-user
 * store. The trace facility and the store are placed once, in a suite-wide TempHome, while each
 * test also holds its own TempHome. Tests write files directly, call the code under test, then
 * check results through the same readers or by parsing INI sections themselves.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QVariant>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "detectors/ConfigFiles.h"
#include "detectors/ForcedFailure.h"
#include "detectors/IniSettings.h"
#include "detectors/LumoSdkConfig.h"
#include "detectors/Settings.h"
#include "platform/LumoConfig.h"
#include "settings/DeviceRegistration.h"
#include "system_wrappers/TraceLog.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

namespace {

using lumo::testkit::readFile;
using lumo::testkit::TempHome;
using lumo::testkit::writeFile;
namespace cf = config_files;

// One captured trace line: its level and its text as given to the callback.
struct LogLine {
  std::uint32_t level;
  QString text;
};
// recordLine and every reader of g_lines take this lock, so no line is read while it is being
// appended.
std::mutex g_linesMutex;
std::vector<LogLine> g_lines;

// Output callback handed to InitTrace; the text is taken by its length rather than up to a
// terminator, and calls without a module are dropped.
void recordLine(std::uint32_t level, const char* module, const char* text, std::size_t length) {
  if (!module) return;  // the writer's finished file lines
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.push_back({level, QString::fromUtf8(text, static_cast<qsizetype>(length))});
}

// Fixture for the configuration tests. The static part is set up once per process; the per-test
// part clears captured lines and the per-user store.
class WrittenConfig : public ::testing::Test {
 protected:
  // The trace facility and the per-user store are placed once per process and keep this folder.
  static TempHome& suiteHome() {
    // A function-local static, so the home is created on first use and lives until the process
    // ends, outlasting every test.
    static TempHome home;
    return home;
  }
  // The order matters: the suite home is created first so that InitTrace and the first
  // Settings::filePath() resolve inside it, fixing the store's path for every later test.
  static void SetUpTestSuite() {
    suiteHome();
    InitTrace("LumoDetector", kTraceOutputCallback, recordLine);
    WaitForLogCleaner(5000);
    Settings::filePath();
  }
  // Captured lines are cleared under the lock, then the per-user store is emptied and synced, so
  // each test starts with no lines and an empty store.
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_linesMutex);
      g_lines.clear();
    }
    Settings store;
    store.clear();
    ASSERT_TRUE(syncSettings(store));
  }
  // The folder the per-user store is expected in: the suite home's config folder plus the
  // organization name, compared against the folder of Settings::filePath().
  static QString storeFolder() {
    return QDir(suiteHome().configDir()).absolutePath() + "/" + LumoConfig::product::ORGANIZATIONNAME;
  }

  static QString config(const char* name) { return LumoConfig::path::getConfigPath() + "/" + name; }

  // The lines of one INI section, "[General]" for keys without group.
  static QStringList section(const QString& path, const QString& name) {
    // Header lines switch `inside` on or off, so for "[General]\na=1\n[settings]\nb=2\n" and name
    // "settings" the result is {"b=2"}. Key lines before any header are never collected, and empty
    // lines are skipped.
    QStringList lines;
    bool inside = false;
    for (const QString& line : QString::fromUtf8(readFile(path)).split('\n')) {
      if (line.startsWith('['))
        inside = line == "[" + name + "]";
      else if (inside && !line.isEmpty())
        lines << line;
    }
    return lines;
  }

  // True when a line "(<file>:<n>,<function>) <message>" was logged at `level`.
  static bool logged(std::uint32_t level, const QString& function, const QString& message) {
    // Matches "(LumoSdkConfig.cpp:" at the start and ",<function>) <message>" at the end, e.g.
    // "(LumoSdkConfig.cpp:88,revert_detect_result) enter revert_detect_result", so any line number
    // is accepted.
    std::lock_guard<std::mutex> lock(g_linesMutex);
    for (const LogLine& line : g_lines) {
      if (line.level == level && line.text.startsWith("(LumoSdkConfig.cpp:") &&
          line.text.endsWith("," + function + ") " + message))
        return true;
    }
    return false;
  }
  static QStringList allLogged() {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    QStringList texts;
    for (const LogLine& line : g_lines) texts << line.text;
    return texts;
  }
  // Used both ways: to require a warning after a failed write and to rule out errors after a good
  // backup or revert.
  static bool anyLoggedAt(std::uint32_t level) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    for (const LogLine& line : g_lines)
      if (line.level == level) return true;
    return false;
  }

  TempHome home_;
};

// One catalogue entry: the key's name for failure messages, a reader and the value that reader
// must give.
struct Read {
  const char* key;
  std::function<QVariant()> read;
  QVariant expected;
};

std::vector<Read> catalogueDefaults() {
  // The parameter refers to the config_files constant itself, so the reader captured by reference
  // stays valid after catalogueDefaults returns.
  auto of = [](const auto& key) { return [&key] { return QVariant::fromValue(readConfig(key)); }; };
  return {{"skip_check_flag", of(cf::kSkipCheckFlag), 0},
          {"skip_check_encoder_flag", of(cf::kSkipCheckEncoderFlag), 0},
          {"settings/angle_device", of(cf::kBugListAngleDevice), QString()},
          {"angle_device", of(cf::kRenderAngleDevice), QString()},
          {"hardwareRenderEnable", of(cf::kHardwareRenderEnable), false},
          {"hardwareRenderForbid", of(cf::kHardwareRenderForbid), false},
          {"qt6RenderEngine", of(cf::kQt6RenderEngine), QString()},
          {"qt6Render_d3d_no_flip", of(cf::kQt6RenderD3dNoFlip), false},
          {"hardwareEncodeEnable", of(cf::kHardwareEncodeEnable), false},
          {"hardwareDecodeEnable", of(cf::kHardwareDecodeEnable), false},
          {"default_enable_cbr", of(cf::kDefaultEnableCbr), 0},
          {"forbidCheckGsync", of(cf::kForbidCheckGsync), 0},
          {"opengl_version", of(cf::kOpenglVersion), QString()},
          {"nv_driver_branch_version", of(cf::kNvDriverBranchVersion), QString()},
          {"need_recheck", of(cf::kNeedRecheck), 0},
          {"last_checked_version", of(cf::kLastCheckedVersion), QString()},
          {"readLumoSdkInt", [] { return QVariant(readLumoSdkInt("skip_check_flag", 42)); }, 42}};
}

// The catalogue is read twice: first with no files at all, then with files that hold only
// unrelated keys.
TEST_F(WrittenConfig, EveryKeyReadsItsDefaultWhenFileOrKeyIsMissing) {
  for (const Read& c : catalogueDefaults()) EXPECT_EQ(c.read(), c.expected) << "no file: " << c.key;

  // The same files holding only other keys, some in the section the key would use.
  for (const char* file : {cf::kLumoSdk, cf::kGlobalSetting, cf::kCommonSetting})
    writeFile(config(file), "[General]\nunrelated=5\n[settings]\nunrelated=5\n");
  // The per-user store also gets an unrelated key, so the store-backed keys are checked against a
  // file that exists.
  writeFile(Settings::filePath(), "[General]\nunrelated=5\n");
  for (const Read& c : catalogueDefaults()) EXPECT_EQ(c.read(), c.expected) << "other keys: " << c.key;

  // A read gives the key's own default, not just a zero value.
  EXPECT_EQ(readConfig(ConfigKey<int>{cf::kLumoSdk, "settings", "missing", 42}), 42);
  EXPECT_EQ(readConfig(ConfigKey<bool>{cf::kGlobalSetting, nullptr, "missing", true}), true);
  EXPECT_EQ(readConfig(ConfigKey<QString>{nullptr, "group", "missing", "auto"}), "auto");
}

// Both files hold angle_device in two sections, so the render key and the bug-list key must each
// read only from their own section: "dx9" from General, "warp" from settings.
TEST_F(WrittenConfig, ValuesTheHostWroteAreReadFromTheirSection) {
  writeFile(config(cf::kGlobalSetting), "[General]\nforbidCheckGsync=1\nhardwareRenderEnable=true\n");
  writeFile(config(cf::kLumoSdk), "[General]\nangle_device=dx9\n[settings]\nskip_check_flag=7\nangle_device=warp\n");
  EXPECT_EQ(readConfig(cf::kForbidCheckGsync), 1);
  EXPECT_TRUE(readConfig(cf::kHardwareRenderEnable));
  EXPECT_EQ(readLumoSdkInt("skip_check_flag", 0), 7);
  EXPECT_EQ(readConfig(cf::kSkipCheckFlag), 7);
  EXPECT_EQ(readConfig(cf::kRenderAngleDevice), "dx9");
  EXPECT_EQ(readConfig(cf::kBugListAngleDevice), "warp");
}

TEST_F(WrittenConfig, WritesLandInTheirFileAndSectionAsTheirType) {
  // Each case pairs a write with the file it must land in (nullptr for the per-user store), the
  // section, and the exact INI line, showing how each type is written.
  const struct {
    std::function<bool()> write;
    const char* file;  // nullptr: the per-user store
    const char* section;
    const char* line;
  } cases[] = {
      {[] { return writeConfig(cf::kSkipCheckFlag, 12); }, cf::kLumoSdk, "settings", "skip_check_flag=12"},
      {[] { return writeConfig(cf::kSkipCheckEncoderFlag, 4); }, cf::kLumoSdk, "settings", "skip_check_encoder_flag=4"},
      {[] { return writeConfig(cf::kBugListAngleDevice, "warp"); }, cf::kLumoSdk, "settings", "angle_device=warp"},
      {[] { return writeConfig(cf::kRenderAngleDevice, "dx9"); }, cf::kLumoSdk, "General", "angle_device=dx9"},
      {[] { return writeConfig(cf::kHardwareRenderEnable, true); }, cf::kGlobalSetting, "General",
       "hardwareRenderEnable=true"},
      {[] { return writeConfig(cf::kHardwareRenderForbid, false); }, cf::kGlobalSetting, "General",
       "hardwareRenderForbid=false"},
      {[] { return writeConfig(cf::kQt6RenderEngine, "d3d11"); }, cf::kGlobalSetting, "General",
       "qt6RenderEngine=d3d11"},
      {[] { return writeConfig(cf::kQt6RenderD3dNoFlip, true); }, cf::kGlobalSetting, "General",
       "qt6Render_d3d_no_flip=true"},
      {[] { return writeConfig(cf::kHardwareEncodeEnable, false); }, cf::kGlobalSetting, "General",
       "hardwareEncodeEnable=false"},
      {[] { return writeConfig(cf::kHardwareDecodeEnable, false); }, cf::kGlobalSetting, "General",
       "hardwareDecodeEnable=false"},
      {[] { return writeConfig(cf::kDefaultEnableCbr, 1); }, cf::kGlobalSetting, "General", "default_enable_cbr=1"},
      {[] { return writeGlobalSettingInt("forbidCheckGsync", 3); }, cf::kGlobalSetting, "General",
       "forbidCheckGsync=3"},
      {[] { return writeConfig(cf::kOpenglVersion, ""); }, cf::kCommonSetting, "General", "opengl_version="},
      {[] { return writeConfig(cf::kNvDriverBranchVersion, "551.23 r550_00"); }, cf::kCommonSetting, "General",
       "nv_driver_branch_version=551.23 r550_00"},
      {[] { return writeLumoSdkInt("skip_check_decoder_extra", 9); }, cf::kLumoSdk, "settings",
       "skip_check_decoder_extra=9"},
      {[] { return writeConfig(cf::kNeedRecheck, 1); }, nullptr, "General", "need_recheck=1"},
      {[] { return writeConfig(cf::kLastCheckedVersion, "1.0.0"); }, nullptr, "General", "last_checked_version=1.0.0"},
  };
  // Every write runs before any check, so a write that rewrote its file without another case's key
  // would fail that case's check.
  for (const auto& c : cases) EXPECT_TRUE(c.write()) << c.line;
  // Checked after all writes: no write may drop another key of its file.
  for (const auto& c : cases) {
    const QString path = c.file ? config(c.file) : Settings::filePath();
    EXPECT_TRUE(section(path, c.section).contains(c.line)) << c.line << " in " << path.toStdString();
  }
  // The store stays in the suite home's organization folder even though each test has its own
  // TempHome.
  EXPECT_EQ(QFileInfo(Settings::filePath()).absolutePath(), storeFolder());

  // Read back through the same keys.
  EXPECT_EQ(readConfig(cf::kSkipCheckFlag), 12);
  EXPECT_EQ(readLumoSdkInt("skip_check_encoder_flag", 0), 4);
  EXPECT_EQ(readConfig(cf::kBugListAngleDevice), "warp");
  EXPECT_EQ(readConfig(cf::kRenderAngleDevice), "dx9");
  EXPECT_TRUE(readConfig(cf::kQt6RenderD3dNoFlip));
  EXPECT_EQ(readConfig(cf::kForbidCheckGsync), 3);
  EXPECT_EQ(readConfig(cf::kNeedRecheck), 1);
}

// A bool key overwritten with the integer 0 must leave exactly the one line
// "hardwareRenderEnable=0", and that line reads as false.
TEST_F(WrittenConfig, AnIntegerZeroInABooleanKeyReadsAsFalse) {
  ASSERT_TRUE(writeConfig(cf::kHardwareRenderEnable, true));
  ASSERT_TRUE(writeGlobalSettingInt("hardwareRenderEnable", 0));
  EXPECT_EQ(section(config(cf::kGlobalSetting), "General"), QStringList{"hardwareRenderEnable=0"});
  EXPECT_FALSE(readConfig(cf::kHardwareRenderEnable));
}

// A key set with no group is written under [General], both through IniSettings and through
// Settings.
TEST_F(WrittenConfig, AKeyWrittenWithoutGroupLandsInGeneral) {
  {
    IniSettings settings(cf::kCommonSetting);
    settings.setValue("loose_key", 5);
    ASSERT_TRUE(syncSettings(settings));
  }
  EXPECT_EQ(section(config(cf::kCommonSetting), "General"), QStringList{"loose_key=5"});

  {
    Settings settings;
    settings.setValue("detector", 0);
    ASSERT_TRUE(syncSettings(settings));
  }
  EXPECT_EQ(section(Settings::filePath(), "General"), QStringList{"detector=0"});
}

// Settings opens the groups one after another, so the key is stored as outer/inner/key.
TEST_F(WrittenConfig, SettingsOpensEachGroupInTurn) {
  {
    Settings settings("outer", QString("inner"));
    EXPECT_EQ(settings.group(), "outer/inner");
    settings.setValue("key", 2);
    ASSERT_TRUE(syncSettings(settings));
  }
  EXPECT_EQ(QSettings(Settings::filePath(), QSettings::IniFormat).value("outer/inner/key").toInt(), 2);
  EXPECT_EQ(QFileInfo(Settings::filePath()).absolutePath(), storeFolder());
}

// A folder created at the file's path makes both write paths return false and log a warning,
// whoever runs the test.
TEST_F(WrittenConfig, AWriteThatCannotReachTheFileReportsFailure) {
  // A folder where the file should be: the write cannot land whoever runs the test.
  ASSERT_TRUE(QDir().mkpath(config(cf::kGlobalSetting)));
  EXPECT_FALSE(writeGlobalSettingInt("default_enable_cbr", 1));
  EXPECT_FALSE(writeConfig(cf::kQt6RenderEngine, "opengl"));
  EXPECT_TRUE(anyLoggedAt(kTraceWarning)) << allLogged().join('\n').toStdString();
}

// The device id is lowercased and joined with an underscore: ("8086", "56A0") gives "8086_56a0".
// Kinds other than 0 and 1 map to an empty string.
TEST_F(WrittenConfig, IntelCardKeyAndKind) {
  EXPECT_EQ(cf::intelCardKey("8086", "56A0"), "8086_56a0");
  const struct {
    int type;
    const char* kind;
  } kinds[] = {{0, "integrated"}, {1, "discrete"}, {-1, ""}, {2, ""}};
  for (const auto& k : kinds) EXPECT_EQ(cf::intelCardKind(k.type), QString(k.kind)) << k.type;
}

// While a backup exists a second backup keeps it: after skip_check_flag is changed to 12, the
// backup still holds the original bytes.
TEST_F(WrittenConfig, TwoFullChecksTakeTheBackupOnce) {
  const QByteArray original = "[settings]\nskip_check_flag=7\nskip_check_encoder_flag=0\n";
  writeFile(config(cf::kLumoSdk), original);

  EXPECT_TRUE(backup_current_config());
  EXPECT_TRUE(logged(kTraceInfo, "backup_current_config", "enter backup_current_config"));
  EXPECT_EQ(readFile(config(cf::kLumoSdkBackup)), original);

  ASSERT_TRUE(writeLumoSdkInt("skip_check_flag", 12));
  EXPECT_TRUE(backup_current_config());
  EXPECT_TRUE(logged(kTraceInfo, "backup_current_config", "lumosdk_backup_file exists"));
  EXPECT_EQ(readFile(config(cf::kLumoSdkBackup)), original);

  // The revert puts the original back, removes the backup, and reads 7 again without logging any
  // error.
  EXPECT_TRUE(revert_detect_result());
  EXPECT_TRUE(logged(kTraceInfo, "revert_detect_result", "enter revert_detect_result"));
  EXPECT_EQ(readFile(config(cf::kLumoSdk)), original);
  EXPECT_FALSE(QFileInfo::exists(config(cf::kLumoSdkBackup)));
  EXPECT_EQ(readLumoSdkInt("skip_check_flag", 0), 7);
  EXPECT_FALSE(anyLoggedAt(kTraceError)) << allLogged().join('\n').toStdString();

  // After a revert the next check takes a fresh backup.
  ASSERT_TRUE(writeLumoSdkInt("skip_check_flag", 300));
  const QByteArray changed = readFile(config(cf::kLumoSdk));
  EXPECT_TRUE(backup_current_config());
  EXPECT_EQ(readFile(config(cf::kLumoSdkBackup)), changed);
}

// With no backup the revert fails, logs at info level and leaves the current file byte for byte.
TEST_F(WrittenConfig, RevertWithoutBackupLeavesTheConfigurationAlone) {
  const QByteArray current = "[settings]\nskip_check_flag=12\n";
  writeFile(config(cf::kLumoSdk), current);
  EXPECT_FALSE(revert_detect_result());
  EXPECT_TRUE(logged(kTraceInfo, "revert_detect_result", "lumosdk_backup_file not exists"));
  EXPECT_EQ(readFile(config(cf::kLumoSdk)), current);
}

// With lumosdk.ini missing, the backup is moved into its place and no longer exists under its own
// name.
TEST_F(WrittenConfig, RevertWithLumoSdkMissingRenamesTheBackupIntoPlace) {
  const QByteArray backup = "[settings]\nskip_check_flag=7\n";
  writeFile(config(cf::kLumoSdkBackup), backup);
  EXPECT_TRUE(revert_detect_result());
  EXPECT_EQ(readFile(config(cf::kLumoSdk)), backup);
  EXPECT_FALSE(QFileInfo::exists(config(cf::kLumoSdkBackup)));
  EXPECT_FALSE(anyLoggedAt(kTraceError)) << allLogged().join('\n').toStdString();
}

// With no lumosdk.ini the backup is an empty file; the second backup keeps it empty, so reverting
// leaves no skip_check_flag and the read gives its fallback of -1.
TEST_F(WrittenConfig, WithoutLumoSdkTheBackupIsEmptySoARevertDropsTheCheckValues) {
  EXPECT_TRUE(backup_current_config());
  ASSERT_TRUE(QFileInfo::exists(config(cf::kLumoSdkBackup)));
  EXPECT_EQ(QFileInfo(config(cf::kLumoSdkBackup)).size(), 0);

  ASSERT_TRUE(writeLumoSdkInt("skip_check_flag", 12));
  EXPECT_TRUE(backup_current_config());
  EXPECT_EQ(QFileInfo(config(cf::kLumoSdkBackup)).size(), 0);

  EXPECT_TRUE(revert_detect_result());
  EXPECT_EQ(readLumoSdkInt("skip_check_flag", -1), -1);
}

// An empty folder string stops both operations with an error logged for each.
TEST_F(WrittenConfig, AnEmptyConfigurationFolderStopsBothOperations) {
  EXPECT_FALSE(backup_current_config(QString()));
  EXPECT_TRUE(logged(kTraceError, "backup_current_config", "lumosdk_backup_file_path is empty"));
  EXPECT_FALSE(revert_detect_result(QString()));
  EXPECT_TRUE(logged(kTraceError, "revert_detect_result", "lumosdk_backup_file_path is empty"));
}

// A non-empty folder at the lumosdk.ini path cannot be copied or replaced, which drives both
// failure branches.
TEST_F(WrittenConfig, FileFailuresAreLoggedWithTheSystemErrorCode) {
  // lumosdk.ini as a non-empty folder: it can be neither copied nor replaced.
  ASSERT_TRUE(QDir().mkpath(config(cf::kLumoSdk) + "/inside"));

  EXPECT_FALSE(backup_current_config());
  EXPECT_FALSE(QFileInfo::exists(config(cf::kLumoSdkBackup)));
  const QStringList afterCopy = allLogged();
  // Exactly one line must end with a nonzero error code after "copy fail error:".
  EXPECT_TRUE(afterCopy.filter(QRegularExpression(R"(,backup_current_config\) copy fail error:[1-9]\d*$)")).size() == 1)
      << afterCopy.join('\n').toStdString();

  const QByteArray backup = "[settings]\nskip_check_flag=7\n";
  writeFile(config(cf::kLumoSdkBackup), backup);
  // The failed rename leaves the backup's bytes and the folder both in place.
  EXPECT_FALSE(revert_detect_result());
  const QStringList afterRename = allLogged();
  EXPECT_TRUE(afterRename
                  .filter(QRegularExpression(
                      R"(,revert_detect_result\) rename lumosdk_backup_file_path fail, error:[1-9]\d*$)"))
                  .size() == 1)
      << afterRename.join('\n').toStdString();
  EXPECT_EQ(readFile(config(cf::kLumoSdkBackup)), backup);
  EXPECT_TRUE(QFileInfo(config(cf::kLumoSdk)).isDir());
}

// Lines are added until the file reaches at least 1 << 20 = 1048576 bytes, far beyond the child's
// write limit.
TEST_F(WrittenConfig, ABackupCutShortByTheProcessEndingIsNeverTakenForWhole) {
  QByteArray original = "[settings]\n";
  for (int i = 0; original.size() < (1 << 20); ++i) original += "key_" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
  writeFile(config(cf::kLumoSdk), original);

  // The child may write 64 KiB per file, so the copy ends it part-way through.
  lumo::testkit::ProgramRun run;
  run.program = LUMO_CONFIG_BACKUP_CHILD;
  // The child gets the configuration folder and a limit of 64 * 1024 = 65536 bytes. It must end by
  // crashing, and no file may be left under the backup's name.
  run.arguments = {LumoConfig::path::getConfigPath(), QString::number(64 * 1024)};
  const lumo::testkit::RunResult result = run.run();
  ASSERT_TRUE(result.started);
  ASSERT_TRUE(result.crashed) << "exit code " << result.exitCode << ": " << result.standardError.toStdString();
  EXPECT_FALSE(QFileInfo::exists(config(cf::kLumoSdkBackup)));

  // So the next check still takes the whole configuration.
  EXPECT_TRUE(backup_current_config());
  EXPECT_EQ(readFile(config(cf::kLumoSdkBackup)), original);
  EXPECT_EQ(readFile(config(cf::kLumoSdk)), original);
}

// A hard link taken before each write stands in for a reader already holding the file. If the link
// keeps the old bytes and is no longer the same file, the write made a new file instead of
// truncating the old one.
TEST_F(WrittenConfig, FilesOtherProgramsReadAreReplacedWholeNeverRewrittenInPlace) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    QString path;
    std::function<void()> write;
  } cases[] = {
      {"lumosdk.ini", config(cf::kLumoSdk), [] { ASSERT_TRUE(writeLumoSdkInt("skip_check_flag", 3)); }},
      {"globalSetting", config(cf::kGlobalSetting), [] { ASSERT_TRUE(writeGlobalSettingInt("default_enable_cbr", 1)); }},
      {"commonSetting.ini", config(cf::kCommonSetting), [] { ASSERT_TRUE(writeConfig(cf::kOpenglVersion, "4.6")); }},
      {"per-user store", Settings::filePath(), [] { ASSERT_TRUE(writeConfig(cf::kNeedRecheck, 1)); }},
      {"device registration", config(settings::kDeviceRegisterFileName),
       [] { settings::loadOrCreateDeviceIds(LumoConfig::path::getConfigPath()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray before = "[General]\nbefore=1\n";
    writeFile(c.path, before);
    // A reader that opened the file before the write keeps seeing the old contents whole.
    const fs::path seen = (c.path + ".seen").toStdString();
    fs::create_hard_link(c.path.toStdString(), seen);
    c.write();
    EXPECT_EQ(readFile(QString::fromStdString(seen.string())), before);
    EXPECT_FALSE(fs::equivalent(seen, c.path.toStdString()));
    EXPECT_NE(readFile(c.path), before);
    fs::remove(seen);
  }
  // No temporary or lock file is left beside them.
  QStringList stray = QDir(LumoConfig::path::getConfigPath()).entryList(QDir::Files | QDir::Hidden);
  for (const auto& c : cases) stray.removeAll(QFileInfo(c.path).fileName());
  EXPECT_TRUE(stray.isEmpty()) << stray.join(' ').toStdString();
}

// A fresh TempHome per case keeps each case's buriedPointLogCfg from reaching the next. The cases
// cover keys with no section, "true" and "1" not forcing, "false" and "0" forcing, keys in another
// section, and another check's key.
TEST(ForcedFailure, AFalseValueForcesOnlyTheNamedCheck) {
  const struct {
    const char* file;  // nullptr: no "buriedPointLogCfg"
    const char* name;
    bool forced;
  } cases[] = {
      {nullptr, forced_failure::kGraphicsDriver, false},
      {"LumoDetector=false\n", forced_failure::kGraphicsDriver, true},
      {"[General]\nLumoDetector=true\n", forced_failure::kGraphicsDriver, false},
      {"LumoDetector=false\n", forced_failure::kUpdateDriver, false},
      {"openET=true\nQt6Detect=0\n", forced_failure::kQt6Detect, true},
      {"[General]\nUnknowGraphicsCard=false\nUseDescreteGraphicsCard=1\n", forced_failure::kUnknowGraphicsCard, true},
      {"[General]\nUnknowGraphicsCard=false\nUseDescreteGraphicsCard=1\n", forced_failure::kUseDescreteGraphicsCard,
       false},
      {"[other]\nUpdateDriver=false\n", forced_failure::kUpdateDriver, false},
  };
  for (const auto& c : cases) {
    TempHome home;
    // A nullptr case writes no file at all, so nothing is forced.
    if (c.file) writeFile(LumoConfig::path::getConfigPath() + "/" + config_files::kBuriedPointLogCfg, c.file);
    EXPECT_EQ(forced_failure::isForcedFailure(c.name), c.forced) << c.name << " with " << (c.file ? c.file : "no file");
  }
}

}  // namespace
