/*
 * Runs the one-fetch loader, the resumable loader and the downloader that picks between them
 * against a loopback HTTP server, then checks the files left on disk, the signals and error codes
 * that arrive, and the requests the server recorded. Each test serves a route with a body and an
 * optional fault, and runs a loader through a helper that spins a local event loop until a success
 * or error signal fills an Outcome. Every test gets a fresh server and temporary folder from the
 * fixture, and the switch fixture also resets the settings service around each test and feeds it
 * an in-memory document. PoolBlock takes over the loaders' shared pool, so tests can show which
 * work waits for that pool and which does not.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "drivercheck/DriverCacheMgr.h"
#include "drivercheck/DriverDownloader.h"
#include "drivercheck/FileLoader.h"
#include "drivercheck/FileLoaderEx.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "settings/SettingsService.h"
#include "system_wrappers/AddressRule.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceCapture.h"
#include "tests/kit/FileSizeLimit.h"

// Both loaders against the loopback server: whole files, resumes, changed
// files, every fault mode, unwritable targets, failing writes, TLS with a test
// authority, and the downloader's choice of loader and time-out by remote switch.

namespace {

using lumo::testkit::Fault;
using lumo::testkit::LoopbackHttpServer;
using lumo::testkit::Route;

// Set up during static initialisation so its call takes effect before any test runs. The pointer
// is never read again, hence maybe_unused; later tests read the captured lines through
// TraceCapture.
[[maybe_unused]] testing::Environment* const g_trace = lumo::testkit::captureTrace("DriverDownloadTest");

// Used by spinUntil, PoolBlock and the server waits, so an outcome that never arrives fails the
// test after this many milliseconds instead of hanging it.
constexpr int kWaitMs = 20000;  // bound for an outcome that should come; never a performance claim

// Gives a repeatable body in which each seed yields different bytes, so a changed file can be told
// from the first one. Each value is cut to its low byte, and the i / 251 term shifts the pattern
// every 251 bytes so it does not simply repeat every 256. For seed 1, byte 0 is 1, byte 1 is 8,
// and byte 251 is 1 + 1757 + 1 = 1759, whose low byte is 223.
QByteArray payload(int size, char seed) {
  // Left unfilled because the loop below writes every byte.
  QByteArray data(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 251);
  return data;
}

// Starts from a default Route and sets only the body, fault and ETag. Callers change other fields
// afterwards (status, chunked, lastModified, ignoreRange, slowChunkBytes) when a case needs them.
Route bodyRoute(const QByteArray& body, Fault fault = Fault::None, const char* etag = "") {
  Route route;
  route.body = body.toStdString();
  route.fault = fault;
  route.etag = etag;
  return route;
}

// A request header's value, "" when it was not sent.
std::string header(const lumo::testkit::RecordedRequest& request, const std::string& name) {
  // Names are matched exactly, so callers pass them in lower case, which is how the recorded
  // headers are keyed: X-Token is sent and x-token is found.
  const auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string() : it->second;
}

// A missing file and an empty file both read as an empty array. That is why tests compare against
// non-empty contents such as "earlier whole file".
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Spins the loop until `done` holds or the bound passes.
bool spinUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  // Checks the condition every 5 ms, so the loop quits soon after a signal handler has set the
  // flag it watches.
  poll.start(5);
  // The timer is bound to the loop as its context, so it is dropped with the loop and cannot quit
  // a later loop.
  QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
  // Checked before entering the loop, so a condition that already holds returns at once without
  // waiting for a poll.
  if (!done()) loop.exec();
  // Checks again after the loop, so a false result means the bound of kWaitMs passed and the
  // caller can assert on it.
  return done();
}

// Filled in by the signal handlers of the run helpers. finished is set by either outcome, success
// only by the success signal, and code and message only by the error signal. If the wait runs out,
// finished stays false and code stays 0.
struct Outcome {
  bool finished = false;
  bool success = false;
  int code = 0;
  QString message;
};

// Connects both outcome signals before start, so a result that comes quickly is still caught.
// params reach the server as request headers (X-Token arrives as x-token), and maxSize 0 means no
// bound, as the "no bound" case below shows. The loader lives only inside this call.
Outcome runFileLoader(const std::string& url, const QString& path, int timeoutMs = 10000,
                      const QMap<QString, QString>& params = {}, qint64 maxSize = 0) {
  FileLoader loader;
  loader.setMaxSize(maxSize);
  Outcome out;
  // One signal marks the run both finished and successful.
  QObject::connect(&loader, &FileLoader::loadFinish, [&] { out.finished = out.success = true; });
  QObject::connect(&loader, &FileLoader::loadErrorWithErrorInfo, [&](int code, const QString& msg) {
    out.finished = true;
    out.code = code;
    out.message = msg;
  });
  loader.setUrl(QString::fromStdString(url));
  loader.setFilePath(path);
  loader.start(params, timeoutMs);
  spinUntil([&] { return out.finished; });
  // Checked for every caller: once either outcome has arrived, the loader must no longer report
  // itself running.
  EXPECT_FALSE(loader.isRunning());
  return out;
}

// Takes the loader by reference so one object can make a cut attempt and then resume it in a later
// call. Init runs before the setters. The helper waits only when StartDownload returns kExOk, so a
// start refused at once returns an unfinished Outcome.
Outcome runFileLoaderEx(FileLoaderEx& loader, const std::string& url, const QString& path, int timeoutMs = 10000) {
  Outcome out;
  QMetaObject::Connection a = QObject::connect(&loader, &FileLoaderEx::downloadSuccess, [&] { out.finished = out.success = true; });
  QMetaObject::Connection b =
      QObject::connect(&loader, &FileLoaderEx::downloadError, [&](int code, const QString& msg) {
        out.finished = true;
        out.code = code;
        out.message = msg;
      });
  loader.Init();
  loader.SetResourceUrl(QString::fromStdString(url));
  loader.SetFilePath(path);
  loader.SetTimeoutMs(timeoutMs);
  // A start refused at once emits nothing to wait for. Spinning here would only use up the whole
  // bound.
  if (loader.StartDownload() == kExOk) spinUntil([&] { return out.finished; });
  // The lambdas capture the local out by reference. Removing them keeps a later signal from a
  // reused loader from writing into a stack frame that no longer exists.
  QObject::disconnect(a);
  QObject::disconnect(b);
  return out;
}

// Lets queued work on this thread run for a while, whatever it is.
void settle(int ms) {
  QEventLoop loop;
  // Nothing quits this loop early, so it always lasts the full ms. Timers, replies and queued
  // signals get their turn meanwhile.
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Takes every thread of the loaders' pool until released, so a job queued
// there waits: what must not wait for the pool shows it does not.
class PoolBlock {
 public:
  // Queues one blocking task per pool thread, then waits until all of them have started. Only then
  // is every thread known to be taken, and ok_ records whether that happened within kWaitMs.
  PoolBlock() : count_(fileLoaderPool()->maxThreadCount()) {
    for (int i = 0; i < count_; ++i) {
      // Each task captures this, which is why the destructor must wait for every started task to
      // finish before the members go away.
      startOnFileLoaderPool([this] {
        std::unique_lock lock(mutex_);
        ++started_;
        cv_.notify_all();
        // Holds its thread until release sets released_. Meanwhile any other job queued on the
        // pool stays queued.
        cv_.wait(lock, [&] { return released_; });
        ++ended_;
        cv_.notify_all();  // under the lock: the destructor cannot finish before it is done
      });
    }
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value, so ok_ is false when fewer than
    // count_ tasks had started by the bound.
    ok_ = cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return started_ == count_; });
  }
  // Releases the tasks and then waits for every task that started to count itself ended. Leaving a
  // block's scope therefore frees the pool before the next statement runs.
  ~PoolBlock() {
    release();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return ended_ == started_; });
  }
  bool ok() const { return ok_; }
  // Sets the flag under the lock before notifying, so no task can check the flag and then miss the
  // wake-up. Calling it a second time changes nothing.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  // Taken from the pool's thread limit when the block is built. A later change to that limit is
  // not followed.
  const int count_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int started_ = 0;
  int ended_ = 0;
  bool released_ = false;
  bool ok_ = false;
};

// Nothing but the expected names in the folder: no temporary or partial file left as if whole.
QStringList entries(const QString& dir) {
  // Hidden entries are included, so a dot-named temporary file left behind shows up. Sorting by
  // name makes the comparison with an expected list independent of directory order.
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class DriverDownload : public testing::Test {
 protected:
  // A server that fails to start or a folder that cannot be made stops the test here, before any
  // download runs.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(dir.isValid());
  }
  std::string url(const char* path) const { return server.baseUrl() + path; }
  // Every fixture test downloads to this one name, which is why the checks of the folder's
  // contents expect exactly "driver_pkg.exe".
  QString target() const { return dir.filePath("driver_pkg.exe"); }

  LoopbackHttpServer server;
  QTemporaryDir dir;
};

// --- FileLoader ------------------------------------------------------------

TEST_F(DriverDownload, FileLoaderFetchesWholeBodyAndReportsProgress) {
  // A 3 MiB body, large enough to be received in many pieces and to give several progress signals.
  const QByteArray body = payload(3 * 1024 * 1024, 1);
  server.serve("/pkg", bodyRoute(body));
  FileLoader loader;
  QSignalSpy progress(&loader, &FileLoader::downloadProgress);
  QSignalSpy finished(&loader, &FileLoader::loadFinish);
  loader.setUrl(QString::fromStdString(url("/pkg")));
  loader.setFilePath(target());
  // The map is sent as request headers, which the last check confirms on the server side.
  loader.start({{"X-Token", "abc"}}, 10000);
  // start returns before the transfer ends, so the loader reports itself running right after the
  // call.
  EXPECT_TRUE(loader.isRunning());
  ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
  EXPECT_EQ(readAll(target()), body);
  EXPECT_EQ(entries(dir.path()), QStringList{"driver_pkg.exe"});
  ASSERT_FALSE(progress.isEmpty());
  // The first argument of the last progress signal must equal the full body size, 3145728 bytes.
  EXPECT_EQ(progress.last().at(0).toLongLong(), body.size());
  EXPECT_EQ(server.requests().back().headers.at("x-token"), "abc");
}

// For every fault the loader must report an error with the expected code and message start, and
// must leave the folder empty: no target and no partial file.
TEST_F(DriverDownload, FileLoaderFaultsLeaveNoTargetBehind) {
  struct Case {
    const char* name;
    Fault fault;
    int code;
    const char* messageStart;
    int timeoutMs;
  };
  // The stall case gets a 500 ms time-out, so it ends with the time-out code well inside the wait.
  // The other cases keep 10 s because they end on their own.
  const Case cases[] = {
      {"refused", Fault::Refuse, kLoadErrorFetch, "fetch resource error !! ", 10000},
      {"reset", Fault::Reset, kLoadErrorFetch, "fetch resource error !! ", 10000},
      {"stall", Fault::Stall, kLoadErrorTimeout, "fetch resource error !! ", 500},
      {"404", Fault::NotFound, kLoadErrorFetch, "fetch resource error !! http status 404", 10000},
      {"500", Fault::ServerError, kLoadErrorFetch, "fetch resource error !! http status 500", 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Serving the same path again replaces the route of the previous case.
    server.serve("/pkg", bodyRoute(payload(200000, 2), c.fault));
    const Outcome out = runFileLoader(url("/pkg"), target(), c.timeoutMs);
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.code, c.code);
    EXPECT_TRUE(out.message.startsWith(c.messageStart)) << out.message.toStdString();
    EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(",").toStdString();
  }
  // A cut body fails whichever way it shows, and never replaces an earlier whole file.
  lumo::testkit::writeFile(target(), "earlier whole file");
  // Written to the target first, so the check after the run shows whether a cut body replaced a
  // whole file.
  server.serve("/pkg", bodyRoute(payload(200000, 3), Fault::TruncatedBody));
  const Outcome cut = runFileLoader(url("/pkg"), target());
  ASSERT_TRUE(cut.finished);
  EXPECT_FALSE(cut.success);
  // Either code is accepted. The test does not fix whether the cut shows up as a transport error
  // or as a size error.
  EXPECT_TRUE(cut.code == kLoadErrorFetch || cut.code == kLoadErrorDataSize) << cut.code;
  EXPECT_EQ(readAll(target()), "earlier whole file");
  EXPECT_EQ(entries(dir.path()), QStringList{"driver_pkg.exe"});

  // Uses a port with no listener, so the connection is refused outright rather than by a route
  // fault.
  const Outcome refused = runFileLoader("http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unusedPort()) + "/x",
                                        target());
  EXPECT_EQ(refused.code, kLoadErrorFetch);
}

TEST_F(DriverDownload, FileLoaderCannotWriteWhereAFolderOrFileStands) {
  server.serve("/pkg", bodyRoute("body"));
  // Both stop root too: a folder under the target's name, and a file where its folder should be.
  ASSERT_TRUE(QDir(dir.path()).mkdir("driver_pkg.exe"));
  // A folder stands under the target's name, so the file cannot be opened and the error must be
  // the file-open code with its exact message.
  Outcome out = runFileLoader(url("/pkg"), target());
  EXPECT_EQ(out.code, kLoadErrorFileOpen);
  EXPECT_EQ(out.message, "file open error!");

  // A plain file stands where the target's folder should be, so the path below it cannot be
  // created.
  lumo::testkit::writeFile(dir.filePath("plain"), "x");
  out = runFileLoader(url("/pkg"), dir.filePath("plain/driver_pkg.exe"));
  EXPECT_EQ(out.code, kLoadErrorFileOpen);
}

TEST_F(DriverDownload, FileLoaderAbortAndBusyStart) {
  // The body is sent in 1000-byte pieces, which keeps the transfer running long enough to be
  // aborted while it is still going.
  Route slow = bodyRoute(payload(400000, 4), Fault::SlowBody);
  slow.slowChunkBytes = 1000;
  server.serve("/pkg", slow);
  FileLoader loader;
  QSignalSpy errors(&loader, &FileLoader::loadErrorWithErrorInfo);
  loader.setUrl(QString::fromStdString(url("/pkg")));
  loader.setFilePath(target());
  // The 60 s time-out is far beyond the wait, so only the abort can end this transfer.
  loader.start({}, 60000);
  // A second start while the first one runs must be refused with the busy code, and it must not
  // disturb the transfer already under way.
  loader.start({}, 60000);
  ASSERT_TRUE(spinUntil([&] { return errors.count() == 1; }));
  EXPECT_EQ(errors.at(0).at(0).toInt(), kLoadErrorBusy);
  // Waits until the server has seen the request, so the abort hits a live transfer rather than one
  // that has not begun.
  ASSERT_TRUE(server.waitForRequests(1, kWaitMs));
  loader.abort();
  ASSERT_TRUE(spinUntil([&] { return errors.count() == 2; }));
  EXPECT_EQ(errors.at(1).at(0).toInt(), kLoadErrorAborted);
  // An aborted transfer leaves no file under the target's name.
  EXPECT_FALSE(QFileInfo::exists(target()));
}

TEST_F(DriverDownload, FileLoaderTakesOnlyAWholeAnswerAsTheFile) {
  // Only a plain 200 answer, or a 206 that answers a Range the caller sent itself, is written as
  // the file. Any other success status must fail with its number in the message.
  const QByteArray body = payload(5000, 15);
  struct Case {
    const char* name;
    int status;         // what the route answers
    const char* range;  // the caller's own Range header, or none
    QByteArray file;    // what ends up under the target's name; empty: a failure
  };
  // In the last case the route's status stays 200 while the caller sends Range bytes=0-99. That
  // range covers 100 bytes, so the file must be body.left(100).
  const Case cases[] = {
      {"200", 200, nullptr, body},
      {"204 carries no file", 204, nullptr, {}},
      {"203 is not the plain file", 203, nullptr, {}},
      {"206 nobody asked for", 206, nullptr, {}},
      {"206 answering the caller's range", 200, "bytes=0-99", body.left(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so a failure here cannot look like a success.
    QFile::remove(target());
    Route route = bodyRoute(body);
    route.status = c.status;
    server.serve("/pkg", route);
    QMap<QString, QString> params;
    // The Range header goes out only in the case that names one. The others send no headers of
    // their own.
    if (c.range) params.insert("Range", c.range);
    const Outcome out = runFileLoader(url("/pkg"), target(), 10000, params);
    ASSERT_TRUE(out.finished);
    // An empty expected file marks a case that must fail.
    EXPECT_EQ(out.success, !c.file.isEmpty()) << out.message.toStdString();
    if (c.file.isEmpty()) {
      EXPECT_EQ(out.code, kLoadErrorFetch);
      EXPECT_EQ(out.message, QString("fetch resource error !! http status %1").arg(c.status));
      EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(",").toStdString();
    } else {
      EXPECT_EQ(readAll(target()), c.file);
    }
  }
}

TEST_F(DriverDownload, FileLoaderMaxSizeBoundsTheBody) {
  // A 300000-byte body sent either with its length announced or chunked, where only the bytes as
  // they arrive show the size.
  const QByteArray body = payload(300000, 16);
  struct Case {
    const char* name;
    bool chunked;  // no length announced: only the arriving bytes tell
    qint64 maxSize;
    bool success;
  };
  // The bound is inclusive: 299999 fails both ways, and exactly 300000 succeeds. A bound of 0
  // imposes no limit at all.
  const Case cases[] = {
      {"announced length over the bound", false, 299999, false},
      {"arriving bytes over the bound", true, 299999, false},
      {"exactly the bound", false, 300000, true},
      {"arriving bytes within the bound", true, 300000, true},
      {"no bound", true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten every round, so each failing case can show that the earlier file survives.
    lumo::testkit::writeFile(target(), "earlier whole file");
    Route route = bodyRoute(body);
    route.chunked = c.chunked;
    server.serve("/pkg", route);
    const Outcome out = runFileLoader(url("/pkg"), target(), 10000, {}, c.maxSize);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.success, c.success) << out.message.toStdString();
    // A success replaces the earlier file with the body, and a refusal keeps it byte for byte.
    EXPECT_EQ(readAll(target()), c.success ? body : QByteArray("earlier whole file"));
    if (!c.success) {
      EXPECT_EQ(out.code, kLoadErrorTooLarge);
      EXPECT_EQ(out.message, QString("fetch resource error !! body larger than %1 bytes").arg(c.maxSize));
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"driver_pkg.exe"});
  }
}

TEST_F(DriverDownload, AShortFetchNeverWaitsBehindLongOnes) {
  // As many never-ending fetches as the pool has threads, the way a driver
  // package can hold one for many minutes; a small fetch still goes at once.
  server.serve("/long", bodyRoute(payload(1000, 17), Fault::Stall));
  // The small route has no fault and answers at once.
  server.serve("/short", bodyRoute("short body"));
  // Fills at least every pool thread, and at least the ideal thread count, with stalled fetches.
  const int longOnes = std::max(fileLoaderPool()->maxThreadCount(), QThread::idealThreadCount());
  std::vector<std::unique_ptr<FileLoader>> running;
  for (int i = 0; i < longOnes; ++i) {
    auto& loader = running.emplace_back(std::make_unique<FileLoader>());
    loader->setUrl(QString::fromStdString(url("/long")));
    loader->setFilePath(dir.filePath(QString("long%1.exe").arg(i)));
    loader->start({}, 30000);
  }
  // Every long fetch must have reached the server, so all of them are really in flight before the
  // short one starts.
  ASSERT_TRUE(server.waitForRequests(static_cast<std::size_t>(longOnes), kWaitMs));
  // The long fetches have a 30 s time-out and the wait is only 20 s. If this fetch queued behind
  // them, no thread would free up in time and it could not succeed.
  const Outcome quick = runFileLoader(url("/short"), target());
  EXPECT_TRUE(quick.success) << quick.message.toStdString();
  EXPECT_EQ(readAll(target()), "short body");
}  // the long ones are aborted by their loaders' destructors

// --- Both loaders --------------------------------------------------------------

TEST_F(DriverDownload, RedirectedDownloadsReachTheFile) {
  // /go answers 302 with Location /pkg, so both loaders must follow a relative redirect to reach
  // the body.
  Route redirect;
  redirect.status = 302;
  redirect.extraHeaders = {{"Location", "/pkg"}};
  server.serve("/go", redirect);
  const QByteArray body = payload(800000, 14);
  // The ETag "v1" gives the resumable loader a validator to send with its later range.
  server.serve("/pkg", bodyRoute(body, Fault::None, "\"v1\""));

  const Outcome plain = runFileLoader(url("/go"), target());
  ASSERT_TRUE(plain.success) << plain.message.toStdString();
  EXPECT_EQ(readAll(target()), body);
  QFile::remove(target());

  // The same loader object makes the whole run, the cut run and the resume, so its kept state
  // carries over between them.
  FileLoaderEx loader;
  const Outcome whole = runFileLoaderEx(loader, url("/go"), target());
  ASSERT_TRUE(whole.success) << whole.message.toStdString();
  EXPECT_EQ(readAll(target()), body);
  QFile::remove(target());

  // A cut download resumes through the redirect, its range and validator kept.
  server.serve("/pkg", bodyRoute(body, Fault::TruncatedBody, "\"v1\""));
  // This cut attempt must leave a non-empty partial file for the resume.
  ASSERT_FALSE(runFileLoaderEx(loader, url("/go"), target()).success);
  const qint64 kept = QFileInfo(FileLoaderEx::partialPath(target())).size();
  ASSERT_GT(kept, 0);
  server.serve("/pkg", bodyRoute(body, Fault::None, "\"v1\""));
  // Clears the log, so only requests made by the resume are examined below.
  server.clearRequests();
  const Outcome resumed = runFileLoaderEx(loader, url("/go"), target());
  ASSERT_TRUE(resumed.success) << resumed.message.toStdString();
  EXPECT_EQ(readAll(target()), body);
  EXPECT_EQ(entries(dir.path()), QStringList{"driver_pkg.exe"});
  // The file itself is asked for the rest only (a late repeat of the cut run's request by Qt
  // may show up too, so the ranged request is looked for, not the number of requests).
  const auto requests = server.requests();
  // Looks for a request to /pkg asking from the kept length onwards and guarded by the same
  // validator. For example, a 400000-byte partial would give bytes=400000-.
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
    return request.path == "/pkg" && header(request, "range") == "bytes=" + std::to_string(kept) + "-" &&
           header(request, "if-range") == "\"v1\"";
  }));
}

// Each redirect leads nowhere usable. Both loaders must fail with a message naming the reason and
// must leave nothing in the folder.
TEST_F(DriverDownload, RedirectsThatLeadNowhereFailCleanly) {
  const auto redirectTo = [](const std::string& location) {
    Route route;
    route.status = 302;
    // An empty location leaves out the Location header altogether.
    if (!location.empty()) route.extraHeaders = {{"Location", location}};
    return route;
  };
  server.serve("/loop", redirectTo("/loop"));
  server.serve("/nowhere", redirectTo(""));
  server.serve("/ftp", redirectTo("ftp://127.0.0.1/pkg"));
  // The .invalid name can never resolve, so the expected message also shows that the refusal came
  // before any lookup.
  server.serve("/away", redirectTo("http://packages.invalid/pkg"));
  const struct {
    const char* path;
    const char* why;
  } cases[] = {{"/loop", "more than 10 redirects"},
               {"/nowhere", "without a Location"},
               {"/ftp", "unusable address"},
               // Plain http is for this computer only, at every hop.
               {"/away", "redirect refused, plain http to another computer: http://packages.invalid/pkg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome plain = runFileLoader(url(c.path), target());
    EXPECT_EQ(plain.code, kLoadErrorFetch);
    EXPECT_TRUE(plain.message.contains(c.why)) << plain.message.toStdString();
    FileLoaderEx loader;
    const Outcome ex = runFileLoaderEx(loader, url(c.path), target());
    // The resumable loader reports all four cases with the same HTTP error code. Only the message
    // tells them apart.
    EXPECT_EQ(ex.code, kExHttpError);
    EXPECT_TRUE(ex.message.contains(c.why)) << ex.message.toStdString();
    EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(' ').toStdString();
  }
}

TEST_F(DriverDownload, AFirstAddressTheRuleRefusesIsNeverFetched) {
  // An unreachable host over plain http, an ftp scheme and an https address without a host, each
  // given as the first address.
  for (const char* address : {"http://packages.invalid/pkg", "ftp://127.0.0.1/pkg", "https:///pkg"}) {
    SCOPED_TRACE(address);
    const Outcome plain = runFileLoader(address, target());
    EXPECT_EQ(plain.code, kLoadErrorFetch);
    EXPECT_TRUE(plain.message.startsWith("fetch resource error !! address refused, ")) << plain.message.toStdString();
    FileLoaderEx loader;
    loader.Init();
    loader.SetResourceUrl(address);
    loader.SetFilePath(target());
    // The resumable loader refuses these addresses within StartDownload itself, returning
    // kExBadParam without starting. The one-fetch loader reports the refusal through its error
    // signal instead.
    EXPECT_EQ(loader.StartDownload(), kExBadParam);
    EXPECT_FALSE(loader.isRunning());
    EXPECT_TRUE(entries(dir.path()).isEmpty()) << entries(dir.path()).join(' ').toStdString();
  }
}

// Calls the rule directly, with and without test hooks. Https passes in both builds, while plain
// http passes only to loopback addresses and localhost, and only with hooks.
TEST(AddressRule, HttpsAlwaysPlainHttpOnlyToThisComputerAndOnlyWithTestHooks) {
  const struct {
    const char* url;
    const char* withHooks;  // the refusal in a test build, "" when allowed
    const char* release;
  } cases[] = {
      {"https://packages.example/a.exe", "", ""},
      {"HTTPS://203.0.113.9:8443/a.exe", "", ""},
      {"http://127.0.0.1:8080/a", "", "plain http"},
      {"http://127.254.3.1/a", "", "plain http"},
      {"http://LocalHost/a", "", "plain http"},
      {"http://[::1]:8080/a", "", "plain http"},
      {"http://packages.example/a", "plain http to another computer", "plain http"},
      {"http://128.0.0.1/a", "plain http to another computer", "plain http"},
      {"http://localhost.packages.example/a", "plain http to another computer", "plain http"},
      {"http://127.0.0.1.packages.example/a", "plain http to another computer", "plain http"},
      {"ftp://127.0.0.1/a", "neither https nor http", "neither https nor http"},
      {"file:///etc/passwd", "not a usable address", "not a usable address"},
      {"https:///a", "not a usable address", "not a usable address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AddressRule::refusal(QUrl(c.url), true), c.withHooks);
    EXPECT_EQ(AddressRule::refusal(QUrl(c.url), false), c.release);
  }
  // The one-argument call follows the build this test program is made with, which the message says
  // carries the hooks.
  EXPECT_EQ(AddressRule::refusal(QUrl("http://127.0.0.1/a")), "") << "the tests' builds carry the test hooks";
}

// --- FileLoaderEx ------------------------------------------------------------

TEST_F(DriverDownload, FileLoaderExWholeDownloadLeavesOnlyTheTarget) {
  // A 2 MiB body with a strong ETag, for a download that is never cut.
  const QByteArray body = payload(2 * 1024 * 1024, 5);
  server.serve("/pkg", bodyRoute(body, Fault::None, "\"v1\""));
  // An older file under the target's name must be replaced, and nothing else may remain in the
  // folder: no partial file and no record.
  lumo::testkit::writeFile(target(), "an older package under the same name");  // replaced in one step
  FileLoaderEx loader;
  QSignalSpy progress(&loader, &FileLoaderEx::downloadProgress);
  const Outcome out = runFileLoaderEx(loader, url("/pkg"), target());
  ASSERT_TRUE(out.success) << out.message.toStdString();
  EXPECT_EQ(readAll(target()), body);
  EXPECT_EQ(entries(dir.path()), QStringList{"driver_pkg.exe"});
  ASSERT_FALSE(progress.isEmpty());
  // The progress signal carries the received and total byte counts, and both must end at 2097152.
  EXPECT_EQ(progress.last().at(0).toULongLong(), static_cast<quint64>(body.size()));
  EXPECT_EQ(progress.last().at(1).toULongLong(), static_cast<quint64>(body.size()));
}

TEST_F(DriverDownload, FileLoaderExResumesOnlyWhileTheFileIsUnchanged) {
  // Each case cuts a first attempt, then changes what the server offers and checks whether the
  // second attempt continues with a range, which guard it sends, and whether the final file
  // matches what is on offer.
  const QByteArray body = payload(1000000, 6);
  constexpr const char* kDate = "Tue, 02 Jan 2024 10:00:00 GMT";
  struct Case {
    const char* name;
    const char* firstEtag;     // the validator of the cut attempt
    const char* lastModified;  // the date sent on both attempts; "" none
    QByteArray second;         // what the server has on the second attempt
    const char* etag;          // its validator then
    bool ignoreRange;
    const char* ifRange;       // the guard of the ranged second request; nullptr: no range asked
    std::size_t requests;      // the second attempt's
  };
  // A body of the same length but different bytes, for the cases where the file changed behind the
  // same or a new validator.
  const QByteArray changed = payload(1000000, 9);
  // For the shorter file, the range starts from the kept length of a body now only 300000 bytes
  // long. The case expects a 416 answer and then a second, whole request. When ignoreRange is set,
  // the server answers the range with the whole file, which must be taken from byte 0.
  const Case cases[] = {
      {"unchanged: continues with a range", "\"v1\"", "", body, "\"v1\"", false, "\"v1\"", 1},
      {"changed content: fetched anew", "\"v1\"", "", changed, "\"v2\"", false, "\"v1\"", 1},
      {"shorter now, same validator: 416, fetched anew", "\"v1\"", "", changed.left(300000), "\"v1\"", false,
       "\"v1\"", 2},
      {"server ignores ranges: starts at 0", "\"v1\"", "", body, "\"v1\"", true, "\"v1\"", 1},
      // A weak tag may stay the same over other bytes: it never guards a range.
      {"weak ETag alone: fetched whole", "W/\"v1\"", "", changed, "W/\"v1\"", false, nullptr, 1},
      {"weak ETag with a date: the date guards", "W/\"v1\"", kDate, body, "W/\"v1\"", false, kDate, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(target());
    FileLoaderEx loader;
    // The first route cuts its body, so a partial file and its validators are kept for the second
    // attempt.
    Route first = bodyRoute(body, Fault::TruncatedBody, c.firstEtag);
    first.lastModified = c.lastModified;
    server.serve("/pkg", first);
    const Outcome cut = runFileLoaderEx(loader, url("/pkg"), target());
    ASSERT_TRUE(cut.finished);
    ASSERT_FALSE(cut.success);
    EXPECT_FALSE(QFileInfo::exists(target()));  // a partial file is never taken for a whole one
    // The kept length sets the start of the expected range and must be above zero for a resume to
    // be possible.
    const qint64 kept = QFileInfo(FileLoaderEx::partialPath(target())).size();
    ASSERT_GT(kept, 0);

    Route second = bodyRoute(c.second, Fault::None, c.etag);
    second.lastModified = c.lastModified;
    second.ignoreRange = c.ignoreRange;
    server.serve("/pkg", second);
    // Clears the log, so only the second attempt's requests are examined below.
    server.clearRequests();
    const Outcome out = runFileLoaderEx(loader, url("/pkg"), target());
    ASSERT_TRUE(out.success) << out.message.toStdString();
    EXPECT_EQ(readAll(target()), c.second);
    EXPECT_EQ(entries(dir.path()), QStringList{"driver_pkg.exe"});
    // Qt may repeat a request on a kept-alive connection it finds closed, and a late repeat
    // of the cut run may land here too: what counts is which requests were made, not how many.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // With a kept length of 500000 bytes, for example, this is "bytes=500000-".
    const std::string range = "bytes=" + std::to_string(kept) + "-";
    const bool ranged = std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
      // When the case names a guard, the ranged request must carry exactly that If-Range value,
      // either a strong tag or a date.
      return header(request, "range") == range && (!c.ifRange || header(request, "if-range") == c.ifRange);
    });
    // Used only for the weak-tag case, where no request at all may ask for a range.
    const bool anyRange = std::any_of(requests.begin(), requests.end(),
                                      [&](const auto& request) { return request.headers.count("range") > 0; });
    // Cases with a guard must show the guarded range. The weak-tag case must show none.
    if (c.ifRange)
      EXPECT_TRUE(ranged) << "the rest of the file, guarded by " << c.ifRange;
    else
      EXPECT_FALSE(anyRange);
    // Only the 416 case needs a second request; the If-Range mismatch answers 200 at once.
    EXPECT_GE(requests.size(), c.requests);
  }
}

TEST_F(DriverDownload, FileLoaderExChangedLengthBehindA206IsNotSpliced) {
  // A careless server that kept the validator while the file grew: the 206 is refused on its length.
  const QByteArray body = payload(600000, 7);
  FileLoaderEx loader;
  // The validator "same" is kept while the file grows from 600000 to 700000 bytes.
  server.serve("/pkg", bodyRoute(body, Fault::TruncatedBody, "\"same\""));
  ASSERT_FALSE(runFileLoaderEx(loader, url("/pkg"), target()).success);
  const QByteArray grown = payload(700000, 8);
  server.serve("/pkg", bodyRoute(grown, Fault::None, "\"same\""));
  server.clearRequests();
  // The 206 reply gives a total length that differs from the one first seen, so the test expects
  // the splice to be refused and the whole file fetched again.
  const Outcome out = runFileLoaderEx(loader, url("/pkg"), target());
  ASSERT_TRUE(out.success) << out.message.toStdString();
  EXPECT_EQ(readAll(target()), grown);
  // A ranged request, then the whole file anew (a late repeat of the cut run's request by Qt
  // may show up among them, so their number is not checked).
  const auto requests = server.requests();
  // Finds the first ranged request. At least one unranged request must come after it: the fresh
  // whole fetch.
  const auto ranged = std::find_if(requests.begin(), requests.end(),
                                   [](const auto& request) { return request.headers.count("range") > 0; });
  ASSERT_NE(ranged, requests.end());
  EXPECT_TRUE(std::any_of(ranged, requests.end(), [](const auto& request) { return request.headers.count("range") == 0; }));
}

TEST_F(DriverDownload, FileLoaderExFaults) {
  struct Case {
    const char* name;
    Fault fault;
    int code;
    int timeoutMs;
  };
  // As with the one-fetch loader, the stall case gets 500 ms so it ends with the time-out code
  // inside the wait.
  const Case cases[] = {
      {"refused", Fault::Refuse, kExNetworkError, 10000}, {"reset", Fault::Reset, kExNetworkError, 10000},
      {"stall", Fault::Stall, kExTimeout, 500},           {"404", Fault::NotFound, kExHttpError, 10000},
      {"500", Fault::ServerError, kExHttpError, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new loader for each case, so no partial state from one fault carries over to the next.
    server.serve("/pkg", bodyRoute(payload(100000, 1), c.fault, "\"v1\""));
    FileLoaderEx loader;
    const Outcome out = runFileLoaderEx(loader, url("/pkg"), target(), c.timeoutMs);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.code, c.code) << out.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target()));
  }
  FileLoaderEx loader;
  // A folder under the name the partial file would take, so the download fails before any byte is
  // written.
  ASSERT_TRUE(QDir(dir.path()).mkdir("driver_pkg.exe.part"));  // the partial file cannot be made
  server.serve("/pkg", bodyRoute("body"));
  // A partial file that cannot be created is reported as a file error, not as a network error.
  EXPECT_EQ(runFileLoaderEx(loader, url("/pkg"), target()).code, kExFileError);
}

TEST_F(DriverDownload, FileLoaderExDeleteRemovesPartialRecordAndTarget) {
  FileLoaderEx loader;
  server.serve("/pkg", bodyRoute(payload(300000, 3), Fault::TruncatedBody, "\"v1\""));
  ASSERT_FALSE(runFileLoaderEx(loader, url("/pkg"), target()).success);
  // The cut run must have left the partial file for DeleteDownload to remove.
  ASSERT_TRUE(QFileInfo::exists(FileLoaderEx::partialPath(target())));
  lumo::testkit::writeFile(target(), "old");
  QSignalSpy deleted(&loader, &FileLoaderEx::downloadDelete);
  // Also removes the target written just before. After this call the folder must be empty, with no
  // partial file, record or target.
  EXPECT_EQ(loader.DeleteDownload(), kExOk);
  // Checked without spinning, so the delete signal is expected to arrive before DeleteDownload
  // returns.
  ASSERT_EQ(deleted.count(), 1);
  EXPECT_TRUE(deleted.at(0).at(0).toBool());
  EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST_F(DriverDownload, FileLoaderExLastStepLeavesItsThreadFree) {
  // The pool is held, so the last step (sync and rename) waits there; the
  // loader's thread sees the whole body and goes on, and what the caller does
  // meanwhile is honoured when the step runs.
  const QByteArray body = payload(700000, 18);
  // A 700000-byte body with a strong ETag, whose last step must run on the pool.
  server.serve("/pkg", bodyRoute(body, Fault::None, "\"v1\""));
  // What the caller does while the last step waits for a pool thread.
  enum class Meanwhile { Nothing, Delete, Cancel, Destroy };
  struct Case {
    const char* name;
    Meanwhile action;
    bool fileAfter;  // the whole file under the target's name in the end
  };
  // Deleting or cancelling during the wait must leave nothing. Destroying the loader must still
  // let the file complete.
  const Case cases[] = {
      {"left alone: completes", Meanwhile::Nothing, true},
      {"deleted: nothing left", Meanwhile::Delete, false},
      {"cancelled: nothing left", Meanwhile::Cancel, false},
      {"loader destroyed: the file still completes", Meanwhile::Destroy, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(target());
    // Held by a unique_ptr so the Destroy case can end the loader mid-step.
    auto loader = std::make_unique<FileLoaderEx>();
    QSignalSpy success(loader.get(), &FileLoaderEx::downloadSuccess);
    QSignalSpy errors(loader.get(), &FileLoaderEx::downloadError);
    QSignalSpy progress(loader.get(), &FileLoaderEx::downloadProgress);
    QSignalSpy deleted(loader.get(), &FileLoaderEx::downloadDelete);
    QSignalSpy cancelled(loader.get(), &FileLoaderEx::downloadCancel);
    {
      // The block holds every pool thread only until the end of these braces. The last step can
      // run only after that.
      PoolBlock block;
      ASSERT_TRUE(block.ok());
      loader->Init();
      loader->SetResourceUrl(QString::fromStdString(url("/pkg")));
      loader->SetFilePath(target());
      ASSERT_EQ(loader->StartDownload(), kExOk);
      // Waits until either an error arrives or the received count reaches the full body size.
      ASSERT_TRUE(spinUntil([&] {
        return !errors.isEmpty() ||
               (!progress.isEmpty() && progress.last().at(0).toULongLong() == static_cast<quint64>(body.size()));
      }));
      settle(300);  // the reply's end, if still on its way
      ASSERT_TRUE(errors.isEmpty()) << errors.at(0).at(1).toString().toStdString();
      // The body is all in, but success must wait for the last step, which cannot run yet.
      EXPECT_EQ(success.count(), 0);
      // The loader still counts itself running, so a second start must be refused as busy.
      EXPECT_TRUE(loader->isRunning());
      EXPECT_FALSE(QFileInfo::exists(target()));
      EXPECT_EQ(loader->StartDownload(), kExBusy);
      // Each action runs while the pool is still held, so the last step sees it when it finally
      // runs.
      switch (c.action) {
        case Meanwhile::Nothing:
          break;
        case Meanwhile::Delete:
          EXPECT_EQ(loader->DeleteDownload(), kExOk);
          break;
        case Meanwhile::Cancel:
          EXPECT_EQ(loader->CancelDownload(), kExOk);
          break;
        case Meanwhile::Destroy:
          // Leaves loader null, which makes the checks below skip the running state.
          loader.reset();
          break;
      }
    }  // the pool is free again
    // Waits until every pool job, the last step included, has finished before the folder is
    // checked.
    ASSERT_TRUE(fileLoaderPool()->waitForDone(kWaitMs));
    // Gives queued signals from the last step time to reach the spies on this thread.
    settle(50);
    const QStringList expected = c.fileAfter ? QStringList{"driver_pkg.exe"} : QStringList{};
    EXPECT_EQ(entries(dir.path()), expected) << entries(dir.path()).join(",").toStdString();
    if (c.fileAfter) {
      EXPECT_EQ(readAll(target()), body);
    }
    // Success is signalled only when nothing interfered. The destroyed loader can emit nothing.
    EXPECT_EQ(success.count(), c.action == Meanwhile::Nothing ? 1 : 0);
    EXPECT_TRUE(errors.isEmpty());
    if (c.action == Meanwhile::Delete) {
      EXPECT_TRUE(!deleted.isEmpty() && deleted.last().at(0).toBool());
    }
    if (c.action == Meanwhile::Cancel) {
      EXPECT_TRUE(!cancelled.isEmpty() && cancelled.last().at(0).toBool());
    }
    // A live loader must report itself stopped after any of these endings.
    if (loader) {
      EXPECT_FALSE(loader->isRunning());
    }
  }
}

TEST_F(DriverDownload, CacheCleaningKeepsAPartialThatMayResume) {
  // The partial files carry the package's name, which holds the old-package tokens.
  const QString package = dir.filePath("x-international-dch-whql.exe");
  const QByteArray body = payload(900000, 19);
  // The first attempt is cut, leaving a partial file and a record under the package's name.
  server.serve("/pkg", bodyRoute(body, Fault::TruncatedBody, "\"v1\""));
  FileLoaderEx loader;
  ASSERT_FALSE(runFileLoaderEx(loader, url("/pkg"), package).success);
  // The kept length is recorded before cleaning, so the check after it can show the partial file
  // was left untouched.
  const qint64 kept = QFileInfo(FileLoaderEx::partialPath(package)).size();
  ASSERT_GT(kept, 0);
  // A second file that the cleaner is expected to remove, showing that cleaning actually ran.
  lumo::testkit::writeFile(dir.filePath("old-amd-package.exe"), "an old package");

  QTemporaryDir config;
  // Builds a cache manager over the download folder, with its own JSON file in a separate
  // temporary folder, and cleans once.
  DriverCacheMgr(platform::current().fileSystem(), dir.path(), config.filePath("driver_cache.json")).CleanCache();
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("old-amd-package.exe")));  // the cleaner did run
  EXPECT_EQ(QFileInfo(FileLoaderEx::partialPath(package)).size(), kept);
  // The record beside the partial file must also survive, since resuming needs it.
  EXPECT_TRUE(QFileInfo::exists(FileLoaderEx::recordPath(package)));

  server.serve("/pkg", bodyRoute(body, Fault::None, "\"v1\""));
  server.clearRequests();
  const Outcome out = runFileLoaderEx(loader, url("/pkg"), package);
  ASSERT_TRUE(out.success) << out.message.toStdString();
  EXPECT_EQ(readAll(package), body);
  // Exactly one request is expected, and it asks only for the rest of the file from the kept
  // length.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(header(server.requests().front(), "range"), "bytes=" + std::to_string(kept) + "-");
}

using lumo::testkit::FileSizeLimit;

TEST_F(DriverDownload, FailingWriteLeavesNothingUnderTheTargetName) {
  // A 256 KiB limit (262144 bytes) against a 2 MiB body (2097152 bytes), so writing must fail well
  // before the body is all in.
  constexpr rlim_t kLimit = 256 * 1024;
  const QByteArray body = payload(2 * 1024 * 1024, 11);
  server.serve("/pkg", bodyRoute(body, Fault::None, "\"v1\""));
  struct Case {
    const char* name;
    bool ex;
  };
  // The same check for both loaders in turn, with the same route and an earlier file written
  // first.
  for (const Case c : {Case{"FileLoader", false}, Case{"FileLoaderEx", true}}) {
    SCOPED_TRACE(c.name);
    lumo::testkit::writeFile(target(), "earlier whole file");
    Outcome out;
    {
      // The limit holds only inside these braces, so the writes and removals that follow are not
      // affected by it.
      FileSizeLimit limit(kLimit);
      ASSERT_TRUE(limit.ok());
      if (c.ex) {
        FileLoaderEx loader;
        out = runFileLoaderEx(loader, url("/pkg"), target());
      } else {
        out = runFileLoader(url("/pkg"), target());
      }
    }
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(out.success);
    // Wrapping each code in int gives both branches of the conditional the same type.
    EXPECT_EQ(out.code, c.ex ? int{kExFileError} : int{kLoadErrorWrite});
    EXPECT_TRUE(out.message.startsWith("write file error ")) << out.message.toStdString();
    // The earlier file stays as it was; what was written goes nowhere under its name.
    EXPECT_EQ(readAll(target()), "earlier whole file");
    QStringList left = entries(dir.path());
    // The resumable loader may leave its partial file and record. Removing their names leaves only
    // what stands under the target's name.
    left.removeAll(QFileInfo(FileLoaderEx::partialPath(target())).fileName());
    left.removeAll(QFileInfo(FileLoaderEx::recordPath(target())).fileName());
    EXPECT_EQ(left, QStringList{"driver_pkg.exe"});
    QFile::remove(target());
  }
}

// --- DriverDownloader --------------------------------------------------------

// An in-memory answer to the settings service's fetch.
class FixedSettings : public settings::ISettingsNetwork {
 public:
  // Returns the same document for every fetch, so the settings service never contacts a network.
  explicit FixedSettings(std::string body) : body_(std::move(body)) {}
  settings::HttpResponse perform(const std::string&, const std::string&, const std::map<std::string, std::string>&,
                                 const std::string&) override {
    // A 200 answer whose body is the stored document, whatever was asked.
    return {200, 0, body_};
  }

 private:
  std::string body_;
};

// This test program starts without arguments, so the switches read only a
// document fetched during the run, as the program's would when started bare.
class SwitchedDownloader : public DriverDownload {
 protected:
  // Resets the settings service before each test, so switches from another test cannot carry over.
  void SetUp() override {
    DriverDownload::SetUp();
    settings::resetSettingsForTests();
  }
  // Resets again after the test, so later tests start from the same empty state.
  void TearDown() override { settings::resetSettingsForTests(); }

  // Wraps the members under feature_gray_config and starts the service with FixedSettings. The
  // address given is never contacted because the fixed answer replaces the fetch.
  void setSwitches(const nlohmann::json& members) {
    settings::resetSettingsForTests();
    // Reset and init happen first on every call, so each call starts from a settings service that
    // has no switches yet.
    settings::initSettings({LumoConfig::path::getConfigPath().toStdString()});
    settings::startSettings({"lumo-test", "1.0", "linux"}, {"http://settings.invalid/switches", 5000}, nullptr,
                            std::make_shared<FixedSettings>(nlohmann::json{{"feature_gray_config", members}}.dump()));
    // Waits until the service is idle, so the switches are in place before the downloader reads
    // them at its next start.
    ASSERT_TRUE(settings::waitForSettingsIdle(10000));
  }

  // Works like runFileLoaderEx for the downloader: it connects both outcomes, starts, spins, then
  // disconnects, so the lambdas cannot outlive out.
  Outcome download(DriverDownloader& downloader) {
    Outcome out;
    QMetaObject::Connection a =
        QObject::connect(&downloader, &DriverDownloader::downloadSuccess, [&] { out.finished = out.success = true; });
    QMetaObject::Connection b =
        QObject::connect(&downloader, &DriverDownloader::downloadError, [&](int code, const QString& msg) {
          out.finished = true;
          out.code = code;
          out.message = msg;
        });
    // The address and target are set before every start, so the same downloader can be started
    // again.
    downloader.SetDownloadInfo(QString::fromStdString(url("/pkg")), target());
    downloader.StartDownload();
    spinUntil([&] { return out.finished; });
    QObject::disconnect(a);
    QObject::disconnect(b);
    return out;
  }

  // Constructed with the fixture, before SetUp runs.
  lumo::testkit::TempHome home;
};

TEST_F(SwitchedDownloader, LoaderFollowsTheSwitchAtEachStart) {
  // Tells the loaders apart by what they do after a cut: only the resumable
  // one keeps the partial file and continues it with a range.
  struct Case {
    // When resumable is true, the partial file must be kept after a cut and the next run must ask
    // for a range.
    const char* name;
    nlohmann::json switches;
    bool resumable;
  };
  // Going from absent to 1 to 0 shows the switch is read at each start and that 0 returns to the
  // one-fetch loader.
  const Case cases[] = {
      {"absent: one-fetch loader", nlohmann::json::object(), false},
      {"1: resumable loader", {{"download_driver_use_fileloader_EX", 1}}, true},
      {"0: one-fetch loader again", {{"download_driver_use_fileloader_EX", 0}}, false},
  };
  const QByteArray body = payload(600000, 12);
  DriverDownloader downloader;  // one object throughout: the switch is read per start, not once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new switches take effect on the same downloader object before its next start.
    setSwitches(c.switches);
    QFile::remove(target());
    server.serve("/pkg", bodyRoute(body, Fault::TruncatedBody, "\"v1\""));
    const Outcome cut = download(downloader);
    ASSERT_TRUE(cut.finished);
    EXPECT_FALSE(cut.success);
    EXPECT_FALSE(QFileInfo::exists(target()));
    // Only the resumable loader keeps a partial file after the cut.
    EXPECT_EQ(QFileInfo::exists(FileLoaderEx::partialPath(target())), c.resumable);

    server.serve("/pkg", bodyRoute(body, Fault::None, "\"v1\""));
    server.clearRequests();
    const Outcome whole = download(downloader);
    ASSERT_TRUE(whole.success) << whole.message.toStdString();
    EXPECT_EQ(readAll(target()), body);
    EXPECT_EQ(entries(dir.path()), QStringList{"driver_pkg.exe"});
    ASSERT_EQ(server.requests().size(), 1u);
    // The second run makes exactly one request, and it carries a range only when the resumable
    // loader resumed.
    EXPECT_EQ(server.requests().front().headers.count("range"), c.resumable ? 1u : 0u);
  }
}

TEST_F(SwitchedDownloader, TimeOutComesFromTheSwitchInSecondsWithinItsBounds) {
  const struct {
    const char* name;
    bool resumable;
    int code;
  } loaders[] = {{"one-fetch loader", false, kLoadErrorTimeout}, {"resumable loader", true, kExTimeout}};
  // The switch is in seconds and is turned into milliseconds. A missing, zero or negative value
  // gives the default of 1200 s, or 1200000 ms. Values over a day are capped at 86400 s, so 86401
  // gives 86400000 ms. 2147483647 s would come to 2147483647000 ms, past an int, and is also
  // capped to a day.
  const struct {
    const char* name;
    nlohmann::json seconds;  // null: not delivered
    int ms;
  } cases[] = {
      {"1 s", 1, 1000},
      {"not delivered: the default", nullptr, 1200000},
      {"0: the default, not at once", 0, 1200000},
      {"negative: the default, not never", -5, 1200000},
      {"over a day: a day", 86401, 86400000},
      {"milliseconds past an int: a day", 2147483647, 86400000},
  };
  // The route never answers, so only the time-out can end a run.
  server.serve("/pkg", bodyRoute(payload(1000, 13), Fault::Stall));
  for (const auto& loader : loaders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(loader.name) + ", " + c.name);
      nlohmann::json switches = {{"download_driver_use_fileloader_EX", loader.resumable ? 1 : 0}};
      // The timeout switch is left out entirely for the "not delivered" case.
      if (!c.seconds.is_null()) switches["check_download_driver_timeout_second"] = c.seconds;
      setSwitches(switches);
      // Throws away the trace lines captured so far, so only this run's lines are searched below.
      lumo::testkit::TraceCapture::take();
      DriverDownloader downloader;
      // Only the 1 s case runs to its end. 1 × 1000 = 1000 ms, which the message must name. The
      // other time-outs would outlast the wait, so for them only the value passed to the loader is
      // checked.
      if (c.ms == 1000) {
        const Outcome out = download(downloader);
        ASSERT_TRUE(out.finished);  // the default of 1200 s would not end within the wait
        EXPECT_EQ(out.code, loader.code);
        EXPECT_EQ(out.message, "fetch resource error !! timed out after 1000 ms");
        EXPECT_FALSE(QFileInfo::exists(target()));
        continue;
      }
      // Set if the stalled download ends within the settle period, which would mean a 0 or
      // negative value had been used as it stands.
      bool ended = false;
      // The connection goes away with the downloader at the end of this iteration.
      QObject::connect(&downloader, &DriverDownloader::downloadError, [&] { ended = true; });
      downloader.SetDownloadInfo(QString::fromStdString(url("/pkg")), target());
      downloader.StartDownload();
      // 300 ms is long enough for a time-out of zero or less to end the run. None of the expected
      // values can end it that soon.
      settle(300);
      EXPECT_FALSE(ended) << "the stalled download ended at once";
      const std::vector<std::string> lines = lumo::testkit::TraceCapture::takeTexts();
      // The trace must contain a line ending with the value passed to the loader, for example
      // "download timeout ms : 86400000" for the capped cases.
      const std::string handed = "download timeout ms : " + std::to_string(c.ms);
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.size() >= handed.size() && line.compare(line.size() - handed.size(), handed.size(), handed) == 0;
      })) << handed;
    }
  }
}

// --- TLS ---------------------------------------------------------------------

TEST(DriverDownloadTls, HttpsIsTrustedOnlyThroughTheExtraAuthority) {
  // A TLS server signed by a test authority is refused while no extra CA file is named. Once the
  // environment names it, both loaders accept the server, and neither follows a redirect from it
  // to plain http.
  QTemporaryDir certs;
  // Makes an authority, a server certificate and a key in the temporary folder. A non-empty error
  // stops the test.
  const auto files = lumo::testkit::makeTestCertificates(certs.path().toStdString());
  ASSERT_TRUE(files.error.empty()) << files.error;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.startTls(files.serverCertificate, files.serverKey));
  // Confirms the server really serves https before its trust is tested.
  ASSERT_EQ(server.baseUrl().rfind("https://", 0), 0u);
  const QByteArray body = payload(500000, 4);
  server.serve("/pkg", bodyRoute(body, Fault::None, "\"v1\""));
  QTemporaryDir dir;
  const QString target = dir.filePath("pkg.exe");

  ::unsetenv("LUMO_EXTRA_CA_FILE");
  // Run with the variable unset, so the fetch must fail and leave no file.
  const Outcome refused = runFileLoader(server.baseUrl() + "/pkg", target);
  EXPECT_EQ(refused.code, kLoadErrorFetch);
  EXPECT_FALSE(QFileInfo::exists(target));

  ::setenv("LUMO_EXTRA_CA_FILE", files.caCertificate.c_str(), 1);
  // With LUMO_EXTRA_CA_FILE naming the test authority, the same fetch must succeed.
  const Outcome trusted = runFileLoader(server.baseUrl() + "/pkg", target);
  EXPECT_TRUE(trusted.success) << trusted.message.toStdString();
  EXPECT_EQ(readAll(target), body);

  // The resumable loader must be trusted through the same authority.
  FileLoaderEx ex;
  const QString second = dir.filePath("pkg2.exe");
  EXPECT_TRUE(runFileLoaderEx(ex, server.baseUrl() + "/pkg", second).success);
  EXPECT_EQ(readAll(second), body);

  // A package on offer over https is never taken from a plain http address it redirects to.
  LoopbackHttpServer plainServer;
  // A plain http server that the https route redirects to by absolute address.
  ASSERT_TRUE(plainServer.start());
  plainServer.serve("/pkg", bodyRoute(body));
  // /down answers 302 with a Location on the plain server, a move from https to http.
  Route down;
  down.status = 302;
  down.extraHeaders = {{"Location", plainServer.baseUrl() + "/pkg"}};
  server.serve("/down", down);
  const QString third = dir.filePath("pkg3.exe");
  // Both loaders must name the refused https-to-http move in their messages and write nothing
  // under the third name.
  const Outcome plainRefused = runFileLoader(server.baseUrl() + "/down", third);
  EXPECT_TRUE(plainRefused.message.contains("from https to http refused")) << plainRefused.message.toStdString();
  const Outcome exRefused = runFileLoaderEx(ex, server.baseUrl() + "/down", third);
  EXPECT_TRUE(exRefused.message.contains("from https to http refused")) << exRefused.message.toStdString();
  EXPECT_FALSE(QFileInfo::exists(third));
  // The plain server recorded no requests, so the redirect was refused before anything was fetched
  // from it.
  EXPECT_TRUE(plainServer.requests().empty());
  ::unsetenv("LUMO_EXTRA_CA_FILE");
}

}  // namespace
