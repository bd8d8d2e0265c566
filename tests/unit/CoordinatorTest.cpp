/*
 * Starts CoordinatorChild once per case through ProgramRun, in a temporary home with a machine
 * profile, and reads back the one JSON line it prints. Each test compares members of that answer:
 * the command-line getters, the download pages built from the templates passed in
 * LUMO_TEST_URL_TEMPLATES, the count of aboutQuit signals and the count of render-GPU queries that
 * reached the engine. The download-page test writes settings_cache.json into the home's
 * configuration folder before the child starts, so the child starts with those settings already in
 * place.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <nlohmann/json.hpp>

#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// The coordinator's answers, from a child started with the arguments under test.

namespace {

using lumo::testkit::ProgramRun;
using lumo::testkit::TempHome;
using nlohmann::json;

// Runs the child to its end with the given arguments and returns its answer; the healthy desktop
// is the default profile, and an empty template list gives an empty "pages" array.
json ask(const TempHome& home, const QStringList& arguments, const QString& templates = {},
         const QString& profile = lumo::testkit::machineProfile("healthy-desktop")) {
  ProgramRun run;
  run.program = LUMO_COORDINATOR_CHILD;
  run.arguments = arguments;
  run.home = home.path();
  run.profile = profile;
  run.environment["LUMO_TEST_URL_TEMPLATES"] = templates;
  const auto result = run.run();
  // The child ends with _Exit(0) after printing, so any other code means it failed before
  // answering.
  EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
  // Parsed without exceptions: output that is not one JSON document gives a discarded value
  // instead of throwing.
  return json::parse(result.standardOutput.toStdString(), nullptr, false);
}

// The flags are expected to match only in their exact spelling ("-BY_USER" sets nothing). A
// driver-vendor argument is expected only on a two-argument command line: with a third argument,
// "-upgrade_display_drive" is still seen but its argument comes back empty. The "x" case expects
// the check argument to be the second argument even when the first is not the switch.
TEST(CoordinatorTest, CommandLineQuestionsAreExactAndCaseSensitive) {
  TempHome home;
  const struct {
    QStringList arguments;
    bool byUser, qtRender, upgrade, reset;
    std::string checkArg, upgradeArg;
  } cases[] = {
      {{"-by_user"}, true, false, false, false, "", ""},
      {{"-BY_USER"}, false, false, false, false, "", ""},
      {{"-detect_qt_render", "-by_user"}, true, true, false, false, "", ""},
      {{"-upgrade_display_drive", "NVIDIA"}, false, false, true, false, "", "NVIDIA"},
      {{"-upgrade_display_drive", "NVIDIA", "extra"}, false, false, true, false, "", ""},
      {{"-check_display_drive", "amd"}, false, false, false, false, "amd", ""},
      {{"x", "-check_display_drive"}, false, false, false, false, "-check_display_drive", ""},
      {{"-reset_graphics_device"}, false, false, false, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const json answer = ask(home, c.arguments);
    EXPECT_EQ(answer["by_user"], c.byUser);
    EXPECT_EQ(answer["detect_qt_render"], c.qtRender);
    EXPECT_EQ(answer["upgrade_display_drive"], c.upgrade);
    EXPECT_EQ(answer["reset_graphics_device"], c.reset);
    EXPECT_EQ(answer["check_display_drive_arg"], c.checkArg);
    EXPECT_EQ(answer["upgrade_display_drive_arg"], c.upgradeArg);
    // The child calls requestQuit twice, so a count of 1 means the second call emitted nothing.
    EXPECT_EQ(answer["about_quit"], 1) << "a second quit request raises nothing";
  }
}

TEST(CoordinatorTest, TheDownloadPageFillsTheTemplateOnlyWithBothValues) {
  const struct {
    const char* name;
    const char* settings;
    std::vector<std::string> pages;
  } cases[] = {
      {"host and area for the region",
       R"({"region": "us", "feature_gray_config": {"driver_url_host_area_config":
           {"US": {"NVIDIA": {"host": "www.vendor.invalid", "area": "en-us"}}}}})",
       {"https://default.invalid/drivers", "https://www.vendor.invalid/en-us/drivers/en-us?h=www.vendor.invalid"}},
      {"host only",
       R"({"region": "us", "feature_gray_config": {"driver_url_host_area_config":
           {"us": {"nvidia": {"host": "www.vendor.invalid"}}}}})",
       {"https://default.invalid/drivers", "https://default.invalid/drivers"}},
      {"no region reported",
       R"({"feature_gray_config": {"driver_url_host_area_config": {"us": {"nvidia": {"host": "h", "area": "a"}}}}})",
       {"https://default.invalid/drivers", "https://default.invalid/drivers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    QDir().mkpath(home.configDir());
    lumo::testkit::writeFile(home.configDir() + "/settings_cache.json", QByteArray(c.settings));
    const json answer = ask(home, {"-by_user"}, "-\nhttps://%host%/%area%/drivers/%area%?h=%host%\n");
    EXPECT_EQ(answer["pages"], json(c.pages));
  }
}

// The child asks from four threads at once, then once more on the main thread: five asks in all.
// The child counts the asks that reach the engine by its trace line and flushes the trace before
// reading the counter.
TEST(CoordinatorTest, TheEngineIsAskedForItsRenderGpuOncePerProcess) {
  TempHome home;
  const json healthy = ask(home, {"-by_user"});
  EXPECT_EQ(healthy["engine_queries"], 1);
  EXPECT_EQ(healthy["render_gpu_known"], true);
  // Vendor and device are expected in lower case, joined by the child with ":".
  EXPECT_EQ(healthy["render_gpu"], "10de:2504");
  // Each thread writes its vendor into its own slot, so all four must have seen the same answer.
  EXPECT_EQ(healthy["render_gpu_threads"], json({"10de", "10de", "10de", "10de"}));

  // Without the engine every ask tries again and the answer stays empty.
  const QString profile = home.path() + "/no-engine.json";
  json machine = json::parse(lumo::testkit::readFile(lumo::testkit::machineProfile("healthy-desktop")).toStdString());
  // Assigning "libraries" replaces the profile's whole libraries object, leaving only this
  // library, marked absent.
  machine["libraries"] = {{"ravudurizedez.dll", {{"present", false}}}};
  lumo::testkit::writeFile(profile, QByteArray::fromStdString(machine.dump()));
  const json missing = ask(home, {"-by_user"}, {}, profile);
  EXPECT_EQ(missing["render_gpu_known"], false);
  EXPECT_EQ(missing["render_gpu"], ":");
  // Five asks with no engine give five queries, where the healthy run gives one, and vendor and
  // device stay empty, hence ":".
  EXPECT_EQ(missing["engine_queries"], 5);
}

}  // namespace
