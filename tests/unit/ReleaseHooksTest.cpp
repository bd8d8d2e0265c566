/*
 * Checks, against loopback servers, that release builds refuse an extra trust authority and plain
 * http. Each test starts a server and requests one body from it, through the plain loader, the
 * resumable loader, and in the second test also the settings network call. Each loader's outcome
 * is collected through its signals into an Outcome, with spinUntil running the event loop until
 * the outcome arrives. Every test then checks that the server saw no request at all.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "drivercheck/FileLoader.h"
#include "drivercheck/FileLoaderEx.h"
#include "settings/QtSettingsNetwork.h"
#include "system_wrappers/BuildHooks.h"
#include "tests/kit/LoopbackHttpServer.h"

// Linked with the release answers of the build hooks, as the release program
// is: the loaders and the settings request trust no extra authority, even one
// LUMO_EXTRA_CA_FILE names, and take no plain http, not even to this computer.

namespace {

using lumo::testkit::LoopbackHttpServer;
using lumo::testkit::Route;

// One loader's result: whether a finish or error signal came, and the error code and message when
// it was an error.
struct Outcome {
  bool finished = false;
  int code = 0;
  QString message;
};

// Runs a nested event loop, polling the condition every 5 ms, so that signals queued for the
// loaders can arrive.
void spinUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);  // a bound for an outcome that should come
  // If the condition already holds, the loop is never entered, so the poll cannot miss a quit that
  // happened before exec.
  if (!done()) loop.exec();
}

// Runs the plain loader on one URL and target path and waits for its finish or error signal.
Outcome fetch(const std::string& url, const QString& path) {
  FileLoader loader;
  Outcome out;
  QObject::connect(&loader, &FileLoader::loadFinish, [&] { out.finished = true; });
  QObject::connect(&loader, &FileLoader::loadErrorWithErrorInfo, [&](int code, const QString& message) {
    out.finished = true;
    out.code = code;
    out.message = message;
  });
  loader.setUrl(QString::fromStdString(url));
  loader.setFilePath(path);
  // The 10000 passed here is the loader's own timeout, below the 20-second bound in spinUntil.
  loader.start({}, 10000);
  spinUntil([&] { return out.finished; });
  return out;
}

// The resumable loader's outcome; its code is StartDownload's when that refused.
Outcome fetchResumable(const std::string& url, const QString& path) {
  FileLoaderEx loader;
  Outcome out;
  QObject::connect(&loader, &FileLoaderEx::downloadSuccess, [&] { out.finished = true; });
  QObject::connect(&loader, &FileLoaderEx::downloadError, [&](int code, const QString& message) {
    out.finished = true;
    out.code = code;
    out.message = message;
  });
  loader.Init();
  loader.SetResourceUrl(QString::fromStdString(url));
  loader.SetFilePath(path);
  loader.SetTimeoutMs(10000);
  const int started = loader.StartDownload();
  // A refused start emits no signal, so its code is returned at once instead of waiting.
  if (started != kExOk) return {true, started, {}};
  spinUntil([&] { return out.finished; });
  return out;
}

// A route serving a 100000-byte body, enough for a download to be seen if one went through.
Route body() {
  Route route;
  route.body = std::string(100000, 'p');
  return route;
}

// The server's certificate is signed by a test authority that LUMO_EXTRA_CA_FILE names, yet the
// release hooks ignore that variable.
TEST(ReleaseHooks, TheTestAuthorityIsNotTrustedEvenWhenNamed) {
  QTemporaryDir dir;
  const auto files = lumo::testkit::makeTestCertificates(dir.path().toStdString());
  ASSERT_TRUE(files.error.empty()) << files.error;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.startTls(files.serverCertificate, files.serverKey));
  server.serve("/pkg", body());
  ::setenv("LUMO_EXTRA_CA_FILE", files.caCertificate.c_str(), 1);
  // An empty result shows the release hooks are linked; with test hooks the named file would come
  // back.
  EXPECT_TRUE(build_hooks::extraAuthorityFile().isEmpty()) << "the test hooks are linked";

  const Outcome plain = fetch(server.baseUrl() + "/pkg", dir.filePath("a.exe"));
  EXPECT_TRUE(plain.finished);
  EXPECT_EQ(plain.code, kLoadErrorFetch) << plain.message.toStdString();
  const Outcome resumable = fetchResumable(server.baseUrl() + "/pkg", dir.filePath("b.exe"));
  EXPECT_TRUE(resumable.finished);
  EXPECT_EQ(resumable.code, kExNetworkError) << resumable.message.toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("a.exe")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("b.exe")));
  // Both loaders fail during the TLS handshake, so the server records no HTTP request and no
  // target file is created.
  EXPECT_TRUE(server.requests().empty()) << "no request crosses an untrusted connection";
  ::unsetenv("LUMO_EXTRA_CA_FILE");
}

// The server speaks plain http on loopback, which the release hooks refuse for every client.
TEST(ReleaseHooks, PlainHttpToThisComputerIsRefused) {
  EXPECT_FALSE(build_hooks::plainHttpToLoopback());
  QTemporaryDir dir;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  server.serve("/pkg", body());

  const Outcome plain = fetch(server.baseUrl() + "/pkg", dir.filePath("a.exe"));
  EXPECT_EQ(plain.code, kLoadErrorFetch);
  EXPECT_EQ(plain.message.toStdString(), "fetch resource error !! address refused, plain http: " + server.baseUrl() + "/pkg");
  // The resumable loader refuses the address in StartDownload itself, so fetchResumable returns
  // its code without waiting.
  EXPECT_EQ(fetchResumable(server.baseUrl() + "/pkg", dir.filePath("b.exe")).code, kExBadParam);
  settings::QtSettingsNetwork network;
  // The settings request is refused before sending, which leaves the server's request list empty,
  // as checked next.
  EXPECT_EQ(network.perform("GET", server.baseUrl() + "/pkg", {}, "").errorCode, settings::kTransportBadRequest);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
