#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "detectors/IntelApiWrapper.h"
#include "platform/Libraries.h"
#include "platform/VplDispatcher.h"
#include "platform/host/HostPlatform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// The oneVPL wrapper against the testbed's stand-in dispatcher, on small
// machine profiles; and against the real dispatcher of this computer.

namespace {

using nlohmann::json;
using lumo::testkit::TempHome;

std::string standInPath() { return (lumo::testkit::binDir() + "/libvpl_standin.so").toStdString(); }

// One machine whose "libvpl.dll" entry is `entry`. The stand-in reads the
// profile named by LUMO_MACHINE_PROFILE, as it does in the program's children.
class VplMachine {
 public:
  explicit VplMachine(json entry) {
    if (!entry.contains("path") && entry.value("present", true)) entry["path"] = standInPath();
    write(entry);
    qputenv("LUMO_MACHINE_PROFILE", file_.toUtf8());
    auto loaded = platform::loadMachineProfile(file_.toStdString());
    if (!loaded.ok) throw std::runtime_error(loaded.error);
    platform_ = std::make_unique<platform::profile::ProfilePlatform>(std::move(loaded.profile));
  }
  ~VplMachine() { qunsetenv("LUMO_MACHINE_PROFILE"); }

  // Changes what the stand-in answers from now on.
  void write(const json& entry) {
    const json profile = {{"name", "vpl-test"}, {"os", json::object()}, {"libraries", {{"libvpl.dll", entry}}}};
    lumo::testkit::writeFile(file_, QByteArray::fromStdString(profile.dump(2)));
  }

  platform::Platform& platform() { return *platform_; }

 private:
  TempHome home_;
  QString file_ = home_.folder("machine.json");
  std::unique_ptr<platform::Platform> platform_;
};

json adapter(const char* deviceId, int mediaType, int codeName = 0) {
  return {{"device_id", deviceId}, {"media_adapter_type", mediaType}, {"platform_code_name", codeName}};
}

// True when one whole line of `text` matches `pattern`.
bool hasLine(const std::string& text, const QString& pattern) {
  const QRegularExpression line(pattern, QRegularExpression::MultilineOption);
  return line.match(QString::fromStdString(text)).hasMatch();
}

struct InitOutcome {
  bool initialised = false;
  std::string lines;
};

InitOutcome initialise(intel_api::IntelApiWrapper& wrapper) {
  testing::internal::CaptureStderr();
  InitOutcome outcome;
  outcome.initialised = wrapper.Init();
  outcome.lines = testing::internal::GetCapturedStderr();
  return outcome;
}

struct WrapperCase {
  const char* name;
  json entry;
  bool initialised;
  std::map<std::string, int> cardTypes;  // device ID text -> card type
  std::vector<std::string> lines;        // each must appear on the debugger output
};

std::vector<WrapperCase> wrapperCases() {
  const json twoCards = {{"adapters", {adapter("9A49", 0, 40), adapter("56A0", 1, 46)}}};
  json numberFails = twoCards;
  numberFails["query_adapters_number_status"] = -3;
  json adaptersFail = twoCards;
  adaptersFail["query_adapters_status"] = -1;
  json numberMissing = twoCards;
  numberMissing["functions"] = {{"MFXQueryAdaptersNumber", false}};
  json adaptersMissing = twoCards;
  adaptersMissing["functions"] = {{"MFXQueryAdapters", false}};
  const std::string notALibrary = (QStringLiteral(LUMO_TEST_SOURCE_DIR) + "/testbed/vpl/exports.map").toStdString();

  return {
      {"integrated_and_discrete",
       twoCards,
       true,
       {{"56A0", 1}, {"56a0", 1}, {"0x56a0", 1}, {"9A49", 0}, {"9a49", 0}, {"1234", -1}, {"156A0", -1}, {"", -1},
        {"zz", -1}, {"56A0 ", -1}},
       {"num_adapters:2", "mfx adapter deviceId: 39497, codeName: 40, index: 0, type: Integrated",
        "mfx adapter deviceId: 22176, codeName: 46, index: 1, type: Discrete", "duration:", "init success"}},
      {"other_media_types_are_unknown",
       {{"adapters", {adapter("56A0", 2), adapter("56A1", 0xFFFF)}}},
       true,
       {{"56A0", -1}, {"56A1", -1}},
       {"mfx adapter deviceId: 22176, codeName: 0, index: 0, type: Discrete", "init success"}},
      {"first_matching_adapter_wins",
       {{"adapters", {adapter("56A0", 0), adapter("56A0", 1)}}},
       true,
       {{"56A0", 0}},
       {"num_adapters:2"}},
      {"no_adapters", json::object(), false, {{"0", -1}, {"56A0", -1}},
       {"num_adapters:0", "func_MFXQueryAdapters error -9", "queryAdapterInfo"}},
      {"adapters_number_fails", numberFails, false, {{"56A0", -1}, {"9A49", -1}},
       {"func_MFXQueryAdaptersNumber error -3", "queryAdapterInfo"}},
      // The list was already sized when the query failed; its zeroed entries must not answer.
      {"adapters_query_fails", adaptersFail, false, {{"56A0", -1}, {"0", -1}, {"0000", -1}},
       {"num_adapters:2", "func_MFXQueryAdapters error -1", "queryAdapterInfo"}},
      {"library_missing", {{"present", false}}, false, {{"56A0", -1}, {"9A49", -1}, {"0", -1}},
       {"cannot find the dll: libvpl.dll error:126", "loadOneApiDll error"}},
      {"library_missing_with_other_error", {{"present", false}, {"error_code", 193}}, false, {{"56A0", -1}},
       {"cannot find the dll: libvpl.dll error:193", "loadOneApiDll error"}},
      {"library_file_not_loadable", {{"path", notALibrary}}, false, {{"56A0", -1}},
       {"cannot find the dll: libvpl.dll error:193", "loadOneApiDll error"}},
      {"library_file_absent", {{"path", "/nonexistent/libvpl_standin.so"}}, false, {{"56A0", -1}},
       {"cannot find the dll: libvpl.dll error:126", "loadOneApiDll error"}},
      {"adapters_number_function_missing", numberMissing, false, {{"56A0", -1}},
       {"func_MFXQueryAdaptersNumber is nullptr", "loadOneApiDll error"}},
      {"adapters_function_missing", adaptersMissing, false, {{"56A0", -1}},
       {"func_MFXQueryAdapters is nullptr", "loadOneApiDll error"}},
  };
}

class IntelApiWrapperCases : public testing::TestWithParam<WrapperCase> {};

TEST_P(IntelApiWrapperCases, CardTypesAndDebuggerLines) {
  const WrapperCase& c = GetParam();
  VplMachine machine(c.entry);
  intel_api::IntelApiWrapper wrapper(machine.platform());

  const InitOutcome outcome = initialise(wrapper);
  EXPECT_EQ(outcome.initialised, c.initialised) << outcome.lines;
  EXPECT_EQ(wrapper.isInitialized(), c.initialised);
  for (const std::string& line : c.lines) {
    EXPECT_NE(outcome.lines.find(line), std::string::npos) << line << "\n" << outcome.lines;
  }
  if (!c.initialised) {
    EXPECT_EQ(outcome.lines.find("init success"), std::string::npos) << outcome.lines;
  }
  for (const auto& [deviceId, type] : c.cardTypes) {
    EXPECT_EQ(wrapper.getCardType(deviceId), type) << '"' << deviceId << '"';
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, IntelApiWrapperCases, testing::ValuesIn(wrapperCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IntelApiWrapper, LinesCarryLabelModuleAndCallSite) {
  VplMachine machine(json{{"present", false}});
  intel_api::IntelApiWrapper wrapper(machine.platform());
  const std::string lines = initialise(wrapper).lines;
  const char* site = R"(IntelOneApiWrapper \(\S*IntelApiWrapper\.cpp:\d+,intel_api::IntelApiWrapper::Init\))";
  EXPECT_TRUE(hasLine(lines, QString("^ERROR     :  %1 loadOneApiDll error$").arg(site))) << lines;

  VplMachine good(json{{"adapters", {adapter("56A0", 1)}}});
  intel_api::IntelApiWrapper working(good.platform());
  const std::string info = initialise(working).lines;
  EXPECT_TRUE(hasLine(info, QString("^INFO      :  %1 init success$").arg(site))) << info;
}

TEST(IntelApiWrapper, InitRunsOnceAfterSuccessAndAgainAfterFailure) {
  const json good = {{"adapters", {adapter("56A0", 1)}}};
  json failing = good;
  failing["query_adapters_status"] = -1;
  VplMachine machine(failing);
  intel_api::IntelApiWrapper wrapper(machine.platform());
  EXPECT_FALSE(initialise(wrapper).initialised);
  EXPECT_EQ(wrapper.getCardType("56A0"), -1);

  machine.write(good);
  EXPECT_TRUE(initialise(wrapper).initialised);
  EXPECT_EQ(wrapper.getCardType("56A0"), 1);

  // Once initialised the adapter list is kept, whatever the dispatcher would say now.
  machine.write({{"adapters", {adapter("56A0", 0)}}});
  const InitOutcome again = initialise(wrapper);
  EXPECT_TRUE(again.initialised);
  EXPECT_EQ(again.lines, "");
  EXPECT_EQ(wrapper.getCardType("56A0"), 1);
}

namespace vpl = platform::vpl;

LUMO_CALLS_VENDOR_C_API vpl::mfxStatus callNumber(vpl::MFXQueryAdaptersNumberFn number, vpl::mfxU32* count) {
  return number(count);
}
LUMO_CALLS_VENDOR_C_API vpl::mfxStatus callQuery(vpl::MFXQueryAdaptersFn query, vpl::mfxAdaptersInfo* info) {
  return query(nullptr, info);
}

// The stand-in keeps the dispatcher's contract for callers other than the wrapper too.
TEST(VplStandIn, HonoursTheBufferContract) {
  VplMachine machine(json{{"adapters", {adapter("9A49", 0, 40), adapter("56A0", 1, 46)}}});
  platform::LibraryLoad loaded = machine.platform().libraries().loadSystemLibrary("LIBVPL.DLL");
  ASSERT_TRUE(loaded.library) << loaded.detail;
  auto number = loaded.library->function<vpl::MFXQueryAdaptersNumberFn>("MFXQueryAdaptersNumber");
  auto query = loaded.library->function<vpl::MFXQueryAdaptersFn>("MFXQueryAdapters");
  ASSERT_TRUE(number && query);

  EXPECT_EQ(callNumber(number, nullptr), vpl::MFX_ERR_NULL_PTR);
  vpl::mfxU32 count = 0;
  ASSERT_EQ(callNumber(number, &count), vpl::MFX_ERR_NONE);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(callQuery(query, nullptr), vpl::MFX_ERR_NULL_PTR);

  std::vector<vpl::mfxAdapterInfo> adapters(3);
  vpl::mfxAdaptersInfo info{};
  info.Adapters = adapters.data();
  info.NumAlloc = 1;
  EXPECT_EQ(callQuery(query, &info), vpl::MFX_ERR_NOT_ENOUGH_BUFFER);
  info.NumAlloc = 2;
  info.Adapters = nullptr;
  EXPECT_EQ(callQuery(query, &info), vpl::MFX_ERR_NULL_PTR);
  info.Adapters = adapters.data();
  info.NumAlloc = 3;
  ASSERT_EQ(callQuery(query, &info), vpl::MFX_ERR_NONE);
  EXPECT_EQ(info.NumActual, 2u);
  EXPECT_EQ(adapters[1].Platform.DeviceId, 0x56A0);
  EXPECT_EQ(adapters[1].Platform.MediaAdapterType, 1);
  EXPECT_EQ(adapters[1].Platform.CodeName, 46);
  EXPECT_EQ(adapters[1].Number, 1u);
  EXPECT_EQ(adapters[0].Platform.DeviceId, 0x9A49);

  // Without a machine to answer from, every query fails.
  qunsetenv("LUMO_MACHINE_PROFILE");
  testing::internal::CaptureStderr();
  EXPECT_EQ(callNumber(number, &count), vpl::MFX_ERR_UNKNOWN);
  EXPECT_EQ(callQuery(query, &info), vpl::MFX_ERR_UNKNOWN);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("LUMO_MACHINE_PROFILE"), std::string::npos);
}

TEST(LibrariesProfile, RefusesWhatItDoesNotKnow) {
  struct Bad {
    json libraries;
    const char* field;
  };
  const Bad cases[] = {
      {{{"nvapi.dll", json::object()}}, "/libraries/nvapi.dll"},
      {{{"libvpl.dll", {{"adapters", {{{"device_id", "56A00"}}}}}}}, "/libraries/libvpl.dll/adapters/0/device_id"},
      {{{"libvpl.dll", {{"adapters", {{{"device_id", "G6A0"}}}}}}}, "/libraries/libvpl.dll/adapters/0/device_id"},
      {{{"libvpl.dll", {{"adapters", {{{"media_adapter_type", 1}}}}}}}, "/libraries/libvpl.dll/adapters/0/device_id"},
      {{{"libvpl.dll", {{"adapters", {{{"device_id", "56A0"}, {"media_adapter_type", 65536}}}}}}},
       "/libraries/libvpl.dll/adapters/0/media_adapter_type"},
      {{{"libvpl.dll", {{"functions", {{"MFXLoad", false}}}}}}, "/libraries/libvpl.dll/functions/MFXLoad"},
      {{{"libvpl.dll", {{"path", ""}}}}, "/libraries/libvpl.dll/path"},
      {{{"libvpl.dll", {{"query_adapters_status", "-1"}}}}, "/libraries/libvpl.dll/query_adapters_status"},
      {{{"libvpl.dll", {{"adapter", json::array()}}}}, "/libraries/libvpl.dll/adapter"},
  };
  for (const Bad& c : cases) {
    const json profile = {{"name", "x"}, {"os", json::object()}, {"libraries", c.libraries}};
    const auto loaded = platform::parseMachineProfile(profile.dump(), "x.json");
    EXPECT_FALSE(loaded.ok) << c.libraries.dump();
    EXPECT_NE(loaded.error.find(std::string("field ") + c.field + ":"), std::string::npos) << loaded.error;
  }
}

TEST(LibrariesProfile, ExampleMachinesDescribeTheirDispatchers) {
  const auto two = platform::loadMachineProfile(lumo::testkit::machineProfile("two-intel-cards").toStdString());
  ASSERT_TRUE(two.ok) << two.error;
  const auto& adapters = two.profile.libraries.vpl.adapters;
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].deviceId, 0x9A49);
  EXPECT_EQ(adapters[0].mediaAdapterType, 0);
  EXPECT_EQ(adapters[1].deviceId, 0x56A0);
  EXPECT_EQ(adapters[1].mediaAdapterType, 1);

  const auto missing = platform::loadMachineProfile(lumo::testkit::machineProfile("intel-vpl-missing").toStdString());
  ASSERT_TRUE(missing.ok) << missing.error;
  EXPECT_FALSE(missing.profile.libraries.library("libvpl.dll").present);
}

// This computer: Debian's dispatcher (when installed) loads from the system
// folder, but on Linux it has no adapter queries; either way no card type.
TEST(IntelApiWrapperOnHost, RealDispatcherGivesNoCardType) {
  platform::host::HostPlatform host;
  platform::LibraryLoad loaded = host.libraries().loadSystemLibrary("libvpl.dll");
  if (loaded.library) {
    const QString path = QString::fromStdString(loaded.library->path());
    EXPECT_TRUE(path.startsWith("/usr/lib") || path.startsWith("/lib")) << path.toStdString();
    EXPECT_TRUE(QFileInfo(path).fileName() == "libvpl.so.2") << path.toStdString();
  } else {
    EXPECT_EQ(loaded.errorCode, platform::kErrorModNotFound) << loaded.detail;
  }

  intel_api::IntelApiWrapper wrapper(host);
  const InitOutcome outcome = initialise(wrapper);
  EXPECT_EQ(outcome.lines.find("cannot find the dll") == std::string::npos, loaded.library != nullptr) << outcome.lines;
  // No real device has ID FFFF, so no dispatcher anywhere can answer for it.
  EXPECT_EQ(wrapper.getCardType("FFFF"), -1);
  if (!outcome.initialised) {
    EXPECT_EQ(wrapper.getCardType("56A0"), -1);
  }
}

TEST(HostLibraries, RefusesNamesWithoutASystemCounterpart) {
  platform::host::HostPlatform host;
  for (const char* name :
       {"nvapi64.dll", "../libvpl.dll", "/usr/lib/x86_64-linux-gnu/libvpl.so.2", "libvpl.so.2", ""}) {
    const platform::LibraryLoad loaded = host.libraries().loadSystemLibrary(name);
    EXPECT_FALSE(loaded.library) << name;
    EXPECT_EQ(loaded.errorCode, platform::kErrorModNotFound) << name;
  }
}

}  // namespace
