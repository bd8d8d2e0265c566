/*
 * Exercises the process-wide catalogue QtI18n together with i18n::translate,
 * i18n::chooseLanguageValue and i18n::initCatalogue, reading results both from return values and
 * from trace lines collected by TraceCapture. Every test shares two pieces of global state: the
 * QtI18n singleton and the language environment variable. The fixture therefore resets the
 * singleton and pins the variable to "en" before each test, and restores both afterwards. The
 * usual order is to write a .po file into the temporary catalogue folder, call init on that
 * folder, then set_language, then translate; some tests translate or init first to check what
 * happens out of that order.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "i18n/CatalogueStartup.h"
#include "i18n/LanguageEn.h"
#include "i18n/LanguageTable.h"
#include "i18n/PoCatalog.h"
#include "i18n/PoLayer.h"
#include "i18n/QtI18n.h"
#include "i18n/Translate.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceCapture.h"

// The catalogue as the program uses it: the language table and the start-up
// choice of language, lookups through the PO file, the English table and the
// key, the miss reports, plural messages and the shipped German catalogue.

namespace {

// Kept in a global only so the call happens during static initialisation, before any test runs;
// the pointer itself is never read.
[[maybe_unused]] testing::Environment* const g_traceEnvironment = lumo::testkit::captureTrace("TextCatalogueTest");

using lumo::testkit::TraceCapture;

const QByteArray kSmallGerman =
    "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Plural-Forms: nplurals=3; plural=n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || "
    "n%100>=20) ? 1 : 2;\\n\"\n\n"
    "msgid \"pc_test_again\"\nmsgstr \"Nochmal\"\n\n"
    "msgid \"only_in_catalogue\"\nmsgstr \"nur hier\"\n\n"
    "msgid \"pc_file\"\nmsgid_plural \"pc_files\"\nmsgstr[0] \"eins\"\nmsgstr[1] \"wenige\"\nmsgstr[2] \"viele\"\n";

// Substring search over each captured line; an empty list gives false.
bool anyLineContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Every test gets a fresh TempHome. Its "po" folder serves as the catalogue folder, and its
// configuration folder holds the Language file read at start-up.
class TextCatalogue : public testing::Test {
 protected:
  // The singleton is reset first so no catalogue or language from an earlier test survives. The
  // variable is recorded as set or unset, plus its value, so TearDown can put it back exactly; it
  // is then forced to "en" so the machine's own language never decides a result. The final take()
  // empties the capture so each test sees only its own trace lines.
  void SetUp() override {
    QtI18n::instance().resetForTests();
    hadLanguage_ = qEnvironmentVariableIsSet(I18n::PoLayer::kLanguageVariable);
    savedLanguage_ = qgetenv(I18n::PoLayer::kLanguageVariable);
    qputenv(I18n::PoLayer::kLanguageVariable, "en");
    TraceCapture::take();
  }
  // When the variable was absent it is removed rather than set to the empty saved value, since an
  // empty value is a case of its own for init.
  void TearDown() override {
    QtI18n::instance().resetForTests();
    if (hadLanguage_) qputenv(I18n::PoLayer::kLanguageVariable, savedLanguage_);
    else qunsetenv(I18n::PoLayer::kLanguageVariable);
  }

  QString catalogueFolder() const { return home_.folder("po"); }
  QString configFolder() const { return home_.configDir(); }

  // The file name is the language code plus ".po", which is how a code such as "de-DE" (value 4)
  // finds its catalogue in the folder.
  void writeCatalogue(const QString& code, const QByteArray& bytes) {
    lumo::testkit::writeFile(catalogueFolder() + "/" + code + ".po", bytes);
  }

  // The catalogue started on catalogueFolder() and switched to `value`.
  void start(int value) {
    // The folder is created even when no .po file was written, so init always gets an existing
    // directory.
    QDir().mkpath(catalogueFolder());
    // init comes before set_language; translating before init falls back to English and logs a
    // request to initialise first, as BeforeStartTextsAreEnglishAndTheLanguageIsAskedFor shows.
    QtI18n::instance().init(catalogueFolder());
    QtI18n::instance().set_language(value);
  }

  // The directory macro and the file name are adjacent string literals, joined at compile time
  // into one path to the shipped German catalogue.
  static QString shippedGerman() { return QStringLiteral(LUMO_TRANSLATIONS_DIR "/de-DE.po"); }

  lumo::testkit::TempHome home_;
  bool hadLanguage_ = false;
  QByteArray savedLanguage_;
};

// Values 0 to 28 map to language codes and -1 to the key pseudo-language. Anything else, such as
// -2, 29, 40 or -100, maps to an empty string.
TEST_F(TextCatalogue, LanguageValuesNameTheirCodes) {
  const struct {
    int value;
    const char* code;
  } cases[] = {{-2, ""}, {-1, "translate_to_key"}, {0, "en"}, {1, "zh-Hans"}, {4, "de-DE"}, {10, "ar"},
               {15, "ja-JP"}, {19, "pt-BR"}, {28, "sv-SE"}, {29, ""}, {40, ""}, {-100, ""}};
  // The value is streamed into the failure message so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(I18n::languageCode(c.value), QString::fromLatin1(c.code)) << c.value;
}

// The cases show the rules. An installer value from 0 to 28 wins and is copied into the Language
// file. A negative or larger installer value is ignored and the file's own value is used instead,
// reset to 0 when it lies outside 0..28 or is not a number. With nothing in either place, 0 is
// chosen and no value is written. The installer entry is removed from the user store in every
// case.
TEST_F(TextCatalogue, StartupChoosesTheStoredLanguage) {
  const struct {
    const char* name;
    std::optional<QVariant> installer;  // in the per-user store
    std::optional<QVariant> stored;     // "cur_lan" in the Language file before
    int chosen;
    std::optional<int> storedAfter;     // empty: the file has no "cur_lan"
  } cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, 0, std::nullopt},
      {"stored language", std::nullopt, 4, 4, 4},
      {"last language", std::nullopt, 28, 28, 28},
      {"out of range above", std::nullopt, 40, 0, 0},
      {"out of range below", std::nullopt, -1, 0, 0},
      {"not a number", std::nullopt, QStringLiteral("german"), 0, 0},
      {"installer choice wins and is kept", 15, 4, 15, 15},
      {"installer choice of English", 0, 7, 0, 0},
      {"negative installer value is dropped", -5, 4, 4, 4},
      // Outside the table the installer's value is not kept; the file's own value, bounded, is used.
      {"last installer language", 28, 4, 28, 28},
      {"installer value just past the table", 29, 4, 4, 4},
      {"installer value far past the table", 99, std::nullopt, 0, std::nullopt},
      {"installer value past the table over one as bad", 99, 40, 0, 0},
      {"installer pseudo-language", -1, 7, 7, 7},
  };
  // Each case gets its own temporary folder, so nothing carries over from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    const QString userPath = folder.filePath("user.conf");
    const QString languagePath = folder.filePath("Language");
    {
      // The "other" entry lets the check below prove that choosing a language leaves the file's
      // unrelated keys in place. The scope ends before the call, so this QSettings writes its file
      // first.
      QSettings language(languagePath, QSettings::IniFormat);
      language.setValue("other", "kept");
      if (c.stored) language.setValue("cur_lan", *c.stored);
    }
    QSettings user(userPath, QSettings::IniFormat);
    if (c.installer) user.setValue("installer_cur_lan", *c.installer);
    // sync puts the installer entry on disk, so the later check through a separate QSettings on
    // the same path is really about its removal.
    user.sync();

    // The call gets the user store itself and the folder that holds the Language file.
    EXPECT_EQ(i18n::chooseLanguageValue(user, folder.path()), c.chosen);

    EXPECT_FALSE(QSettings(userPath, QSettings::IniFormat).contains("installer_cur_lan"));
    const QSettings language(languagePath, QSettings::IniFormat);
    EXPECT_EQ(language.value("other").toString(), QStringLiteral("kept"));
    // ASSERT ends the test on a mismatch, so the value below is only read when the key's presence
    // is as expected.
    ASSERT_EQ(language.contains("cur_lan"), c.storedAfter.has_value());
    if (c.storedAfter) {
      EXPECT_EQ(language.value("cur_lan").toInt(), *c.storedAfter);
    }
  }
}

// initCatalogue reads "cur_lan" from the Language file in the configuration folder, which is not
// the catalogue folder. The real shipped German file is used, so the expected texts are the
// shipped ones rather than kSmallGerman's.
TEST_F(TextCatalogue, StartupReadsTheLanguageFileOfTheConfigurationFolder) {
  QDir().mkpath(catalogueFolder());
  QFile::copy(shippedGerman(), catalogueFolder() + "/de-DE.po");
  // The temporary QSettings is destroyed at the end of this statement, which writes value 4
  // (de-DE) to the file before start-up reads it.
  QSettings(configFolder() + "/Language", QSettings::IniFormat).setValue("cur_lan", 4);
  QSettings user(home_.folder("user.conf"), QSettings::IniFormat);

  i18n::initCatalogue(user, catalogueFolder());

  EXPECT_EQ(QtI18n::instance().get_cur_language(), QStringLiteral("de-DE"));
  EXPECT_TRUE(QtI18n::instance().poExists());
  EXPECT_EQ(i18n::translate("pc_test_again"), QStringLiteral("Erneut prüfen"));
  EXPECT_EQ(i18n::translate("sure"), QStringLiteral("Bestätigen"));
  const std::vector<std::string> lines = TraceCapture::takeTexts();
  EXPECT_TRUE(anyLineContains(lines, "[I18n] i18n locate_dir: " + catalogueFolder().toStdString()));
  // The "en" here is the environment value the fixture set, not the stored value 4.
  EXPECT_TRUE(anyLineContains(lines, "[I18n] set Local lan code: en"));
  EXPECT_TRUE(anyLineContains(lines, "[I18n] info: de-DE"));
}

// Value 15 names ja-JP, which has no .po file in the folder. The language still switches and the
// installer value still moves from the user store to the Language file. Texts, however, come from
// the English table, and the missing file is logged.
TEST_F(TextCatalogue, InstallerLanguageWithoutCatalogueShowsEnglish) {
  QDir().mkpath(catalogueFolder());
  QSettings user(home_.folder("user.conf"), QSettings::IniFormat);
  user.setValue("installer_cur_lan", 15);

  i18n::initCatalogue(user, catalogueFolder());

  EXPECT_EQ(QtI18n::instance().get_cur_language(), QStringLiteral("ja-JP"));
  EXPECT_FALSE(QtI18n::instance().poExists());
  EXPECT_EQ(QSettings(configFolder() + "/Language", QSettings::IniFormat).value("cur_lan").toInt(), 15);
  EXPECT_FALSE(user.contains("installer_cur_lan"));
  EXPECT_EQ(i18n::translate("pc_test_again"), QStringLiteral("Test again"));
  EXPECT_TRUE(anyLineContains(TraceCapture::takeTexts(), "not find lan po file: "));
}

TEST_F(TextCatalogue, ShippedGermanCatalogueCoversEveryEnglishKey) {
  // The msgfmt check runs only when the tool is found on the PATH; the load below runs everywhere.
  const QString msgfmt = QStandardPaths::findExecutable(QStringLiteral("msgfmt"));
  if (!msgfmt.isEmpty()) {
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    // --check asks msgfmt for its stricter checks of entries and header, and the output file is
    // thrown away. Merged channels put the tool's messages into the failure text.
    check.start(msgfmt, {QStringLiteral("--check"), QStringLiteral("-o"), QStringLiteral("/dev/null"), shippedGerman()});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
  }
  I18n::PoCatalog german;
  ASSERT_TRUE(german.load(shippedGerman())) << german.errorString().toStdString();
  // Every key of the English table must have a German text, so no English text shows through in a
  // German session.
  for (const I18n::TextPair& pair : I18n::LanguageEn::pairs()) {
    const std::optional<QString> text = german.find(pair.key);
    ASSERT_TRUE(text) << "no German text for " << pair.key;
    // The same markers, so the texts take the same arguments.
    EXPECT_EQ(text->count(QStringLiteral("%1")), QString::fromUtf8(pair.text).count(QStringLiteral("%1"))) << pair.key;
  }
  // With every English key found, equal sizes mean the German file holds no entries beyond them.
  EXPECT_EQ(german.size(), I18n::LanguageEn::pairs().size());
}

// The lookup order is the loaded catalogue, then the English table, then the key itself. Only a
// key missing from both sources produces the two miss lines. "sure" is absent from kSmallGerman
// but present in the English table, so it reports nothing.
TEST_F(TextCatalogue, LookupFallsBackFromCatalogueToEnglishToKey) {
  writeCatalogue("de-DE", kSmallGerman);
  start(4);
  // Drops the lines logged while loading, so only lookup lines are checked.
  TraceCapture::take();

  const struct {
    const char* key;
    const char* text;
    bool missing;
  } cases[] = {
      {"pc_test_again", "Nochmal", false},
      {"only_in_catalogue", "nur hier", false},
      {"sure", "Confirm", false},
      {"pc_no_such_key", "pc_no_such_key", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(i18n::translate(c.key), QString::fromUtf8(c.text));
    // Taking the lines inside the loop ties each expectation to the single lookup just made.
    const std::vector<std::string> lines = TraceCapture::takeTexts();
    EXPECT_EQ(anyLineContains(lines, std::string("[I18n] missing msgId: ") + c.key), c.missing);
    EXPECT_EQ(anyLineContains(lines, std::string("[I18n] waring: missing msgid: ") + c.key), c.missing);
  }
}

// The assert first proves the German catalogue is active, so the key results afterwards come from
// the switch and not from a failed load. In the pseudo-language every lookup, known or not,
// returns its key. A plural lookup with n = 3 returns the plural key, and no miss is logged.
TEST_F(TextCatalogue, PseudoLanguageShowsKeys) {
  writeCatalogue("de-DE", kSmallGerman);
  start(4);
  ASSERT_EQ(i18n::translate("pc_test_again"), QStringLiteral("Nochmal"));
  EXPECT_TRUE(QtI18n::instance().set_language(I18n::kTranslateToKey));
  EXPECT_EQ(QtI18n::instance().get_cur_language(), QStringLiteral("translate_to_key"));
  TraceCapture::take();
  for (const char* key : {"pc_test_again", "sure", "pc_no_such_key"}) EXPECT_EQ(i18n::translate(key), QString::fromUtf8(key));
  EXPECT_EQ(i18n::translate("pc_file", "pc_files", 3), QStringLiteral("pc_files"));
  EXPECT_FALSE(anyLineContains(TraceCapture::takeTexts(), "missing msgid"));
}

// Value 40 is outside the table. set_language returns false, the current code becomes empty (as
// languageCode(40) is), and the previously loaded German texts are no longer used.
TEST_F(TextCatalogue, UnsupportedValueFallsBackToEnglish) {
  writeCatalogue("de-DE", kSmallGerman);
  start(4);
  TraceCapture::take();
  EXPECT_FALSE(QtI18n::instance().set_language(40));
  EXPECT_EQ(QtI18n::instance().get_cur_language(), QString());
  EXPECT_EQ(i18n::translate("pc_test_again"), QStringLiteral("Test again"));
  EXPECT_TRUE(anyLineContains(TraceCapture::takeTexts(), "not support type: 40"));
}

TEST_F(TextCatalogue, MalformedCatalogueIsRefusedAndEnglishShown) {
  writeCatalogue("de-DE", kSmallGerman + "msgid \"broken\"\nmsgstr \"unterminated\n");
  start(0);
  TraceCapture::take();
  EXPECT_FALSE(QtI18n::instance().set_language(4));
  EXPECT_TRUE(QtI18n::instance().poExists());
  EXPECT_EQ(i18n::translate("pc_test_again"), QStringLiteral("Test again"));
  EXPECT_EQ(i18n::translate("only_in_catalogue"), QStringLiteral("only_in_catalogue"));
  const std::vector<std::string> errors = TraceCapture::takeTexts(kTraceError);
  // On failure the first error line is printed to show what was logged instead.
  EXPECT_TRUE(anyLineContains(errors, "[I18n] error: catalogue rejected")) << (errors.empty() ? "" : errors.front());
  EXPECT_TRUE(anyLineContains(errors, "de-DE.po:18: end of line inside a string"));
}

// Rule traces: 21 gives 21%10 = 1 and 21%100 = 21, so form 0. 11 gives 11%10 = 1 but 11%100 = 11,
// and 1 is not within 2..4, so form 2. 0 fails both tests and also gets form 2.
TEST_F(TextCatalogue, PluralMessagesFollowTheCatalogueRule) {
  writeCatalogue("de-DE", kSmallGerman);
  start(4);
  const struct {
    long long n;
    const char* text;
  } cases[] = {{1, "eins"}, {21, "eins"}, {2, "wenige"}, {24, "wenige"}, {5, "viele"}, {11, "viele"}, {0, "viele"},
               {-2, "wenige"}};
  for (const auto& c : cases) EXPECT_EQ(i18n::translate("pc_file", "pc_files", c.n), QString::fromUtf8(c.text)) << c.n;
  // Not in the catalogue as a plural message: the English rule picks the key.
  EXPECT_EQ(i18n::translate("pc_test_again", "pc_error_occurred", 1), QStringLiteral("Nochmal"));
  EXPECT_EQ(i18n::translate("pc_test_again", "pc_error_occurred", 3), QStringLiteral("An error occurred"));
}

TEST_F(TextCatalogue, PluralRuleFailureUsesTheEnglishRule) {
  // The rule returns an out-of-range form for n = 7 and divides by zero for n = 3. Both count as
  // failures that leave the choice to the English rule, which then picks the plural key's English
  // text.
  writeCatalogue("de-DE",
                 "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                 "\"Plural-Forms: nplurals=2; plural=n==7 ? 9 : 1/(n-3);\\n\"\n\n"
                 "msgid \"pc_test_again\"\nmsgid_plural \"pc_error_occurred\"\nmsgstr[0] \"A\"\nmsgstr[1] \"B\"\n");
  start(4);
  EXPECT_EQ(i18n::translate("pc_test_again", "pc_error_occurred", 2), QStringLiteral("A"));  // 1/(2-3) wraps to 0
  EXPECT_EQ(i18n::translate("pc_test_again", "pc_error_occurred", 3), QStringLiteral("An error occurred"));  // 1/0
  EXPECT_EQ(i18n::translate("pc_test_again", "pc_error_occurred", 7), QStringLiteral("An error occurred"));  // form 9
  EXPECT_EQ(i18n::translate("pc_test_again", "pc_error_occurred", 1), QStringLiteral("A"));  // 1/(1-3) wraps to 0
}

// A report callback receives each miss as an "i18n_init_fail" event carrying the missing key, the
// current language, the catalogue folder and whether a .po file exists. Twelve misses are counted,
// but only the first nine, pc_absent_0 to pc_absent_8, are reported. "sure" is found in the
// English table, so it neither counts nor reports.
TEST_F(TextCatalogue, MissesAreReportedNineTimesAtMost) {
  start(0);
  std::vector<QMap<QString, QString>> reports;
  QtI18n::instance().setReportCallback([&reports](const QString& name, const QMap<QString, QString>& params) {
    EXPECT_EQ(name, QStringLiteral("i18n_init_fail"));
    reports.push_back(params);
  });
  TraceCapture::take();
  for (int i = 0; i < 12; ++i) i18n::translate(("pc_absent_" + std::to_string(i)).c_str());
  i18n::translate("sure");  // found: not a miss

  ASSERT_EQ(reports.size(), 9u);
  EXPECT_EQ(QtI18n::instance().missCount(), 12);
  EXPECT_EQ(reports.front().value("missing_id"), QStringLiteral("pc_absent_0"));
  EXPECT_EQ(reports.back().value("missing_id"), QStringLiteral("pc_absent_8"));
  EXPECT_EQ(reports.front().value("cur_lan"), QStringLiteral("en"));
  EXPECT_EQ(reports.front().value("po_dir"), catalogueFolder());
  // po_exist is "0" because start(0) wrote no .po file into the folder.
  EXPECT_EQ(reports.front().value("po_exist"), QStringLiteral("0"));
  // The misses past the ninth are still logged.
  EXPECT_TRUE(anyLineContains(TraceCapture::takeTexts(kTraceWarning), "[I18n] waring: missing msgid: pc_absent_11"));
}

// With no report callback installed the counter stays at zero, so misses are only counted while a
// callback is set.
TEST_F(TextCatalogue, MissesAreNotCountedWithoutReportCallback) {
  start(0);
  i18n::translate("pc_absent");
  EXPECT_EQ(QtI18n::instance().missCount(), 0);
}

TEST_F(TextCatalogue, EnvironmentLanguageIsReadFirstAndSwitchingToItChangesNothing) {
  writeCatalogue("de-DE", kSmallGerman);
  // Replaces the fixture's "en", so init alone picks de-DE without any set_language call.
  qputenv(I18n::PoLayer::kLanguageVariable, "de-DE");
  QtI18n::instance().init(catalogueFolder());
  EXPECT_EQ(i18n::translate("pc_test_again"), QStringLiteral("Nochmal"));
  TraceCapture::take();
  // Value 4 is the current language, so the call returns true, logs the same-language line and
  // keeps the loaded catalogue.
  EXPECT_TRUE(QtI18n::instance().set_language(4));
  EXPECT_TRUE(anyLineContains(TraceCapture::takeTexts(kTraceInfo), "[I18n] info: set the same lan"));
  EXPECT_EQ(i18n::translate("pc_test_again"), QStringLiteral("Nochmal"));
}

// The variable is only read: threads run by the time the catalogue starts.
TEST_F(TextCatalogue, UnsetEnvironmentLanguageIsTakenFromTheSystemAndLeftUnset) {
  // Removing the fixture's "en" makes init take the language from the system, which must still be
  // one of the table's codes.
  qunsetenv(I18n::PoLayer::kLanguageVariable);
  QtI18n::instance().init(catalogueFolder());
  EXPECT_FALSE(qEnvironmentVariableIsSet(I18n::PoLayer::kLanguageVariable));
  EXPECT_TRUE(I18n::isLanguageCode(I18n::PoLayer::instance().code())) << I18n::PoLayer::instance().code().toStdString();
}

// The code names a file in the catalogue folder: only the table's codes are taken,
// anything else counts as unset, and no catalogue outside the folder is read.
TEST_F(TextCatalogue, EnvironmentLanguageOutsideTheTableIsRefused) {
  // The code chosen with the variable unset is the reference that every refused value must
  // reproduce.
  qunsetenv(I18n::PoLayer::kLanguageVariable);
  QtI18n::instance().init(catalogueFolder());
  const QString unsetCode = I18n::PoLayer::instance().code();
  // Each planted file would reveal itself through the text EVIL if it were ever loaded. One lies
  // outside the folder, one uses a code not in the table, and one differs from de-DE only in
  // letter case.
  const QByteArray evil = "msgid \"pc_test_again\"\nmsgstr \"EVIL\"\n";
  lumo::testkit::writeFile(home_.folder("outside/evil.po"), evil);
  lumo::testkit::writeFile(home_.folder("po/xx-XX.po"), evil);
  lumo::testkit::writeFile(home_.folder("po/de-de.po"), evil);
  writeCatalogue("de-DE", kSmallGerman);

  const struct {
    QByteArray value;
    const char* code;  // nullptr: refused, as if unset
    const char* text;
  } cases[] = {
      {"../outside/evil", nullptr, nullptr},
      {home_.folder("outside/evil").toUtf8(), nullptr, nullptr},
      {"de-DE/../../outside/evil", nullptr, nullptr},
      {"xx-XX", nullptr, nullptr},
      {"de-de", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"de-DE", "de-DE", "Nochmal"},
      {"translate_to_key", "translate_to_key", "pc_test_again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.toStdString());
    // The reset is needed because a second init with the same folder is ignored, which would leave
    // the previous case's language in place.
    QtI18n::instance().resetForTests();
    qputenv(I18n::PoLayer::kLanguageVariable, c.value);
    TraceCapture::take();
    QtI18n::instance().init(catalogueFolder());
    const std::vector<std::string> lines = TraceCapture::takeTexts();
    EXPECT_EQ(I18n::PoLayer::instance().code(), c.code ? QString::fromLatin1(c.code) : unsetCode);
    EXPECT_EQ(anyLineContains(lines, "i18n_lan names no language of the table"), c.code == nullptr);
    EXPECT_NE(i18n::translate("pc_test_again"), QStringLiteral("EVIL"));
    if (c.text) EXPECT_EQ(i18n::translate("pc_test_again"), QString::fromUtf8(c.text));
    // No trace line may even name a planted file, so refused values are never looked up on disk.
    for (const char* planted : {"evil.po", "xx-XX.po", "de-de.po"})
      EXPECT_FALSE(anyLineContains(lines, planted)) << planted << " was looked at";
    // The variable is left exactly as set, whether refused or not; the catalogue only reads it.
    EXPECT_EQ(qgetenv(I18n::PoLayer::kLanguageVariable), c.value);
  }
}

// Before any init, lookups use the English table and fall back to the key, and the current
// language reads as "en".
TEST_F(TextCatalogue, BeforeStartTextsAreEnglishAndTheLanguageIsAskedFor) {
  EXPECT_EQ(i18n::translate("pc_test_again"), QStringLiteral("Test again"));
  EXPECT_EQ(i18n::translate("pc_no_such_key"), QStringLiteral("pc_no_such_key"));
  EXPECT_EQ(QtI18n::instance().get_cur_language(), QStringLiteral("en"));
  EXPECT_TRUE(anyLineContains(TraceCapture::takeTexts(), "init i18n first!"));
}

// A second init on the same folder does not locate the folder again, as the missing locate_dir
// line shows.
TEST_F(TextCatalogue, SecondInitWithTheSameFolderIsIgnored) {
  start(0);
  TraceCapture::take();
  QtI18n::instance().init(catalogueFolder());
  EXPECT_FALSE(anyLineContains(TraceCapture::takeTexts(), "i18n locate_dir"));
}

}  // namespace
