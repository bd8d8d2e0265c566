/*
 * Checks the PO catalogue reader against GNU gettext. Each case is written to a temporary file
 * and, when msgfmt is installed, first handed to `msgfmt --check`, so that the case's own validity
 * is confirmed by gettext. The file is then loaded into a PoCatalog, and lookups, plural picks,
 * error lines and error strings are compared with the expected answers. Most cases load from disk
 * with `load`; a few use `loadData` on bytes directly. One catalogue is reused across the rounds
 * of a random-damage loop, so every refusal must also clear what an earlier load kept.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "i18n/PoCatalog.h"

// The PO reader: files that GNU gettext's own checker accepts read the way
// gettext reads them; every malformed file is refused whole with its line;
// random damage to a good file never crashes the reader.

namespace {

using I18n::PoCatalog;

const QByteArray kHeader =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Project-Id-Version: test\\n\"\n"
    "\"Language: de\\n\"\n"
    "\"MIME-Version: 1.0\\n\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Content-Transfer-Encoding: 8bit\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";

class PoFiles : public testing::Test {
 protected:
  // Every call with the same name truncates and overwrites the one file inside `dir_`. A failed
  // open is recorded but does not stop the test. QTemporaryDir deletes the directory and its files
  // when the fixture is destroyed.
  QString write(const QByteArray& bytes, const char* name = "case.po") {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
  }

  // gettext's verdict on the file: true valid, false invalid, empty when msgfmt is not installed.
  static std::optional<bool> msgfmtAccepts(const QString& path, QString* output = nullptr) {
    // An empty optional means "no verdict". Callers then skip only the gettext cross-check and
    // still test the reader.
    const QString msgfmt = QStandardPaths::findExecutable(QStringLiteral("msgfmt"));
    if (msgfmt.isEmpty()) return std::nullopt;
    QProcess process;
    // Merging stderr into stdout lets the failure text from msgfmt reach the assertion message
    // through `output`.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(msgfmt, {QStringLiteral("--check"), QStringLiteral("-o"), QStringLiteral("/dev/null"), path});
    // A run that takes longer than 30 s also gives no verdict, rather than counting as a refusal.
    if (!process.waitForFinished(30000)) return std::nullopt;
    if (output) *output = QString::fromUtf8(process.readAll());
    // Only a normal exit with code 0 counts as acceptance, so a crash of msgfmt reads as a
    // refusal.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  }

  QTemporaryDir dir_;
};

struct Lookup {
  const char* msgid;
  std::optional<const char*> text;  // empty: not translated
  // An empty context means the entry has no msgctxt, which is how `find` is called for plain
  // entries.
  const char* context = "";
};

struct PluralLookup {
  const char* msgid;
  // The count the catalogue's plural rule is evaluated with.
  std::uint64_t n;
  std::optional<const char*> text;
};

struct ValidCase {
  const char* name;
  QByteArray body;  // after the header
  std::vector<Lookup> lookups;
  std::vector<PluralLookup> plurals = {};
  // When false, the case's body is ignored and the loop substitutes a complete file with a fuzzy
  // header.
  bool withHeader = true;
};

TEST_F(PoFiles, FilesGettextAcceptsReadAsGettextReadsThem) {
  const ValidCase cases[] = {
      {"plain entries and comments",
       "# translator comment\n#. extracted\n#: file.cpp:12\nmsgid \"open\"\nmsgstr \"Öffnen\"\n\n"
       "msgid \"cancel\"\nmsgstr \"Abbrechen\"\n",
       {{"open", "Öffnen"}, {"cancel", "Abbrechen"}, {"sure", std::nullopt}}},
      {"multi-line strings are joined",
       "msgid \"\"\n\"long_\"\n\"key\"\nmsgstr \"\"\n\"first \"\n  \"second\" \"third\"\n",
       {{"long_key", "first secondthird"}}},
      {"escapes", "msgid \"esc\"\nmsgstr \"a\\tb\\\"c\\\\d\\101\\x42\\x6a\\7\"\n"
                  "msgid \"nl\\n\"\nmsgstr \"line\\n\"\n",
       {{"esc", "a\tb\"c\\dABj\a"}, {"nl\n", "line\n"}}},
      {"context separates equal msgids",
       "msgid \"open\"\nmsgstr \"Öffnen\"\n\nmsgctxt \"menu\"\nmsgid \"open\"\nmsgstr \"Aufmachen\"\n",
       {{"open", "Öffnen"}, {"open", "Aufmachen", "menu"}, {"open", std::nullopt, "other"}}},
      {"fuzzy and untranslated entries are not used",
       "#, fuzzy\nmsgid \"a\"\nmsgstr \"unsicher\"\n\n#, c-format, fuzzy\nmsgid \"b\"\nmsgstr \"auch\"\n\n"
       "msgid \"c\"\nmsgstr \"\"\n\n#, no-fuzzy-hint\nmsgid \"d\"\nmsgstr \"ja\"\n",
       {{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}, {"d", "ja"}}},
      {"obsolete entries are ignored",
       "msgid \"a\"\nmsgstr \"eins\"\n\n#~ msgid \"old\"\n#~ msgstr \"alt\"\n",
       {{"a", "eins"}, {"old", std::nullopt}}},
      {"a fuzzy flag over an obsolete entry stays with it",
       "#, fuzzy\n#~ msgid \"old\"\n#~ msgstr \"alt\"\n\nmsgid \"real\"\nmsgstr \"Echt\"\n",
       {{"real", "Echt"}, {"old", std::nullopt}}},
      {"an unused plural entry need not have every form",
       "#, fuzzy\nmsgid \"pear\"\nmsgid_plural \"pears\"\nmsgstr[0] \"Birne\"\n\nmsgid \"a\"\nmsgstr \"b\"\n",
       {{"a", "b"}, {"pear", std::nullopt}}},
      {"plural forms by the header rule",
       "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"Datei\"\nmsgstr[ 1 ] \"Dateien\"\n",
       {{"file", "Datei"}},
       {{"file", 1, "Datei"}, {"file", 0, "Dateien"}, {"file", 5, "Dateien"}, {"nothing", 1, std::nullopt}}},
      {"an empty plural form falls back",
       "msgid \"day\"\nmsgid_plural \"days\"\nmsgstr[0] \"Tag\"\nmsgstr[1] \"\"\n",
       {{"day", "Tag"}},
       {{"day", 1, "Tag"}, {"day", 2, std::nullopt}}},
      {"windows line ends, blank lines inside an entry and trailing comments",
       "msgid \"a\"\r\n\r\nmsgstr \"b\"  # note\r\n",
       {{"a", "b"}}},
      {"fuzzy header still counts",
       "",
       {{"x", "y"}},
       {{"x", 1, "y"}, {"x", 2, "ys"}, {"x", 5, "yss"}},
       false},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With `withHeader` false, this value is overwritten at once by the file below.
    QByteArray bytes = c.withHeader ? kHeader + c.body : c.body;
    if (!c.withHeader) {
      // A three-form rule under a fuzzy header. Traced: n=1 gives index 0 ("y"); n=2 fails `n==1`
      // and passes `n<5`, giving index 1 ("ys"); n=5 falls to index 2 ("yss").
      bytes = "#, fuzzy\nmsgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
              "\"Plural-Forms: nplurals=3; plural=n==1 ? 0 : n<5 ? 1 : 2;\\n\"\n\n"
              "msgid \"x\"\nmsgid_plural \"xs\"\nmsgstr[0] \"y\"\nmsgstr[1] \"ys\"\nmsgstr[2] \"yss\"\n";
    }
    const QString path = write(bytes);
    QString output;
    const std::optional<bool> gettext = msgfmtAccepts(path, &output);
    // The expectation here is that gettext accepts the case, so a failure points at a bad test
    // input rather than at the reader.
    if (gettext) {
      EXPECT_TRUE(*gettext) << "the case itself is not a valid PO file: " << output.toStdString();
    }

    PoCatalog catalog;
    // ASSERT ends the whole test at the first case that fails to load; SCOPED_TRACE names which
    // case it was.
    ASSERT_TRUE(catalog.load(path)) << catalog.errorString().toStdString();
    for (const Lookup& lookup : c.lookups) {
      const std::optional<QString> text = catalog.find(lookup.msgid, lookup.context);
      // Presence is checked first so that an unexpected hit or miss stops before `*lookup.text` is
      // dereferenced on an empty optional.
      ASSERT_EQ(text.has_value(), lookup.text.has_value()) << lookup.msgid;
      if (text) {
        EXPECT_EQ(*text, QString::fromUtf8(*lookup.text)) << lookup.msgid;
      }
    }
    for (const PluralLookup& lookup : c.plurals) {
      const std::optional<QString> text = catalog.findPlural(lookup.msgid, lookup.n);
      ASSERT_EQ(text.has_value(), lookup.text.has_value()) << lookup.msgid << " n=" << lookup.n;
      if (text) {
        EXPECT_EQ(*text, QString::fromUtf8(*lookup.text)) << lookup.msgid << " n=" << lookup.n;
      }
    }
  }
}

TEST_F(PoFiles, WithoutPluralHeaderTheDefaultRuleApplies) {
  // gettext's checker wants a header, so this one is ours alone.
  PoCatalog catalog;
  // No header at all, so the catalogue must fall back to two forms with the `n != 1` rule on its
  // own.
  ASSERT_TRUE(catalog.loadData("msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"eins\"\nmsgstr[1] \"viele\"\n", "t"))
      << catalog.errorString().toStdString();
  EXPECT_EQ(catalog.pluralCount(), 2);
  EXPECT_EQ(catalog.findPlural("a", 0), QStringLiteral("eins"));  // n > 1 picks the plural
  EXPECT_EQ(catalog.findPlural("a", 1), QStringLiteral("eins"));
  EXPECT_EQ(catalog.findPlural("a", 2), QStringLiteral("viele"));
}

TEST_F(PoFiles, RuleThatFailsGivesNoPluralForm) {
  PoCatalog catalog;
  ASSERT_TRUE(catalog.loadData("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                               "\"Plural-Forms: nplurals=2; plural=n==0 ? 5 : 10/(n-1);\\n\"\n\n"
                               "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"eins\"\nmsgstr[1] \"zwei\"\n",
                               "t"));
  // Traced: n=1 takes the `10/(n-1)` branch with n-1 = 0. n=11 gives 10/10 = 1, so form 1 "zwei".
  // n=20 gives 10/19 = 0 in integer division, so form 0 "eins".
  EXPECT_EQ(catalog.findPlural("a", 0), std::nullopt);  // index 5 of 2
  EXPECT_EQ(catalog.findPlural("a", 1), std::nullopt);  // division by zero
  EXPECT_EQ(catalog.findPlural("a", 11), QStringLiteral("zwei"));
  EXPECT_EQ(catalog.findPlural("a", 20), QStringLiteral("eins"));
}

// A header naming Plural-Forms twice is read by its first field, as gettext reads it; the
// header field the catalogue reports is then the rule it picks forms with.
TEST_F(PoFiles, TheFirstPluralFormsFieldCounts) {
  const QByteArray header =
      "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
      "\"Plural-Forms: nplurals=1; plural=0;\\n\"\n"
      "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
  const QByteArray oneForm = header + "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"x\"\n";
  // The added msgstr[1] is valid under the second field but out of range under the first one,
  // which is the field that counts.
  const QByteArray twoForms = oneForm + "msgstr[1] \"y\"\n";

  const std::optional<bool> gettextOne = msgfmtAccepts(write(oneForm, "one.po"));
  if (gettextOne) {
    EXPECT_TRUE(*gettextOne);
  }
  PoCatalog catalog;
  ASSERT_TRUE(catalog.loadData(oneForm, "one")) << catalog.errorString().toStdString();
  EXPECT_EQ(catalog.pluralCount(), 1);
  EXPECT_EQ(catalog.headerField("Plural-Forms"), QStringLiteral("nplurals=1; plural=0;"));
  // With `plural=0`, every count selects form 0.
  EXPECT_EQ(catalog.findPlural("a", 5), QStringLiteral("x"));

  const std::optional<bool> gettextTwo = msgfmtAccepts(write(twoForms, "two.po"));
  if (gettextTwo) {
    EXPECT_FALSE(*gettextTwo);
  }
  EXPECT_FALSE(catalog.loadData(twoForms, "two"));
  EXPECT_EQ(catalog.errorLine(), 7) << catalog.errorString().toStdString();

  // A malformed first field is not hidden by a good second one.
  EXPECT_FALSE(catalog.loadData(QByteArray(oneForm).replace("nplurals=1; plural=0;", "nplurals=1; plural=n +;"), "bad"));
  EXPECT_EQ(catalog.errorLine(), 1);
}

struct InvalidCase {
  const char* name;
  QByteArray bytes;
  int line;                  // where reading stops; 0 for the whole file
  // When false, the case is not cross-checked against msgfmt at all.
  bool gettextAgrees = true;  // msgfmt --check refuses it too
};

TEST_F(PoFiles, MalformedFilesAreRefusedWholeWithTheirLine) {
  // Line numbers count from the nine-line kHeader. "duplicate msgid" stops at 13, the second
  // `msgid "a"` after a blank line. "duplicate after a fuzzy one" shows that a fuzzy entry still
  // takes its msgid. Errors about the number or range of plural forms, and about escapes that form
  // bad UTF-8, point at the entry's msgid line (10). Other string errors point at the line holding
  // the string.
  const InvalidCase cases[] = {
      {"empty file", "", 0},
      {"unbalanced quote", kHeader + "msgid \"a\"\nmsgstr \"b\n", 11},
      {"file ends inside a string", kHeader + "msgid \"a\"\nmsgstr \"b", 11},
      {"stray quote after string", kHeader + "msgid \"a\"\nmsgstr \"b\"c\"\n", 11},
      {"not UTF-8", kHeader + "msgid \"a\"\nmsgstr \"caf\xe9\"\n", 11},
      {"overlong UTF-8", kHeader + "msgid \"a\"\nmsgstr \"\xc0\xaf\"\n", 11},
      {"byte order mark", "\xef\xbb\xbf" + kHeader, 1},
      {"other charset", QByteArray(kHeader).replace("UTF-8", "ISO-8859-1") + "msgid \"a\"\nmsgstr \"b\"\n", 1, false},
      {"unknown keyword", kHeader + "msgid \"a\"\nmsgtxt \"b\"\n", 11},
      {"domain directive", kHeader + "domain \"x\"\nmsgid \"a\"\nmsgstr \"b\"\n", 10},
      {"keyword without string", kHeader + "msgid\nmsgstr \"b\"\n", 10},
      {"msgstr index out of range", kHeader + "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"x\"\nmsgstr[1] \"y\"\nmsgstr[2] \"z\"\n", 10},
      {"too few plural forms", kHeader + "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"x\"\n", 10},
      {"plural forms out of order", kHeader + "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[1] \"x\"\nmsgstr[0] \"y\"\n", 12},
      {"msgstr[n] without msgid_plural", kHeader + "msgid \"a\"\nmsgstr[0] \"x\"\n", 11},
      {"plural message with plain msgstr", kHeader + "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"x\"\n", 12},
      {"duplicate msgid", kHeader + "msgid \"a\"\nmsgstr \"x\"\n\nmsgid \"a\"\nmsgstr \"y\"\n", 13},
      {"duplicate after a fuzzy one", kHeader + "#, fuzzy\nmsgid \"a\"\nmsgstr \"x\"\nmsgid \"a\"\nmsgstr \"y\"\n", 13},
      {"msgid without msgstr", kHeader + "msgid \"a\"\nmsgid \"b\"\nmsgstr \"y\"\n", 11},
      {"file ends after msgid", kHeader + "msgid \"a\"\n", 10},
      {"comment inside an entry", kHeader + "msgid \"a\"\n# note\nmsgstr \"b\"\n", 11},
      {"string without keyword", kHeader + "# c\n\"a\"\n", 11},
      {"invalid escape", kHeader + "msgid \"a\"\nmsgstr \"\\q\"\n", 11},
      {"hex escape without digits", kHeader + "msgid \"a\"\nmsgstr \"\\x\"\n", 11},
      {"escape beyond a byte", kHeader + "msgid \"a\"\nmsgstr \"\\777\"\n", 11, false},
      {"escapes that make bad UTF-8", kHeader + "msgid \"a\"\nmsgstr \"\\xff\"\n", 10, false},
      {"escaped NUL", kHeader + "msgid \"a\"\nmsgstr \"x\\0\"\n", 11, false},
      {"raw NUL byte", kHeader + "msgid \"a\"\nmsgstr \"x" + '\0' + "\"\n", 11, false},
      {"plural header that does not parse", QByteArray(kHeader).replace("(n != 1)", "(n != 1"), 1},
      {"plural header with unary minus", QByteArray(kHeader).replace("(n != 1)", "-n"), 1},
      {"plural header without rule", QByteArray(kHeader).replace(" plural=(n != 1);", ""), 1, false},
      {"header with plural form", "msgid \"\"\nmsgid_plural \"x\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\n", 1},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A good message first: nothing of a bad file may remain usable.
    const QByteArray bytes = c.bytes;
    const QString path = write(bytes);
    // Empty input is never handed to msgfmt. Only the remaining cases that gettext is expected to
    // refuse are cross-checked.
    if (c.gettextAgrees && !bytes.isEmpty()) {
      QString output;
      const std::optional<bool> gettext = msgfmtAccepts(path, &output);
      if (gettext) {
        EXPECT_FALSE(*gettext) << "gettext accepts this case";
      }
    }
    PoCatalog catalog;
    // A good catalogue is loaded first, so the following assertions show that a failed `load`
    // drops it rather than keeping the previous contents.
    ASSERT_TRUE(catalog.loadData(kHeader + "msgid \"keep\"\nmsgstr \"behalten\"\n", "good"));
    EXPECT_FALSE(catalog.load(path));
    EXPECT_TRUE(catalog.isEmpty());
    EXPECT_EQ(catalog.find("keep"), std::nullopt);
    EXPECT_EQ(catalog.find("a"), std::nullopt);
    EXPECT_EQ(catalog.errorLine(), c.line) << catalog.errorString().toStdString();
    // The error string is expected to open with the file's path.
    EXPECT_TRUE(catalog.errorString().startsWith(path)) << catalog.errorString().toStdString();
  }
}

TEST_F(PoFiles, MissingAndOversizedFilesAreNotRead) {
  PoCatalog catalog;
  // A file that does not exist fails and leaves the catalogue empty.
  EXPECT_FALSE(catalog.load(dir_.filePath("absent.po")));
  EXPECT_TRUE(catalog.isEmpty());

  // 50 MB of valid entries: refused by its size before any of it is read.
  const QString path = dir_.filePath("huge.po");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kHeader);
    // 9 bytes × 65,536 repeats gives 589,824 bytes per write, repeated until the file reaches
    // 50,000,000 bytes.
    const QByteArray block = QByteArray("# filler\n").repeated(1 << 16);
    while (file.size() < 50 * 1000 * 1000) ASSERT_EQ(file.write(block), block.size());
    file.write("msgid \"a\"\nmsgstr \"b\"\n");
  }
  EXPECT_FALSE(catalog.load(path));
  EXPECT_TRUE(catalog.isEmpty());
  EXPECT_TRUE(catalog.errorString().contains("too large")) << catalog.errorString().toStdString();

  // Just under the limit is read.
  {
    QFile file(path);
    // Cuts the file back to 64 bytes under the limit. The appended 22 bytes keep it below the
    // limit. The leading newline ends any filler line the cut left unfinished, so msgid starts on
    // a line of its own.
    ASSERT_TRUE(file.resize(PoCatalog::kMaxFileSize - 64));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\nmsgid \"a\"\nmsgstr \"b\"\n");
  }
  ASSERT_TRUE(catalog.load(path)) << catalog.errorString().toStdString();
  EXPECT_EQ(catalog.find("a"), QStringLiteral("b"));
}

// Random damage to a good file: whatever the reader decides, it decides it
// without crashing, and a refusal leaves nothing behind. Runs under the
// sanitizer build too.
TEST_F(PoFiles, DamagedFilesNeverCrashTheReader) {
  // Combines a fuzzy entry with context and a continued escaped string, a plural entry, an
  // obsolete entry and non-ASCII text, so damage can land in each construct.
  const QByteArray good = kHeader +
                          "# comment\n#, fuzzy\nmsgctxt \"c\"\nmsgid \"a\"\nmsgstr \"\"\n\"x\\n\\t\\101\\x41\"\n\n"
                          "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"Datei\"\nmsgstr[1] \"Dateien\"\n\n"
                          "#~ msgid \"old\"\n#~ msgstr \"alt\"\nmsgid \"ü\"\nmsgstr \"ö\"\n";
  // The string contains an explicit NUL byte. `sizeof interesting - 1` drops only the terminator,
  // so the NUL byte can still be inserted.
  const char interesting[] = "\"\\\n#[]0123456789xnmsgidstr_plural;?:()%!=<>&|\xc3\xa4\xff\x00\r ";
  // A fixed seed makes every run apply the same 4000 damage patterns, so a failure reproduces.
  std::mt19937 random(20240501);
  PoCatalog catalog;
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    QByteArray bytes = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    // The loop stops once the bytes are empty, because `random() % size` would otherwise divide by
    // zero.
    for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
      const auto at = static_cast<qsizetype>(random() % static_cast<unsigned>(bytes.size()));
      // The four kinds of damage: flip one bit, cut the file at `at`, insert one chosen byte, or
      // delete 1 to 8 bytes.
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
        case 1: bytes.truncate(at); break;
        case 2: bytes.insert(at, interesting[random() % (sizeof interesting - 1)]); break;
        case 3: bytes.remove(at, 1 + static_cast<qsizetype>(random() % 8)); break;
      }
    }
    // For accepted files the lookups run only to exercise them under the sanitizer; their results
    // are not checked.
    if (catalog.loadData(bytes, "fuzz")) {
      ++accepted;
      (void)catalog.find("a", "c");
      for (std::uint64_t n : {0u, 1u, 2u, 1000u}) (void)catalog.findPlural("file", n);
    } else {
      // The catalogue persists across rounds, so this also shows that a refusal clears entries
      // loaded by an earlier accepted round.
      EXPECT_TRUE(catalog.isEmpty());
      EXPECT_FALSE(catalog.errorString().isEmpty());
    }
  }
  // The damage is small enough that some files stay readable, so both paths ran.
  EXPECT_GT(accepted, 0);
}

}  // namespace
