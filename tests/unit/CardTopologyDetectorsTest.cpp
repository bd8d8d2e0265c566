/*
 * Builds each card detector over a FakeDetectorContext, fills its card list and canned child or
 * daemon answers, runs one entry point (doCheck, checkInternal or applyDefault), then compares
 * what the fake recorded with the detector's result, settings and record JSON. The fake records
 * probes started, settings written, daemon commands and events. Table-driven tests build a fresh
 * context for each case, so recordings from one case never reach the next. setCards and probesText
 * are the shared helpers that every test uses to set up its input and read back its probes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "detectors/DetectorBase.h"
#include "detectors/IntelDiscreteCardDetector.h"
#include "detectors/NvidiaGSyncDetector.h"
#include "detectors/UnknowGraphicsCardDetector.h"
#include "detectors/UseDescreteGraphicsCardDetector.h"
#include "tests/kit/TraceCapture.h"
#include "tests/unit/FakeDetectorContext.h"
#include "tests/unit/TestCards.h"

// Which cards the machine has and which one the host runs on: the Intel card
// kinds asked in child processes, the unknown-vendor and discrete-card checks,
// and the G-Sync question to the daemon. Against a fake context that records
// every child, write and event.

namespace {

using nlohmann::json;
using Answer = FakeDetectorContext::DaemonAnswer;

// Kept only for the side effect of its initializer at static-initialization time; the pointer is
// never read, hence [[maybe_unused]].
[[maybe_unused]] testing::Environment* const g_traceEnvironment =
    lumo::testkit::captureTrace("CardTopologyDetectorsTest");

// Two Intel cards with device IDs 9A49 and 56A0; the tests expect their setting keys as
// vendor_device in lower case, e.g. 8086_9a49.
const GraphicsCardRecord kIrisXe = card(CardVendorType::Intel, "8086", "9A49", "Intel(R) Iris(R) Xe Graphics",
                                        "31.0.101.4672", "2023/8/7");
const GraphicsCardRecord kArc = card(CardVendorType::Intel, "8086", "56A0", "Intel(R) Arc(TM) A770 Graphics",
                                     "31.0.101.4672", "2023/8/7");
const GraphicsCardRecord kRtx = cardOf(CardVendorType::NVIDIA);
// An Unknown-vendor card, used as the primary card to make the unknown-vendor check fail.
const GraphicsCardRecord kUnknown = card(CardVendorType::Unknown, "1A03", "2000", "ASPEED Graphics Family");

// primary counts from 1: the unknown-vendor table expects {kUnknown, kRtx} with primary 1 to fail
// and {kRtx, kUnknown} to pass, so 1 names the first element.
void setCards(FakeDetectorContext& context, std::vector<GraphicsCardRecord> cards, std::uint32_t primary) {
  context.cards.cards = std::move(cards);
  context.cards.primaryPosition = primary;
}

// Joins the recorded probes in run order with ", ", e.g. two probes give "a, b"; no probes give
// "".
std::string probesText(FakeDetectorContext& context) {
  std::string text;
  for (const std::string& p : context.probesRun) text += (text.empty() ? "" : ", ") + p;
  return text;
}

// --- Intel card kinds ------------------------------------------------------------

TEST(IntelDiscreteCardDetector, OneChildPerIntelCardAndAKeyEach) {
  // First member is the run status (0 answered, -1 not started, -2 timed out), second the answered
  // value (0 integrated, 1 discrete, -1 unknown), as the case names below use them.
  const Answer kIntegrated{0, 0};
  const Answer kDiscrete{0, 1};
  const Answer kUnknownType{0, -1};
  const Answer kNotStarted{-1, 0};
  const Answer kTimedOut{-2, 0};
  // Probes follow the card list order, skipping the NVIDIA card that sits between the two Intel
  // cards.
  const std::string kProbes = "-check_intel_discrete_card 9A49, -check_intel_discrete_card 56A0";
  // Each key is first written empty and then, only on a usable answer, written again with its
  // kind, so writes come in pairs or singles.
  const struct {
    const char* name;
    Answer first, second;
    std::string writes;
    json result;
  } cases[] = {
      {"integrated and discrete", kIntegrated, kDiscrete,
       "globalSetting//8086_9a49= globalSetting//8086_9a49=integrated "
       "globalSetting//8086_56a0= globalSetting//8086_56a0=discrete",
       {{"8086_9a49", "integrated"}, {"8086_56a0", "discrete"}}},
      {"library cannot tell", kUnknownType, kDiscrete,
       "globalSetting//8086_9a49= globalSetting//8086_9a49= "
       "globalSetting//8086_56a0= globalSetting//8086_56a0=discrete",
       {{"8086_9a49", ""}, {"8086_56a0", "discrete"}}},
      // A child that never started or had to be killed leaves the cleared key.
      {"not started and hung", kNotStarted, kTimedOut, "globalSetting//8086_9a49= globalSetting//8086_56a0=",
       json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDetectorContext context;
    setCards(context, {kIrisXe, kRtx, kArc}, 1);
    context.childAnswers["-check_intel_discrete_card 9A49"] = c.first;
    context.childAnswers["-check_intel_discrete_card 56A0"] = c.second;
    IntelDiscreteCardDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
    // doCheck reports success in every case, even when both children fail.
    EXPECT_EQ(detector.doCheck(false), 1);
    EXPECT_EQ(probesText(context), kProbes) << "no probe for the NVIDIA card";
    EXPECT_EQ(writesText(context), c.writes);
    EXPECT_EQ(detector.resultJson(), c.result);
  }
}

// With the switch off a full check still probes and writes; in simulate mode the probe runs but
// nothing is written.
TEST(IntelDiscreteCardDetector, GathersWhenSwitchedOffAndWritesNothingWhenSimulated) {
  const struct {
    const char* name;
    bool switchOn;
    int mode;
    std::string writes;
  } cases[] = {
      {"switch off, full check", false, DetectorBase::kModeFull,
       "globalSetting//8086_56a0= globalSetting//8086_56a0=discrete"},
      {"simulated", true, DetectorBase::kModeSimulate, ""},
      {"switch off, simulated", false, DetectorBase::kModeSimulate, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDetectorContext context;
    setCards(context, {kArc}, 1);
    context.switches[DetectorContext::Switch::IntelDiscreteCard] = c.switchOn;
    context.childAnswers["-check_intel_discrete_card 56A0"] = {0, 1};
    IntelDiscreteCardDetector detector(nullptr, nullptr, c.mode, context);
    // Full mode goes through checkInternal; simulated cases call doCheck(true) when the switch is
    // on and applyDefault(true) when it is off.
    if (c.mode == DetectorBase::kModeFull) {
      EXPECT_EQ(detector.checkInternal(), 1);
    } else {
      // The simulated comparison itself needs a stored record; only the check's own work matters here.
      EXPECT_EQ(c.switchOn ? detector.doCheck(true) : detector.applyDefault(true), 1);
    }
    // In all three cases exactly one child runs, for the single Intel card.
    EXPECT_EQ(probesText(context), "-check_intel_discrete_card 56A0");
    EXPECT_EQ(writesText(context), c.writes);
    EXPECT_EQ(detector.resultJson(), (json{{"8086_56a0", "discrete"}}));
  }
}

TEST(IntelDiscreteCardDetector, NoIntelCardNoChildAndTheRecordListsOnlyIntelCards) {
  FakeDetectorContext context;
  // A device ID that is not hexadecimal text reaches neither a child nor the host's settings.
  setCards(context, {kRtx, card(CardVendorType::Intel, "8086", "56A0/x")}, 1);
  // The NVIDIA card and the malformed Intel card together produce no probe and no write, yet the
  // check still succeeds.
  IntelDiscreteCardDetector none(nullptr, nullptr, DetectorBase::kModeFull, context);
  EXPECT_EQ(none.doCheck(false), 1);
  EXPECT_TRUE(context.probesRun.empty());
  EXPECT_TRUE(context.writes.empty());

  // A disabled card still appears in the record, with enable set to false.
  GraphicsCardRecord disabled = kArc;
  disabled.isDisabled = true;
  setCards(context, {kRtx, disabled}, 1);
  IntelDiscreteCardDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
  // The switch is set after the detector is built and settingsJson still shows 0, so the setting
  // is read when the JSON is built.
  context.switches[DetectorContext::Switch::IntelDiscreteCard] = false;
  // Only the Intel card is listed, not kRtx; os_version is the fake context's value.
  EXPECT_EQ(detector.sysEnvJson(),
            (json{{"graphics_card",
                   {{{"vendor_id", "8086"}, {"device_id", "56A0"}, {"driver_version", "31.0.101.4672"},
                     {"enable", false}}}},
                  {"os_version", "Windows 10.0.19045"}}));
  EXPECT_EQ(detector.settingsJson(), (json{{"checkIntelDiscreteCardSwitch", 0}}));
}

// --- unknown vendor and discrete card ----------------------------------------------

TEST(UnknowGraphicsCardDetector, FailsOnlyOnAnUnknownPrimaryOrWhenForced) {
  // result is checkInternal's return (0 fails), value is the useUnknownCard flag.
  const struct {
    const char* name;
    std::vector<GraphicsCardRecord> cards;
    std::uint32_t primary;
    bool forced;
    int result, value;
  } cases[] = {
      {"unknown primary", {kUnknown, kRtx}, 1, false, 0, 1},
      {"known primary", {kRtx, kUnknown}, 1, false, 1, 0},
      {"forced failure", {kRtx}, 1, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDetectorContext context;
    setCards(context, c.cards, c.primary);
    // A forced failure named after the detector makes the check fail while useUnknownCard stays 0.
    if (c.forced) context.forcedFailures.insert("UnknowGraphicsCard");
    UnknowGraphicsCardDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
    EXPECT_EQ(detector.checkInternal(), c.result);
    EXPECT_EQ(detector.resultJson(), (json{{"useUnknownCard", c.value}}));
    EXPECT_TRUE(context.writes.empty());
    // This detector's card record carries no driver_version field.
    EXPECT_FALSE(detector.sysEnvJson()["graphics_card"].dump().find("driver_version") != std::string::npos);
  }
}

TEST(UseDescreteGraphicsCardDetector, TheChainNeverChecksButTheRecordHoldsTheNotebookTest) {
  for (const bool notebook : {false, true}) {
    SCOPED_TRACE(notebook ? "notebook" : "desktop");
    FakeDetectorContext context;
    setCards(context, {kIrisXe, kRtx}, 1);
    context.notebook = notebook;
    context.discreteInUse = false;
    context.switches[DetectorContext::Switch::LinkCable] = false;
    UseDescreteGraphicsCardDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
    // checkInternal returns 0 and leaves value at 0, while the record still reports the notebook
    // test and the link-cable switch.
    EXPECT_EQ(detector.checkInternal(), 0);
    EXPECT_EQ(detector.value(), 0) << "the check itself never ran";
    const json record = detector.getInfoJson();
    EXPECT_EQ(record["settings"], (json{{"is_noteBook", notebook ? 1 : 0}, {"checkLinkCableSwitch", 0}}));
    EXPECT_EQ(record["result"], (json{{"useDiscreteCard", 0}}));
  }
  // Asked directly, it answers from the card list, or the forced-failure switch.
  FakeDetectorContext context;
  // With the fake's default card list and nothing forced, doCheck succeeds and sets value to 1.
  UseDescreteGraphicsCardDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
  EXPECT_EQ(detector.doCheck(false), 1);
  EXPECT_EQ(detector.value(), 1);
  // Inserted after construction, the forced failure still takes effect on the next doCheck.
  context.forcedFailures.insert("UseDescreteGraphicsCard");
  EXPECT_EQ(detector.doCheck(false), 0);
  EXPECT_EQ(detector.value(), 0);
}

// --- G-Sync ------------------------------------------------------------------------

TEST(NvidiaGSyncDetector, ReportsTheDaemonsAnswerAndNeverFails) {
  // gsync is the daemon's value, or -1 when the daemon was missing or hung; success drops to 0
  // then, but checkInternal still returns 1.
  const struct {
    const char* name;
    Answer answer;
    int gsync;
    int success;
  } cases[] = {
      {"off", {0, 0}, 0, 1},
      {"on", {0, 2}, 2, 1},
      {"daemon missing", {-1, 0}, -1, 0},
      {"daemon hangs", {-2, 0}, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDetectorContext context;
    // An NVIDIA card with curDriverIndex 0, placed before kRtx, so the event must name it and
    // report an empty driver version.
    GraphicsCardRecord noDriver = card(CardVendorType::NVIDIA, "10DE", "25A2");
    noDriver.curDriverIndex = 0;
    setCards(context, {kIrisXe, noDriver, kRtx}, 1);
    // The fake answers only this exact command string, which is also what commandsText must show.
    context.daemonAnswers["nvidiaGeting GYSNC_APPLICATIONMODE"] = c.answer;
    NvidiaGSyncDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
    EXPECT_EQ(detector.checkInternal(), 1);
    EXPECT_EQ(commandsText(context), "nvidiaGeting GYSNC_APPLICATIONMODE");
    EXPECT_EQ(detector.resultJson(), (json{{"gsync_switch", c.gsync}}));
    EXPECT_TRUE(context.writes.empty());
    const auto events = context.eventsNamed("nvidia_gsync_check_result");
    ASSERT_EQ(events.size(), 1u);
    const auto& params = events[0]->params();
    EXPECT_EQ(params.at("success").get<int>(), c.success);
    EXPECT_EQ(params.at("result").get<int>(), c.gsync);
    // The first NVIDIA card, even without a current driver.
    EXPECT_EQ(params.at("driver_device_id").get<std::string>(), "25A2");
    EXPECT_EQ(params.at("driver_version").get<std::string>(), "");
  }
}

// Without any NVIDIA card no command is sent and no event is raised, and gsync_switch is 0 rather
// than -1.
TEST(NvidiaGSyncDetector, NoNvidiaCardNoCommand) {
  FakeDetectorContext context;
  setCards(context, {kIrisXe, kArc}, 1);
  NvidiaGSyncDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
  EXPECT_EQ(detector.checkInternal(), 1);
  EXPECT_TRUE(context.daemonCommands.empty());
  EXPECT_TRUE(context.events.empty());
  EXPECT_EQ(detector.resultJson(), (json{{"gsync_switch", 0}}));
}

}  // namespace
