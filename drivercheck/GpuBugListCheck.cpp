/*
 * Runs one pass of the GPU bug list over the machine's graphics cards. The list file is read and
 * parsed into entries, and their features are grouped. Each feature's switch is looked up in the
 * host's feature switches, and evaluateGpuBugList returns one verdict per card and feature. Each
 * verdict reports an event, runs the matching hit or withdraw action from the maps the constructor
 * fills, unless simulated, and records 1 or 0 both in results_ and in the shared GpuBugListCache.
 * resultJson and hasRun read that state under resultMutex_.
 */
#include "drivercheck/GpuBugListCheck.h"

#include <QFile>
#include <QFileInfo>
#include <set>

#include "detectors/ConfigFiles.h"
#include "drivercheck/GpuBugListCache.h"
#include "drivercheck/GpuBugListHost.h"
#include "drivercheck/GpuBugListParser.h"
#include "platform/LumoConfig.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/CheckResultEvents.h"
#include "telemetry/GpuDescription.h"

namespace {

constexpr char kDisableHwVideoRender[] = "disable_hw_video_render";
constexpr char kDisableHwQtRender[] = "disable_hw_qt_render";
constexpr char kNvShimRenderMode[] = "nv_shim_render_mode";

bool isNvidiaVendor(const std::string& vendorId) {
  return bugListIdMatches(vendorId, "10DE");  // "10DE" or "0x10DE", any case
}

// The lines an entry's outcome on a card leaves in the log, step by step.
void logOutcome(const GpuBugListEntry& entry, const BugListCard& card, BugListMiss outcome) {
  // The lines are cumulative: an outcome logs every step it got past and then its own miss. For
  // example, an Os miss logs "hitFeature enter", the item id, any empty-os notes, then "KITEM_OS
  // not hit". An AppVersion miss logs only its own line.
  if (outcome == BugListMiss::AppVersion) {
    LUMO_INFO("app version limit");
    return;
  }
  LUMO_INFO("hitFeature enter");
  if (outcome == BugListMiss::EmptyEntry) {
    LUMO_WARN("object isEmpty");
    return;
  }
  if (outcome == BugListMiss::NoId) {
    LUMO_WARN("KITEM_ID not exist");
    return;
  }
  LUMO_INFO("hitFeature item_id:%d", entry.id);
  if (outcome == BugListMiss::Disabled) {
    LUMO_INFO("KITEM_ENABLE is 0");
    return;
  }
  if (entry.osObjectEmpty) LUMO_INFO("os is null");
  if (entry.osVersionEmpty) LUMO_INFO("version is null");
  switch (outcome) {
    case BugListMiss::Os:
      LUMO_INFO("KITEM_OS not hit");
      return;
    case BugListMiss::EmptyCardVendor:
      LUMO_WARN("vendor_id empty");
      return;
    case BugListMiss::EmptyCardDevice:
      LUMO_WARN("device_id empty");
      return;
    case BugListMiss::Vendor:
      LUMO_INFO("hitVendor is false");
      return;
    case BugListMiss::Device:
      LUMO_INFO("hitDevice is false");
      return;
    default:
      break;
  }
  // Only outcomes that passed the vendor and device checks reach this point.
  if (entry.driverVersions == BugListField::Absent)
    LUMO_INFO("driver_version_list is null");
  else
    LUMO_INFO("driver version:%s", card.driverVersion.c_str());
}


// The video renderer's back-end, written and then reported as written.
void writeAngleDevice(GpuBugListHost& host, const QString& value) {
  // The event is reported only after the write succeeded; a failed write is logged and not
  // reported.
  if (!host.writeConfig(config_files::kBugListAngleDevice, value)) {
    LUMO_ERROR("write angle_device fail");
    return;
  }
  auto event = std::make_shared<EnvWriteConfigFile>();
  event->fill(config_files::kLumoSdk, config_files::kBugListAngleDevice.name, value.toStdString());
  host.report(std::move(event));
}

}  // namespace

// Actions are keyed by feature name. A feature with no entry in these maps still gets its event
// and result, but no action.
GpuBugListCheck::GpuBugListCheck(GpuBugListCache& cache) : cache_(cache), appVersion_(defaultAppVersion()) {
  LUMO_INFO("init enter");
  hitActions_[kDisableHwVideoRender] = [this](GpuBugListHost& h, const Record& r) {
    onHitFeature_DisableHwVideoRender(h, r);
  };
  unHitActions_[kDisableHwVideoRender] = [this](GpuBugListHost& h, const Record& r) {
    onUnHitFeature_DisableHwVideoRender(h, r);
  };
  hitActions_[kDisableHwQtRender] = [this](GpuBugListHost& h, const Record& r) {
    onHitFeature_DisableHwQtRender(h, r);
  };
  unHitActions_[kDisableHwQtRender] = [this](GpuBugListHost& h, const Record& r) {
    onUnHitFeature_DisableHwQtRender(h, r);
  };
  hitActions_[kNvShimRenderMode] = [this](GpuBugListHost& h, const Record& r) {
    onHitFeature_NvShimRenderMode(h, r);
  };
  unHitActions_[kNvShimRenderMode] = [this](GpuBugListHost& h, const Record& r) {
    onUnHitFeature_NvShimRenderMode(h, r);
  };
}

// For example, an APP_VERSION of "3.2" with BUILDNUMBER 45 gives "3.2.45".
std::string GpuBugListCheck::defaultAppVersion() {
  return std::string(LumoConfig::deviceRegister::APP_VERSION) + "." +
         std::to_string(LumoConfig::product::BUILDNUMBER);
}

std::string GpuBugListCheck::osVersionText(const platform::OsVersion& os) {
  // Only the low 16 bits of the build are kept. For example, major 10, minor 0 and build 19045
  // give "10.0.19045", and a build of 0x1234ABCD contributes 43981.
  return std::to_string(os.major) + "." + std::to_string(os.minor) + "." + std::to_string(os.build & 0xFFFFu);
}

std::string GpuBugListCheck::cardKey(const std::string& vendorId, const std::string& deviceId) {
  // The ids are joined as given. "10DE" and "2204" give "10DE_2204", while "0x10DE" would give a
  // different key for the same vendor.
  return vendorId + "_" + deviceId;
}

void GpuBugListCheck::setConfigFilePath(const QString& path) {
  LUMO_INFO("doCheck enter file_path:%s", path.toUtf8().constData());
  configFilePath_ = path;
}

bool GpuBugListCheck::readList(std::vector<GpuBugListEntry>& entries) const {
  const QByteArray path = configFilePath_.toUtf8();
  if (configFilePath_.isEmpty() || !QFileInfo::exists(configFilePath_)) {
    LUMO_WARN("file not exist path:%s", path.constData());
    return false;
  }
  LUMO_INFO("getRootObjectFromFile file path:%s", path.constData());
  QFile file(configFilePath_);
  if (!file.open(QIODevice::ReadOnly)) {
    LUMO_ERROR("open file error, path:%s", path.constData());
    return false;
  }
  // The read below is also capped at kMaxListBytes, so a file that grows after this check is still
  // read only up to the bound.
  if (file.size() > kMaxListBytes) {
    LUMO_ERROR("file too large, size:%lld path:%s", static_cast<long long>(file.size()), path.constData());
    return false;
  }
  const QByteArray content = file.read(kMaxListBytes);
  if (content.isEmpty()) {
    LUMO_ERROR("content is empty, path:%s", path.constData());
    return false;
  }
  GpuBugListParseResult parsed = parseGpuBugList(std::string_view(content.constData(), content.size()));
  switch (parsed.error) {
    case BugListParseError::None:
      entries = std::move(parsed.entries);
      return true;
    // A syntax failure logs the parser's own error code, while TooDeep logs the enum value itself.
    case BugListParseError::NotJson:
      LUMO_ERROR("parse json error, error:%d", parsed.syntaxError);
      return false;
    case BugListParseError::TooDeep:
      LUMO_ERROR("parse json error, error:%d", static_cast<int>(parsed.error));
      return false;
    case BugListParseError::NotAnObject:
      LUMO_ERROR("parse json object is null");
      return false;
    case BugListParseError::NoEntries:
      LUMO_ERROR("parse json object, not exist entries object");
      return false;
  }
  // Every enumerator returns above, so only a value outside the enum gets here.
  return false;
}

std::vector<BugListSwitch> GpuBugListCheck::switchesFor(GpuBugListHost& host,
                                                        const std::vector<BugListFeatureItem>& features,
                                                        std::vector<std::string>& texts) {
  // Switches come from the host once per object, and later doCheck calls reuse that first answer.
  // A non-object answer becomes an empty object, so every feature then reads as Close.
  if (!switchesLoaded_) {
    switches_ = host.featureSwitches();
    if (!switches_.is_object()) switches_ = nlohmann::json::object();
    switchesLoaded_ = true;
  }
  std::vector<BugListSwitch> switches;
  // The returned vector and `texts` run parallel to `features`, since index i of each belongs to
  // features[i]. `texts` is appended to, so it must start empty, as doCheck passes it. A
  // non-string switch is kept as its JSON text, for example 1 becomes "1", and counts as Other.
  for (const BugListFeatureItem& feature : features) {
    const auto it = switches_.find(feature.name);
    if (it == switches_.end()) {
      // A feature the switches do not name is closed.
      texts.emplace_back("close");
      switches.push_back(BugListSwitch::Close);
    } else if (!it->is_string()) {
      texts.push_back(it->dump());
      switches.push_back(BugListSwitch::Other);
    } else {
      texts.push_back(it->get<std::string>());
      switches.push_back(bugListSwitchFromText(texts.back()));
    }
  }
  return switches;
}

bool GpuBugListCheck::doCheck(bool simulate, GpuBugListHost& host) {
  LUMO_INFO("doCheck enter");
  std::vector<GpuBugListEntry> entries;
  // False only when the list cannot be read or parsed; entries without features still let the pass
  // run and return true.
  if (!readList(entries)) return false;

  for (const GpuBugListEntry& entry : entries) {
    // These entries are only logged here; they still go on to grouping and evaluation.
    if (entry.empty)
      LUMO_WARN("object isEmpty");
    else if (!entry.hasFeatures)
      LUMO_WARN("KITEM_FEATURES not exist");
  }
  const std::vector<BugListFeatureItem> features = groupBugListFeatures(entries);
  if (features.empty()) LUMO_WARN("features empty");

  std::vector<std::string> switchTexts;
  const std::vector<BugListSwitch> switches = switchesFor(host, features, switchTexts);

  const std::vector<GraphicsCardRecord> records = host.cards();
  std::vector<BugListCard> cards;
  cards.reserve(records.size());
  for (const GraphicsCardRecord& record : records) {
    const GraphicsDriverRecord* driver = record.currentDriver();
    // A card without a current driver is evaluated with an empty driver version.
    cards.push_back(BugListCard{record.vendorId, record.deviceId, driver ? driver->driverVersion : std::string()});
  }
  const std::string osVersion = osVersionText(host.osVersion());
  // This ensures the "getDeviceInfo error" warning appears at most once per card, on the first
  // callback for it.
  std::vector<bool> driverLogged(cards.size(), false);
  const std::vector<BugListVerdict> verdicts = evaluateGpuBugList(
      entries, features, cards, switches, osVersion, appVersion_,
      [&](std::size_t c, std::size_t e, BugListMiss outcome) {
        if (!driverLogged[c] && records[c].currentDriver() == nullptr) LUMO_WARN("getDeviceInfo error");
        driverLogged[c] = true;
        logOutcome(entries[e], cards[c], outcome);
      });

  // A remedy stays while any card needs it: one card's withdrawal must not
  // undo what another card's hit applied.
  std::set<std::size_t> appliedFeatures;
  // All applied features are collected before any verdict acts. A Withdraw that comes before an
  // Apply for the same feature, such as card 0 withdrawing and card 1 applying, still sees the
  // Apply and skips the undo.
  for (const BugListVerdict& verdict : verdicts)
    if (verdict.decision == BugListDecision::Apply) appliedFeatures.insert(verdict.feature);

  for (const BugListVerdict& verdict : verdicts) {
    const BugListCard& card = cards[verdict.card];
    Record record;
    record.vendorId = card.vendorId;
    record.deviceId = card.deviceId;
    record.feature = features[verdict.feature].name;
    // Only a hit carries an entry id and description; other records keep Record's defaults.
    if (verdict.hit) {
      record.entryId = entries[verdict.entry].id;
      record.description = entries[verdict.entry].description;
    }
    LUMO_INFO("feature:%s feature_switch:%s is_hit:%d", record.feature.c_str(),
              switchTexts[verdict.feature].c_str(), verdict.hit ? 1 : 0);
    if (verdict.decision == BugListDecision::Apply) {
      auto event = std::make_shared<EnvGpuDriverBugHit>();
      event->fill(record.entryId, record.description, record.feature, record.vendorId, record.deviceId);
      host.report(std::move(event));
      const auto action = hitActions_.find(record.feature);
      // A simulated pass still reports the event and records the result; only the host-changing
      // action is skipped.
      if (!simulate && action != hitActions_.end()) action->second(host, record);
      addFeatureResult(record.vendorId, record.deviceId, record.feature, 1);
    } else if (verdict.decision == BugListDecision::Withdraw) {
      const auto action = unHitActions_.find(record.feature);
      if (!simulate && action != unHitActions_.end()) {
        if (appliedFeatures.count(verdict.feature))
          LUMO_INFO("%s kept: another card needs it", record.feature.c_str());
        else
          action->second(host, record);
      }
      addFeatureResult(record.vendorId, record.deviceId, record.feature, 0);
    } else {
      // A verdict that is neither Apply nor Withdraw is only logged and leaves no result.
      LUMO_WARN("error condition!!!");
    }
  }
  std::lock_guard<std::mutex> lock(resultMutex_);
  // hasRun_ is set only after the list was read and every verdict handled. It is set under the
  // lock because hasRun() may be read from another thread.
  hasRun_ = true;
  return true;
}

void GpuBugListCheck::addFeatureResult(const std::string& vendorId, const std::string& deviceId,
                                       const std::string& feature, int value) {
  const std::string key = cardKey(vendorId, deviceId);
  LUMO_INFO("%s %s %d ", key.c_str(), feature.c_str(), value);
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    // try_emplace keeps the first value recorded for a card and feature. If a 1 is recorded and a
    // 0 follows, the 1 stays.
    results_[key].try_emplace(feature, value);
  }
  // The cache is called after resultMutex_ is released and takes its own mutex, so the two locks
  // are never held together.
  cache_.AddFeature(key, feature, value);
}

nlohmann::json GpuBugListCheck::resultJson() const {
  std::lock_guard<std::mutex> lock(resultMutex_);
  nlohmann::json result = nlohmann::json::object();
  for (const auto& [key, features] : results_) {
    nlohmann::json card = nlohmann::json::object();
    for (const auto& [feature, value] : features) card[feature] = value;
    result[key] = std::move(card);
  }
  return result;
}

bool GpuBugListCheck::hasRun() const {
  std::lock_guard<std::mutex> lock(resultMutex_);
  return hasRun_;
}

void GpuBugListCheck::onHitFeature_DisableHwVideoRender(GpuBugListHost& host, const Record&) {
  LUMO_INFO("onHitFeature_DisableHwVideoRender enter");
  writeAngleDevice(host, QStringLiteral("warp"));
}

void GpuBugListCheck::onUnHitFeature_DisableHwVideoRender(GpuBugListHost& host, const Record&) {
  LUMO_INFO("onUnHitFeature_DisableHwVideoRender enter");
  writeAngleDevice(host, QStringLiteral("auto"));
}

void GpuBugListCheck::onHitFeature_DisableHwQtRender(GpuBugListHost& host, const Record&) {
  LUMO_INFO("onHitFeature_DisableHwQtRender enter");
  // The setting is written as false, and the event reports it as "0" in "globalSetting.ini".
  if (!host.writeConfig(config_files::kHardwareRenderEnable, false)) {
    LUMO_ERROR("write hardwareRenderEnable fail");
    return;
  }
  auto event = std::make_shared<EnvWriteConfigFile>();
  event->fill("globalSetting.ini", config_files::kHardwareRenderEnable.name, "0");
  host.report(std::move(event));
}

// Withdrawal only logs, so a hardwareRenderEnable already written as false stays as it is.
void GpuBugListCheck::onUnHitFeature_DisableHwQtRender(GpuBugListHost&, const Record&) {
  LUMO_INFO("onUnHitFeature_DisableHwQtRender enter");
}

void GpuBugListCheck::onHitFeature_NvShimRenderMode(GpuBugListHost& host, const Record& record) {
  // Only NVIDIA vendor ids go on; any other card returns with no command run and no event.
  if (!isNvidiaVendor(record.vendorId)) return;
  int exitCode = -1;
  host.runDaemonCommand(LR"(getNvidiaUserProfile "Orvena Pro" SHIM_RENDERING_MODE)", exitCode);
  int needReset = 0;
  int result = 0;
  // If the command leaves exitCode untouched, it stays at -1 and counts as no reset. With 1 or
  // more, the reset runs and its result is reported; otherwise the result stays 0.
  if (exitCode >= 1) {
    needReset = 1;
    result = host.optiNvShimRenderMode();
  }
  GraphicsDeviceInfo device;
  // A failed lookup is only warned about; the event is still reported, with the description of a
  // default-constructed device.
  if (!host.deviceInfo(record.vendorId, record.deviceId, device)) LUMO_WARN("getDeviceInfo error");
  auto event = std::make_shared<NvShimCheckResult>();
  event->fill(needReset != 0, result, gpuDescription(device));
  host.report(std::move(event));
  LUMO_INFO("onHitFeature_NvShimRenderMode need_reset_setting:%d", needReset);
}

void GpuBugListCheck::onUnHitFeature_NvShimRenderMode(GpuBugListHost&, const Record&) {
  LUMO_INFO("onUnHitFeature_NvShimRenderMode");
}
