#include "detectors/IntelDiscreteCardDetector.h"

#include <QByteArray>
#include <algorithm>
#include <cctype>

#include "detectors/ConfigFiles.h"
#include "detectors/DetectorContext.h"
#include "deviceinfo/GraphicsDeviceInfo.h"
#include "deviceinfo/UpdateDriver.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "system_wrappers/TraceLog.h"

namespace {

constexpr char kIntelVendorId[] = "8086";
constexpr char kProbeFlag[] = "-check_intel_discrete_card";

bool isDeviceIdText(const std::string& id) {
  return !id.empty() && id.size() <= 8 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::vector<GraphicsCardRecord> intelCards(const GraphicsCardList& list) {
  std::vector<GraphicsCardRecord> intel;
  for (const GraphicsCardRecord& card : list.cards)
    if (card.vendorId == kIntelVendorId) intel.push_back(card);
  return intel;
}

}  // namespace

IntelDiscreteCardDetector::IntelDiscreteCardDetector(QObject* parent, QThreadPool* threadPool, int mode,
                                                     DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::IntelDiscreteCardCheck, mode, false, context) {}

bool IntelDiscreteCardDetector::needCheck() { return context().switchOn(DetectorContext::Switch::IntelDiscreteCard); }

int IntelDiscreteCardDetector::doCheck(bool simulate) {
  if (context().platform().system().executablePath().empty()) {
    platform::debugOutput("[ov_detect]: call GetModuleFileName failed!");
    return 1;
  }
  const std::shared_ptr<const GraphicsCardList> list = context().cardList();
  for (const GraphicsCardRecord& card : intelCards(*list)) {
    // The ID becomes a child's argument and a key of the host's settings: hexadecimal digits only.
    if (!isDeviceIdText(card.deviceId)) {
      LUMO_WARN("skip card with device id %s", card.deviceId.c_str());
      continue;
    }
    const QString key =
        config_files::intelCardKey(QString::fromStdString(card.vendorId), QString::fromStdString(card.deviceId));
    const QByteArray keyName = key.toUtf8();
    const ConfigKey<QString> setting{config_files::kGlobalSetting, nullptr, keyName.constData(), QString()};
    // Cleared first, so a probe that never answers leaves no stale kind behind.
    if (!simulate) context().writeConfig(setting, QString());

    int exitCode = -1;
    if (context().runSelfChild({kProbeFlag, card.deviceId}, exitCode) != 0) continue;
    const QString kind = config_files::intelCardKind(exitCode);
    if (!simulate) context().writeConfig(setting, kind);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cardTypes_[key] = kind;
    }
    LUMO_INFO("vendorID:%s deviceID:%s ret:%d", card.vendorId.c_str(), card.deviceId.c_str(), exitCode);
  }
  return 1;
}

// The host needs the card kinds whether or not the check is switched on.
int IntelDiscreteCardDetector::applyDefault(bool simulate) {
  doCheck(simulate);
  return 1;
}

nlohmann::json IntelDiscreteCardDetector::sysEnvJson() {
  nlohmann::json cards = nlohmann::json::array();
  const std::shared_ptr<const GraphicsCardList> list = context().cardList();
  for (const GraphicsCardRecord& card : intelCards(*list)) {
    GraphicsDeviceInfo info;
    context().deviceInfo(card.vendorId, card.deviceId, info);
    cards.push_back({{"vendor_id", card.vendorId},
                     {"device_id", card.deviceId},
                     {"driver_version", info.driverVersion},
                     {"enable", !card.isDisabled}});
  }
  return {{"graphics_card", std::move(cards)}, {"os_version", context().osVersion().text}};
}

nlohmann::json IntelDiscreteCardDetector::settingsJson() {
  return {{"checkIntelDiscreteCardSwitch", needCheck() ? 1 : 0}};
}

nlohmann::json IntelDiscreteCardDetector::resultJson() {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json result = nlohmann::json::object();
  for (const auto& [key, kind] : cardTypes_) result[key.toStdString()] = kind.toStdString();
  return result;
}
