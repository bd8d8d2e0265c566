/*
 * Finds out which hardware decoders and encoders work by running named daemon probes. It folds
 * each exit code into a decoder and an encoder skip word, writes both words to the engine
 * configuration unless the check is simulated, and reports them together with every probe's
 * answer. A real check first has the context back up the engine configuration. When the revert
 * switch is on, the check instead restores that configuration and reports the words it now holds.
 * Which vendor probes run depends on the vendors among the cards, and the OS version decides
 * whether the DXVA probes run. applyDefault clears both words.
 */
#include "detectors/LumoHwDetector.h"

#include <memory>

#include "detectors/ConfigFiles.h"
#include "detectors/DetectorContext.h"
#include "deviceinfo/UpdateDriver.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/CheckResultEvents.h"
#include "telemetry/GpuDescription.h"

namespace {

// Decoder word bits: set = that decoder path is not usable.
constexpr int kDecoderDx9 = 1;
constexpr int kDecoderDx11 = 2;
constexpr int kDecoderQsv = 4;
constexpr int kDecoderCuvid = 8;
// Encoder word bits: set = that encoder is not usable.
constexpr int kEncoderQsv = 1;
constexpr int kEncoderNv = 2;
constexpr int kEncoderAmf = 4;

// Only an exit code of 1 counts as working. Any other code, like -1, marks that path as unusable.
constexpr int kNotRun = -1;
constexpr int kWorks = 1;

// The enumerator's own value is used as the mask bit.
constexpr int vendorBit(CardVendorType type) { return static_cast<int>(type); }

// What each daemon probe answered: its exit code, or -1 when it did not run
// or did not finish by itself.
struct ProbeResults {
  // Every field starts at kNotRun, so a probe skipped because of the vendor or the OS shows as -1
  // in the report.
  int dx9_0 = kNotRun;
  int dx9_1 = kNotRun;
  int dx11_0 = kNotRun;
  int dx11_1 = kNotRun;
  int cuvid = kNotRun;
  int qsv = kNotRun;
  int nvEnc = kNotRun;
  int qsvEnc = kNotRun;
  int amfEnc = kNotRun;
};

EventGpuDescription describe(const GraphicsCardRecord& card) {
  GraphicsDeviceInfo info;
  UpdateDriver::fillDeviceInfo(card, info);
  return gpuDescription(info);
}

int runProbe(DetectorContext& context, const wchar_t* command) {
  int exitCode = -1;
  const int status = context.runDaemonCommand(command, exitCode);
  // A nonzero status from runDaemonCommand yields -1 whatever exitCode holds; status 0 yields the
  // daemon's exit code.
  return status == 0 ? exitCode : kNotRun;
}

// The first two display cards describe the machine in the report.
void report(DetectorContext& context, EnvLumoDecodeEncodeCheckResult::Fields& fields) {
  // With no cards neither driver field is set, and with one card only driver1 is.
  const std::shared_ptr<const GraphicsCardList> list = context.cardList();
  if (list->cards.size() > 0) fields.driver1 = describe(list->cards[0]);
  if (list->cards.size() > 1) fields.driver2 = describe(list->cards[1]);
  auto event = std::make_shared<EnvLumoDecodeEncodeCheckResult>();
  event->fill(fields);
  context.report(std::move(event));
}

}  // namespace

LumoHwDetector::LumoHwDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::LumoHwCheck, mode, false, context) {}

bool LumoHwDetector::needCheck() { return context().switchOn(DetectorContext::Switch::CheckLumoDeviceEx); }

int LumoHwDetector::doCheck(bool simulate) {
  LUMO_INFO("enter");
  // The revert path runs no probe and leaves decoderFlags_ and encoderFlags_ as they were, so
  // resultJson keeps the earlier words.
  if (context().switchOn(DetectorContext::Switch::RevertLumoHwDetectResult)) {
    // A simulated check never touches the engine's configuration; it reports what is there.
    if (!simulate) context().revertEngineConfig();
    EnvLumoDecodeEncodeCheckResult::Fields fields;
    fields.mode = "revert";
    // Reads the words now in the configuration, which after a real revert come from the restored
    // backup.
    fields.skipCheckFlag = context().readConfig(config_files::kSkipCheckFlag);
    fields.skipCheckEncoderFlag = context().readConfig(config_files::kSkipCheckEncoderFlag);
    report(context(), fields);
    return 1;
  }

  if (!simulate) context().backupEngineConfig();
  int vendors = 0;
  // Held for the loop: a temporary snapshot would be gone before its first card.
  const std::shared_ptr<const GraphicsCardList> list = context().cardList();
  // Each NVIDIA, AMD or Intel card sets its vendor's bit, and a second card of the same vendor
  // changes nothing.
  for (const GraphicsCardRecord& card : list->cards) {
    if (card.vendorType == CardVendorType::NVIDIA || card.vendorType == CardVendorType::AMD ||
        card.vendorType == CardVendorType::Intel)
      vendors |= vendorBit(card.vendorType);
  }
  const bool nvidia = vendors & vendorBit(CardVendorType::NVIDIA);
  const bool amd = vendors & vendorBit(CardVendorType::AMD);
  const bool intel = vendors & vendorBit(CardVendorType::Intel);

  ProbeResults probes;
  int decoder = 0;
  const platform::OsVersion os = context().osVersion();
  // Worked example: an Intel-only machine on Windows 7 whose qsv probe answers 1. cuvid stays -1,
  // so bit 8 is set and decoder becomes 8.
  if (os.isWindows && os.major < 10) {
    // Without DXVA probes here, vendor decoders of absent vendors count as unusable.
    if (nvidia) probes.cuvid = runProbe(context(), L"cuvid");
    if (intel) probes.qsv = runProbe(context(), L"qsv");
    if (probes.cuvid != kWorks) decoder |= kDecoderCuvid;
    if (probes.qsv != kWorks) decoder |= kDecoderQsv;
  } else {
    probes.dx9_0 = runProbe(context(), L"dx9_0");
    probes.dx9_1 = runProbe(context(), L"dx9_1");
    probes.dx11_0 = runProbe(context(), L"dx11_0");
    probes.dx11_1 = runProbe(context(), L"dx11_1");
    // A DXVA path counts as usable when either of its two probes answers 1. For example, dx11_0 =
    // 0 and dx11_1 = 1 leaves bit 2 clear.
    if (probes.dx11_0 != kWorks && probes.dx11_1 != kWorks) decoder |= kDecoderDx11;
    if (probes.dx9_0 != kWorks && probes.dx9_1 != kWorks) decoder |= kDecoderDx9;
    // Unlike the older-Windows branch, an absent vendor leaves its decoder bit clear here. Worked
    // example: NVIDIA only, all four DX probes fail and cuvid answers 1, giving decoder = 1|2 = 3.
    if (nvidia) {
      probes.cuvid = runProbe(context(), L"cuvid");
      if (probes.cuvid != kWorks) decoder |= kDecoderCuvid;
    }
    if (intel) {
      probes.qsv = runProbe(context(), L"qsv");
      if (probes.qsv != kWorks) decoder |= kDecoderQsv;
    }
  }
  // The member is set in simulation too, so resultJson shows the simulated words.
  decoderFlags_ = decoder;
  if (!simulate) context().writeConfig(config_files::kSkipCheckFlag, decoderFlags_);

  // Worked example: AMD plus Intel, with amf_enc answering 0 and qsv_enc answering 1, gives
  // encoder = 4. The NVIDIA bit stays clear because no NVIDIA card is present.
  int encoder = 0;
  if (nvidia) {
    probes.nvEnc = runProbe(context(), L"nv_enc");
    if (probes.nvEnc != kWorks) encoder |= kEncoderNv;
  }
  if (amd) {
    probes.amfEnc = runProbe(context(), L"amf_enc");
    if (probes.amfEnc != kWorks) encoder |= kEncoderAmf;
  }
  if (intel) {
    probes.qsvEnc = runProbe(context(), L"qsv_enc");
    if (probes.qsvEnc != kWorks) encoder |= kEncoderQsv;
  }
  encoderFlags_ = encoder;
  if (!simulate) context().writeConfig(config_files::kSkipCheckEncoderFlag, encoderFlags_);

  EnvLumoDecodeEncodeCheckResult::Fields fields;
  fields.mode = "check";
  fields.skipCheckFlag = decoderFlags_;
  fields.skipCheckEncoderFlag = encoderFlags_;
  fields.dx9_0Support = probes.dx9_0;
  fields.dx9_1Support = probes.dx9_1;
  // This is 0 when neither probe ran, as on the pre-Windows-10 branch.
  fields.dx9Support = (probes.dx9_0 == kWorks || probes.dx9_1 == kWorks) ? 1 : 0;
  fields.dx11_0Support = probes.dx11_0;
  fields.dx11_1Support = probes.dx11_1;
  fields.dx11Support = (probes.dx11_0 == kWorks || probes.dx11_1 == kWorks) ? 1 : 0;
  fields.cuvidSupport = probes.cuvid;
  fields.qsvSupport = probes.qsv;
  fields.envNvSupport = probes.nvEnc;
  fields.envQsvSupport = probes.qsvEnc;
  fields.envAmfSupport = probes.amfEnc;
  report(context(), fields);
  return 1;
}

int LumoHwDetector::applyDefault(bool simulate) {
  // Zero words mark every decoder and encoder path as usable. The members are cleared in
  // simulation too, but the configuration is only written in a real run.
  decoderFlags_ = 0;
  encoderFlags_ = 0;
  if (!simulate) {
    context().writeConfig(config_files::kSkipCheckFlag, 0);
    context().writeConfig(config_files::kSkipCheckEncoderFlag, 0);
  }
  return 1;
}

nlohmann::json LumoHwDetector::sysEnvJson() { return environmentJson(true); }

nlohmann::json LumoHwDetector::settingsJson() { return {{"checkLumoHwDeviceEx", needCheck() ? 1 : 0}}; }

nlohmann::json LumoHwDetector::resultJson() {
  return {{"skip_check_decoder_flag", decoderFlags_}, {"skip_check_encoder_flag", encoderFlags_}};
}
