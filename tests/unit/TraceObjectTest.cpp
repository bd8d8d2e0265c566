/*
 * Tests TraceObject, which queues the lines given to add and writes them to a file through a
 * writer started by start. Each file begins with three header rows: the build text, the local date
 * and time, and a blank row. A ManualClock supplies both the local time and the tick count, so
 * printed times and the delta column can be fixed exactly. flush waits up to the given
 * milliseconds for queued lines to be written, and each test reads the file only afterwards. The
 * usual order is construct, start, openFile, add, flush; some tests add before start or before
 * openFile to fill the queue, and a second fixture runs two child processes on one file name.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "system_wrappers/TraceObject.h"
#include "tests/kit/ManualClock.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

using lumo::testkit::ManualClock;
using lumo::trace::TraceObject;

namespace {

// The newline after the last line would leave an empty last item; removing it makes sizes count
// lines.
QStringList fileLines(const QString& path) {
  QString text = QString::fromUtf8(lumo::testkit::readFile(path));
  QStringList lines = text.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The id of the calling thread, as it appears in the thread column of lines added from this
// thread.
std::string tid() { return std::to_string(platform::currentThreadId()); }

// Pads with spaces on the right up to width and keeps longer strings whole; padRight("42", 10)
// gives "42" followed by eight spaces, the width of the thread column.
std::string padRight(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

class TraceObjectTest : public ::testing::Test {
 protected:
  // The default filter 0x1806 is the sum of levels 2, 4, 2048 and 4096, so other levels are
  // ignored unless a test passes its own filter, as the API-call lines do with kTraceAll.
  void add(TraceObject& trace, std::uint32_t level, const char* module, const std::string& message,
           std::uint32_t filter = 0x1806) {
    trace.add(level, module, message.data(), message.size(), filter);
  }
  QString path(const char* name = "trace.log") const { return dir_.path() + "/" + name; }
  // Header (3 rows) + 8 lines = 11 rows > 10: the ninth line starts over. The file's lines after.
  QStringList nineLinesPastARowLimitOfTen() {
    TraceObject::Options options;
    options.rowLimit = 10;
    TraceObject trace(clock_, "b", options);
    trace.start();
    EXPECT_TRUE(trace.openFile(path().toStdString(), false));
    for (int i = 1; i <= 9; ++i) add(trace, kTraceInfo, "COMMON", "line " + std::to_string(i));
    EXPECT_TRUE(trace.flush(5000));
    return fileLines(path());
  }

  // A fresh temporary folder per test, removed together with the fixture.
  QTemporaryDir dir_;
  // Shared by every TraceObject built in a test, so advancing it moves the time of all of them.
  ManualClock clock_;
};

TEST_F(TraceObjectTest, WritesHeaderThenLinesInTheFixedLayout) {
  TraceObject trace(clock_, "unit build 7");
  trace.start();
  ASSERT_TRUE(trace.openFile(path().toStdString(), false));

  // The fields run year, month, day, hour, minute, second and millisecond; they are printed below
  // as 2024/03/04, 09:05:07 and :042.
  clock_.setLocal({2024, 3, 4, 9, 5, 7, 42});
  add(trace, kTraceInfo, "COMMON", "(detector_manager.cpp:1233,DetectorManager::CheckAll) checkall enter");
  // Writing the header restarts the delta column; wait for it so the next deltas are fixed.
  ASSERT_TRUE(trace.flush(5000));
  // NOMODULE prints no module column, so the text follows the thread column directly.
  add(trace, kTraceWarning, "NOMODULE", "no module column");
  // The 17 ticks since the previous line appear as |00017, next to the new millisecond value 059.
  clock_.advanceTick(17);
  clock_.setLocal({2024, 3, 4, 9, 5, 7, 59});
  add(trace, kTraceError, "KTRACKING", "second");
  ASSERT_TRUE(trace.flush(5000));

  const QStringList lines = fileLines(path());
  ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0].toStdString(), "Build info: unit build 7");
  EXPECT_EQ(lines[1].toStdString(), "Local Date: 2024/03/04 Local Time: 09:05:07");
  EXPECT_EQ(lines[2].toStdString(), "");
  const std::string id = padRight(tid(), 10);
  EXPECT_EQ(lines[3].toStdString(), "INFO      : (09:05:07:042 |00000) " + id +
                                        " COMMON     (detector_manager.cpp:1233,DetectorManager::CheckAll) checkall enter");
  EXPECT_EQ(lines[4].toStdString(), "WARNING   : (09:05:07:042 |00000) " + id + " no module column");
  EXPECT_EQ(lines[5].toStdString(), "ERROR     : (09:05:07:059 |00017) " + id + " KTRACKING  second");
}

// formatLinePrefix is checked on its own. Each single level bit has a label padded to 12
// characters, 8192 has a blank label of that width, and a value with two bits (3) or an unknown
// bit (0x4000) gets no label. The rest of the prefix is the time, the delta 7 as five digits, then
// the thread id 42 and the module "M", each followed by spaces to a fixed width.
TEST_F(TraceObjectTest, LabelsFollowTheLevel) {
  const struct {
    std::uint32_t level;
    const char* label;
  } cases[] = {{1, "STATEINFO : "}, {2, "WARNING   : "}, {4, "ERROR     : "},  {8, "CRITICAL  : "},
               {16, "APICALL   : "}, {32, "MODULECALL: "}, {256, "MEMORY    : "}, {512, "TIMER     : "},
               {1024, "STREAM    : "}, {2048, "DEBUG     : "}, {4096, "INFO      : "}, {8192, "            "},
               {3, ""},              {0x4000, ""}};
  for (const auto& c : cases) {
    char prefix[128];
    const std::size_t n = lumo::trace::formatLinePrefix(prefix, c.level, {2024, 1, 2, 3, 4, 5, 6}, 7, 42, "M");
    const std::string expected = std::string(c.label) + "(03:04:05:006 |00007) 42         M          ";
    EXPECT_EQ(std::string(prefix, n), expected) << "level " << c.level;
  }
}

// Intervals up to 99999 print as they are, and larger ones are capped at 99999 because the column
// has five digits. From 0x10000000 on, the interval is treated as coming from an ancient
// predecessor and printed as 0.
TEST_F(TraceObjectTest, DeltaColumnIsCappedAndZeroForAncientPredecessors) {
  const struct {
    std::uint64_t interval;
    std::uint64_t printed;
  } cases[] = {{0, 0},         {1, 1},          {99999, 99999},       {100000, 99999},
               {0xFFFFFFF, 99999}, {0x10000000, 0}, {0x10000001, 0}, {~0ull >> 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(lumo::trace::printableDelta(c.interval), c.printed) << c.interval;
}

TEST_F(TraceObjectTest, ApiCallLinesKeepTheirOwnDelta) {
  TraceObject trace(clock_, "b");
  trace.start();
  ASSERT_TRUE(trace.openFile(path().toStdString(), false));
  add(trace, kTraceInfo, "COMMON", "opens the file");
  ASSERT_TRUE(trace.flush(5000));  // header written: both delta classes start afresh
  add(trace, kTraceInfo, "COMMON", "a");                  // first of its class: 0
  clock_.advanceTick(5);
  add(trace, kTraceApiCall, "COMMON", "api", kTraceAll);   // first API line: 0
  clock_.advanceTick(7);
  add(trace, kTraceInfo, "COMMON", "b");                  // 12 since "a"
  clock_.advanceTick(3);
  add(trace, kTraceApiCall, "COMMON", "api2", kTraceAll);  // 10 since "api"
  ASSERT_TRUE(trace.flush(5000));
  const QStringList lines = fileLines(path());
  // Three header rows, the opening line and the four lines checked below.
  ASSERT_EQ(lines.size(), 8);
  EXPECT_TRUE(lines[4].contains("|00000) ") && lines[4].endsWith(" a"));
  EXPECT_TRUE(lines[5].contains("|00000) ") && lines[5].endsWith(" api"));
  EXPECT_TRUE(lines[6].contains("|00012) ") && lines[6].endsWith(" b"));
  EXPECT_TRUE(lines[7].contains("|00010) ") && lines[7].endsWith(" api2"));
}

// A module name is cut to the 11-character module column, so "MODULE_NAME_TOO_LONG" becomes
// "MODULE_NAME" with the text right after it. A 5000-character message is cut so the whole line is
// 2046 characters, still ending in the message's own characters.
TEST_F(TraceObjectTest, LongModulesAndMessagesAreCutNotRejected) {
  TraceObject trace(clock_, "b");
  trace.start();
  ASSERT_TRUE(trace.openFile(path().toStdString(), false));
  add(trace, kTraceInfo, "MODULE_NAME_TOO_LONG", "x");
  const std::string huge(5000, 'y');
  add(trace, kTraceInfo, "COMMON", huge);
  ASSERT_TRUE(trace.flush(5000));
  const QStringList lines = fileLines(path());
  ASSERT_EQ(lines.size(), 5);
  EXPECT_TRUE(lines[3].endsWith(" MODULE_NAMEx")) << lines[3].toStdString();
  EXPECT_EQ(lines[4].size(), 2046);
  EXPECT_TRUE(lines[4].endsWith("yyyy"));
}

TEST_F(TraceObjectTest, LinesOfOtherLevelsThanTheFilterAreIgnored) {
  TraceObject trace(clock_, "b");
  trace.start();
  ASSERT_TRUE(trace.openFile(path().toStdString(), false));
  // With the default filter only warning (2), error (4), debug (2048) and info (4096) reach the
  // file, in the order they were added.
  for (std::uint32_t level : {1u, 2u, 4u, 8u, 16u, 2048u, 4096u, 8192u}) add(trace, level, "COMMON", "level");
  ASSERT_TRUE(trace.flush(5000));
  const QStringList lines = fileLines(path());
  ASSERT_EQ(lines.size(), 3 + 4);
  EXPECT_TRUE(lines[3].startsWith("WARNING"));
  EXPECT_TRUE(lines[4].startsWith("ERROR"));
  EXPECT_TRUE(lines[5].startsWith("DEBUG"));
  EXPECT_TRUE(lines[6].startsWith("INFO"));
}

// Eight lines bring the file to 11 rows, past the limit of 10. The ninth line therefore goes to
// the start of the same file after a new header, and no second file is made.
TEST_F(TraceObjectTest, RewindsTheFileAfterTheRowLimitAndStartsWithAFreshHeader) {
  const QStringList lines = nineLinesPastARowLimitOfTen();
  ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].startsWith("Build info: "));
  EXPECT_TRUE(lines[3].endsWith("line 9"));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 1);
}

// The rewind goes back to where this run's header began, not to the start of the file, so the
// earlier run's line stays first.
TEST_F(TraceObjectTest, RewindingKeepsTheLinesOfAnEarlierRunUnderTheSameName) {
  lumo::testkit::writeFile(path(), "earlier run\n");
  const QStringList lines = nineLinesPastARowLimitOfTen();
  ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_TRUE(lines[1].startsWith("Build info: "));
  EXPECT_TRUE(lines[4].endsWith("line 9"));
}

// Each object opens run.log while the earlier ones still hold it, so the names are taken in turn:
// run.log, run-2.log, run-3.log. openFile works without start.
TEST_F(TraceObjectTest, ASecondWriterOfTheSameNameMovesToTheNextFreeName) {
  TraceObject first(clock_, "b");
  TraceObject second(clock_, "b");
  TraceObject third(clock_, "b");
  ASSERT_TRUE(first.openFile(path("run.log").toStdString(), false));
  ASSERT_TRUE(second.openFile(path("run.log").toStdString(), false));
  ASSERT_TRUE(third.openFile(path("run.log").toStdString(), false));
  EXPECT_EQ(first.filePath(), path("run.log").toStdString());
  EXPECT_EQ(second.filePath(), path("run-2.log").toStdString());
  EXPECT_EQ(third.filePath(), path("run-3.log").toStdString());
}

TEST_F(TraceObjectTest, FileCounterModeMovesOnToNumberedFiles) {
  TraceObject::Options options;
  options.rowLimit = 4;
  TraceObject trace(clock_, "b", options);
  trace.start();
  ASSERT_TRUE(trace.openFile(path("run.log").toStdString(), true));
  for (int i = 1; i <= 5; ++i) add(trace, kTraceInfo, "COMMON", "line " + std::to_string(i));
  ASSERT_TRUE(trace.flush(5000));
  EXPECT_EQ(fileLines(path("run.log")).size(), 5);    // header + lines 1, 2
  EXPECT_EQ(fileLines(path("run_1.log")).size(), 5);  // header + lines 3, 4
  const QStringList third = fileLines(path("run_2.log"));
  ASSERT_EQ(third.size(), 4);
  EXPECT_TRUE(third[3].endsWith("line 5"));
  EXPECT_EQ(trace.filePath(), path("run_2.log").toStdString());
}

TEST_F(TraceObjectTest, FullQueueWithAFileDropsNewLinesAndMarksTheSpot) {
  TraceObject::Options options;
  options.queueEntries = 8;
  options.wakeIntervalMs = 60000;  // the writer only runs when flushed
  TraceObject trace(clock_, "b", options);
  ASSERT_TRUE(trace.openFile(path().toStdString(), false));
  // Not started yet: nothing drains the queue while it fills.
  for (int i = 1; i <= 12; ++i) add(trace, kTraceInfo, "COMMON", "line " + std::to_string(i));
  EXPECT_EQ(trace.droppedLines(), 5u);
  trace.start();
  ASSERT_TRUE(trace.flush(5000));
  const QStringList lines = fileLines(path());
  ASSERT_EQ(lines.size(), 3 + 7 + 2);  // 7 lines, the marker and the blank line its own newline makes
  EXPECT_TRUE(lines[9].endsWith("line 7"));
  EXPECT_EQ(lines[10].toStdString(), "WARNING MISSING TRACE MESSAGES");
  add(trace, kTraceInfo, "COMMON", "after");
  ASSERT_TRUE(trace.flush(5000));
  EXPECT_TRUE(fileLines(path()).last().endsWith("after"));
}

TEST_F(TraceObjectTest, FullQueueWithoutAFileKeepsTheNewestLines) {
  TraceObject::Options options;
  options.queueEntries = 8;
  options.keepWhenFull = 2;
  TraceObject trace(clock_, "b", options);
  std::vector<std::string> seen;
  for (int i = 1; i <= 20; ++i) add(trace, kTraceInfo, "COMMON", "line " + std::to_string(i));
  EXPECT_EQ(trace.droppedLines(), 0u);
  // A file opened later receives what the queue still holds: the newest lines.
  ASSERT_TRUE(trace.openFile(path().toStdString(), false));
  trace.start();
  ASSERT_TRUE(trace.flush(5000));
  const QStringList lines = fileLines(path());
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().endsWith("line 20"));
  EXPECT_FALSE(lines.join('\n').contains("line 1\n"));
}

// Two objects write to the same path one after the other. The second appends its own header and
// line after the first run's four rows, giving 8.
TEST_F(TraceObjectTest, AnExistingFileOfTheSameNameIsContinuedNotWiped) {
  for (const char* run : {"first run", "second run"}) {
    TraceObject trace(clock_, "b");
    trace.start();
    ASSERT_TRUE(trace.openFile(path().toStdString(), false));
    add(trace, kTraceInfo, "COMMON", run);
    ASSERT_TRUE(trace.flush(5000));
  }
  const QStringList lines = fileLines(path());
  ASSERT_EQ(lines.size(), 8);
  EXPECT_TRUE(lines[3].endsWith("first run"));
  EXPECT_TRUE(lines[4].startsWith("Build info: "));
  EXPECT_TRUE(lines[7].endsWith("second run"));
}

// openFile fails and returns false when the folder is missing. Adds are still accepted and flush
// still succeeds.
TEST_F(TraceObjectTest, AFileThatCannotBeOpenedLeavesTheTraceRunning) {
  TraceObject trace(clock_, "b");
  trace.start();
  EXPECT_FALSE(trace.openFile((dir_.path() + "/missing/folder/trace.log").toStdString(), false));
  EXPECT_FALSE(trace.hasFile());
  add(trace, kTraceInfo, "COMMON", "goes nowhere");
  EXPECT_TRUE(trace.flush(5000));
}

// Four threads add 1500 lines each, flushing at i = 0, 500 and 1000, to check that lines never mix
// inside one another. A full queue may drop lines, so marker and blank rows are skipped, and
// written plus dropped must equal 6000.
TEST_F(TraceObjectTest, LinesFromManyThreadsAllArriveWhole) {
  TraceObject trace(clock_, "b");
  trace.start();
  ASSERT_TRUE(trace.openFile(path().toStdString(), false));
  constexpr int kThreads = 4, kLines = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        add(trace, kTraceInfo, "COMMON", "t" + std::to_string(t) + " n" + std::to_string(i));
        if (i % 500 == 0) trace.flush(5000);
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(trace.flush(5000));
  const QStringList lines = fileLines(path());
  const QRegularExpression shape(R"(^INFO      : \(\d\d:\d\d:\d\d:\d{3} \|\d{5}\) \d+ +COMMON     t\d n\d+$)");
  int body = 0;
  for (int i = 3; i < lines.size(); ++i) {
    if (lines[i].startsWith("WARNING MISSING") || lines[i].isEmpty()) continue;
    EXPECT_TRUE(shape.match(lines[i]).hasMatch()) << lines[i].toStdString();
    ++body;
  }
  EXPECT_EQ(static_cast<std::uint64_t>(body) + trace.droppedLines(), static_cast<std::uint64_t>(kThreads * kLines));
}

// Two real processes given one file name, as two runs started in the same
// second (or on the same machine profile) are.
class TraceFileOfTwoProcesses : public TraceObjectTest {
 protected:
  // Describes a run of the child writer program with the shared file path, a tag, a line count and
  // a row limit. "hold" is added for the run that the test keeps alive and later kills. Nothing is
  // started here.
  lumo::testkit::ProgramRun writer(const char* tag, int lines, int rowLimit, bool hold = false) const {
    lumo::testkit::ProgramRun run;
    run.program = QStringLiteral(LUMO_TRACE_WRITER_CHILD);
    run.arguments = {path(), tag, QString::number(lines), QString::number(rowLimit)};
    if (hold) run.arguments << "hold";
    run.timeoutMs = 120000;
    return run;
  }

  // Line numbers seen per tag over every file of the folder; every line must
  // be a header line or a whole line of one writer.
  std::map<std::string, std::vector<int>> linesByTag() const {
    // Static, so the pattern is compiled once. The 200 dots make each line long, so a line broken
    // by the other process's write fails to match. Group 1 is the tag and group 2 the line number.
    static const QRegularExpression whole(
        R"(^INFO      : \(\d\d:\d\d:\d\d:\d{3} \|\d{5}\) \d+ +COMMON     ([AB]) n(\d+) \.{200} end$)");
    std::map<std::string, std::vector<int>> seen;
    for (const QString& name : QDir(dir_.path()).entryList(QDir::Files)) {
      for (const QString& line : fileLines(dir_.path() + "/" + name)) {
        // Header rows from either child are skipped; everything else must be one whole line.
        if (line.isEmpty() || line == "Build info: child" || line.startsWith("Local Date: ")) continue;
        const auto match = whole.match(line);
        EXPECT_TRUE(match.hasMatch()) << name.toStdString() << ": " << line.left(300).toStdString();
        if (match.hasMatch()) seen[match.captured(1).toStdString()].push_back(match.captured(2).toInt());
      }
    }
    return seen;
  }

  // Takes the numbers by value, so sorting leaves the caller's list alone. True only if the sorted
  // numbers are exactly from to to-1, once each: {2, 0, 1} with 0..3 passes, while {0, 0, 2} fails
  // on the repeat.
  static bool eachOnce(std::vector<int> numbers, int from, int to) {
    std::sort(numbers.begin(), numbers.end());
    if (numbers.size() != static_cast<std::size_t>(to - from)) return false;
    for (int i = from; i < to; ++i) {
      if (numbers[static_cast<std::size_t>(i - from)] != i) return false;
    }
    return true;
  }
};

// A row limit of 1000000 keeps both children from rewinding, so all 20000 lines of each must be
// found exactly once across the folder.
TEST_F(TraceFileOfTwoProcesses, WritingAtOnceNeitherSplitsNorLosesALine) {
  constexpr int kLines = 20000;
  lumo::testkit::RunningProgram a(writer("A", kLines, 1000000));
  lumo::testkit::RunningProgram b(writer("B", kLines, 1000000));
  ASSERT_TRUE(a.started() && b.started());
  ASSERT_TRUE(a.waitForExit(120000) && b.waitForExit(120000));
  ASSERT_EQ(a.exitCode(), 0) << a.standardError().toStdString();
  ASSERT_EQ(b.exitCode(), 0) << b.standardError().toStdString();
  const auto seen = linesByTag();
  EXPECT_TRUE(seen.count("A") && eachOnce(seen.at("A"), 0, kLines));
  EXPECT_TRUE(seen.count("B") && eachOnce(seen.at("B"), 0, kLines));
}

// B writes 500 lines and stays alive with its file open while A rewinds several times over the
// same name. All of B's lines must survive, and at most 51 of A's remain, the last being 299.
TEST_F(TraceFileOfTwoProcesses, OneRewindingLeavesTheOtherProcesssLinesAlone) {
  constexpr int kHeld = 500;
  lumo::testkit::RunningProgram held(writer("B", kHeld, 1000000, true));
  ASSERT_TRUE(held.started());
  // B has its lines written and its file still open.
  ASSERT_TRUE(lumo::testkit::waitUntil(
      [&] {
        // Every file of the folder is searched for B's final line before A is started.
        for (const QString& name : QDir(dir_.path()).entryList(QDir::Files)) {
          if (lumo::testkit::readFile(dir_.path() + "/" + name).contains("B n" + QByteArray::number(kHeld - 1) + " "))
            return true;
        }
        return false;
      },
      60000));
  // A passes its row limit of 50 several times and starts over each time.
  const auto rewinding = writer("A", 300, 50).run();
  ASSERT_EQ(rewinding.exitCode, 0) << rewinding.standardError.toStdString();
  // B is killed only after A is done, so its file stayed open through all of A's rewinds.
  held.kill();

  const auto seen = linesByTag();
  EXPECT_TRUE(seen.count("B") && eachOnce(seen.at("B"), 0, kHeld));
  ASSERT_TRUE(seen.count("A"));
  EXPECT_LE(seen.at("A").size(), 51u);
  EXPECT_EQ(seen.at("A").back(), 299);
}

}  // namespace
