// The demo's driver update: on a copy of an example machine whose driver the
// list offers to replace, serves a driver package (the installer stand-in)
// from a loopback server, starts the real program, presses "Upgrade the
// driver" over the accessibility bus as a person would, waits for the outcome,
// saves a picture of it and prints what the installer stand-in recorded.
//   lumo_demo_driver_install <machine profile> <picture.png>
// Runs on a private X display and session bus (tests/kit/with-xvfb.sh); LUMO_HOME must be set.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/profile/InstallerProfile.h"
#include "tests/kit/AtspiDesktop.h"
#include "tests/kit/DriverOffer.h"
#include "tests/kit/HostAppStarts.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/PackageBuilder.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

using json = nlohmann::json;
using lumo::testkit::AtspiDesktop;
using lumo::testkit::AtspiNode;

namespace {

constexpr int kStepTimeoutMs = 120000;

int fail(const std::string& why) {
  std::fprintf(stderr, "driver install demo: %s\n", why.c_str());
  return 1;
}

std::string switchesFor(const std::string& url, const QString& md5) {
  const json offer = lumo::testkit::nvidiaDriverOffer(url, md5.toStdString());
  json config = {{"checkVideoDriverSwitch265", 1}, {"checkLumoDectorSwitch", 1}, {"checkLumoHwSwitch", 1},
                 {"checkQt6RenderEnvSwitch", 1}, {"checkOpenglVersionSwitch", 1}, {"checkUpdateDriverSwitch", 1},
                 {"update_driver_type_NVIDIA", "tos_download_package"},
                 {"video_driver_download_config", lumo::testkit::downloadConfig(offer)}};
  return json{{"feature_gray_config", config}}.dump();
}

bool waitForLabel(const AtspiNode& frame, const QString& text) {
  return !frame.waitForText("label", text, kStepTimeoutMs).isNull();
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  if (argc != 3) return fail("usage: lumo_demo_driver_install <machine profile> <picture.png>");
  const QString home = qEnvironmentVariable("LUMO_HOME");
  if (home.isEmpty()) return fail("LUMO_HOME is not set");

  // The machine: the example, with an installer that puts the offered driver on its primary card.
  json profile = json::parse(lumo::testkit::readFile(argv[1]).toStdString(), nullptr, false);
  if (!profile.is_object()) return fail(std::string("cannot read ") + argv[1]);
  lumo::testkit::installOfferedDriver(profile);
  const QString machine = home + "/driver-demo-machine.json";
  lumo::testkit::writeFile(machine, QByteArray::fromStdString(profile.dump(2)));

  QTemporaryDir built;
  const lumo::testkit::BuiltPackage package =
      lumo::testkit::PackageBuilder(built.path()).build(lumo::testkit::PackageKind::Exe, "551.61-driver.exe");
  if (package.path.isEmpty()) return fail("cannot build the package");
  lumo::testkit::LoopbackHttpServer server;
  lumo::testkit::Route route;
  route.body = lumo::testkit::readFile(package.path).toStdString();
  server.serve("/nv/551.61-driver.exe", route);
  if (!server.start()) return fail("cannot start the package server");
  lumo::testkit::writeFile(home + "/config/settings_cache.json",
                           QByteArray::fromStdString(switchesFor(server.baseUrl() + "/nv/551.61-driver.exe", package.md5)));

  lumo::testkit::ProgramRun request;
  request.home = home;
  request.profile = machine;
  request.arguments = {"-by_user"};
  request.environment["LUMO_TELEMETRY_URL"] = "http://127.0.0.1:9/events";
  request.environment["LUMO_SETTINGS_URL"] = "http://127.0.0.1:9/settings";
  request.environment["no_proxy"] = "127.0.0.1";
  request = AtspiDesktop::accessible(request);
  lumo::testkit::RunningProgram program(request);
  if (!program.started()) return fail("the program did not start");
  const AtspiNode app = AtspiDesktop::waitForApp(request, 30000);
  if (app.isNull()) return fail("the program never came on the accessibility bus");
  const AtspiNode frame = app.waitFor("frame", {}, 30000);
  const AtspiNode upgrade = frame.waitFor("push button", "Upgrade the driver", kStepTimeoutMs);
  if (upgrade.isNull() || !upgrade.press()) return fail("no driver-update page:\n" + frame.dump().toStdString());
  std::printf("   pressed \"Upgrade the driver\"; the package comes from %s\n", server.baseUrl().c_str());
  if (!waitForLabel(frame, "Driver installed")) return fail("no install outcome:\n" + frame.dump().toStdString());
  std::printf("   the window says \"Driver installed\"\n");

  // The picture tool's own report of what it saved would only repeat the demo's line.
  QProcess shot;
  shot.setStandardOutputFile(QProcess::nullDevice());
  shot.start(QCoreApplication::applicationDirPath() + "/lumo_xshot",
             {argv[2], "--pid", QString::number(program.processId()), "--wait", "10000"});
  shot.waitForFinished(20000);
  for (const lumo::testkit::HostAppStart& start : lumo::testkit::installerStarts(home))
    std::printf("   installer stand-in started: elevated=%s folder=%s\n", start.elevated ? "yes" : "no",
                start.workingDirectory.toStdString().c_str());
  const AtspiNode confirm = frame.waitFor("push button", "Confirm", 10000);
  if (confirm.isNull() || !confirm.press() || !program.waitForExit(20000)) return fail("the window did not close");
  return 0;
}
