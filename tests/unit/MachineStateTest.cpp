#include <gtest/gtest.h>

#include <QDir>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile/MachineState.h"
#include "tests/kit/TempHome.h"

// The state file profile machines keep between processes.

namespace {

using lumo::testkit::TempHome;
using nlohmann::json;
using platform::MachineState;

json readSection(const MachineState& state, const std::string& section) {
  json value;
  std::string error;
  EXPECT_TRUE(state.read(section, value, error)) << error;
  return value;
}

TEST(MachineState, SectionsAreReadAndReplacedOneAtATime) {
  TempHome home;
  const std::string file = home.folder("testbed/deep/m.state.json").toStdString();
  MachineState state(file);
  EXPECT_EQ(readSection(state, "nvapi"), json::object()) << "no file yet";

  std::string error;
  ASSERT_TRUE(state.update("nvapi", [](json& s) { s["settings"] = {{"0x1074C972", 0}}; }, error)) << error;
  ASSERT_TRUE(state.update("devices", [](json& s) { s["disabled"] = {"PCI\\VEN_10DE"}; }, error)) << error;
  ASSERT_TRUE(state.update("nvapi", [](json& s) {
    EXPECT_EQ(s["settings"]["0x1074C972"], 0) << "handed the current section";
    s["settings"]["0x1194F158"] = 1;
  }, error)) << error;

  // A second object on the same file, as another process would have.
  const MachineState other(file);
  EXPECT_EQ(readSection(other, "nvapi"), (json{{"settings", {{"0x1074C972", 0}, {"0x1194F158", 1}}}}));
  EXPECT_EQ(readSection(other, "devices"), (json{{"disabled", {"PCI\\VEN_10DE"}}}));
  EXPECT_EQ(readSection(other, "drivers"), json::object());
  // Nothing but the file and its lock is left in the folder.
  EXPECT_EQ(QDir(home.folder("testbed/deep")).entryList(QDir::Files),
            (QStringList{"m.state.json", "m.state.json.lock"}));
}

TEST(MachineState, AFileThatIsNotAnObjectIsNeverOverwritten) {
  TempHome home;
  const QString file = home.folder("m.state.json");
  // Cut short, not an object, empty, and a section that is not an object.
  for (const QByteArray& text : {QByteArray("{\"nvapi\": "), QByteArray("[1, 2]"), QByteArray(""),
                                 QByteArray("{\"nvapi\": [5]}")}) {
    lumo::testkit::writeFile(file, text);
    MachineState state(file.toStdString());
    json value;
    std::string error;
    EXPECT_FALSE(state.read("nvapi", value, error)) << text.toStdString();
    EXPECT_NE(error.find("m.state.json"), std::string::npos) << error;
    bool changed = false;
    EXPECT_FALSE(state.update("nvapi", [&](json&) { changed = true; }, error)) << text.toStdString();
    EXPECT_FALSE(changed);
    EXPECT_EQ(lumo::testkit::readFile(file), text);
  }
}

// Each writer opens the file on its own, as separate processes do: no update is lost.
TEST(MachineState, ConcurrentUpdatesAllTakeEffect) {
  TempHome home;
  const std::string file = home.folder("testbed/m.state.json").toStdString();
  constexpr int kWriters = 4;
  constexpr int kUpdates = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      MachineState state(file);
      for (int i = 0; i < kUpdates; ++i) {
        std::string error;
        const bool ok = state.update("counter", [&](json& s) {
          s["count"] = s.value("count", 0) + 1;
          json& mine = s["by"][std::to_string(w)];
          mine = mine.is_null() ? 1 : mine.get<int>() + 1;
        }, error);
        EXPECT_TRUE(ok) << error;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  const json counter = readSection(MachineState(file), "counter");
  EXPECT_EQ(counter.value("count", 0), kWriters * kUpdates);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(counter["by"].value(std::to_string(w), 0), kUpdates);
}

}  // namespace
