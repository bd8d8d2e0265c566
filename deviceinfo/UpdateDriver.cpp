#include "deviceinfo/UpdateDriver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <algorithm>
#include <utility>

#include "detectors/ConfigFiles.h"
#include "deviceinfo/DeviceIdText.h"
#include "deviceinfo/EmGpuInfo.h"
#include "platform/Devices.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "settings/LumoDetectorSettings.h"
#include "system_wrappers/TraceLog.h"

namespace {

QStringList splitVendorList(const QString& text) { return text.split(QLatin1Char(';'), Qt::SkipEmptyParts); }

bool listContains(const QStringList& list, const std::string& vendorId) {
  return list.contains(QString::fromStdString(vendorId), Qt::CaseInsensitive);
}

// The value stored for a card in the host's "globalSetting" file, empty when none.
QString storedCardKind(const std::string& vendorId, const std::string& deviceId) {
  const QString folder = LumoConfig::path::getConfigPath();
  const QString key = config_files::intelCardKey(QString::fromStdString(vendorId), QString::fromStdString(deviceId));
  QString value;
  if (!folder.isEmpty()) {
    QSettings ini(QDir(folder).absoluteFilePath(QString::fromLatin1(config_files::kGlobalSetting)),
                  QSettings::IniFormat);
    value = ini.value(key, QString()).toString();
  }
  LUMO_INFO("key:%s value:%s", key.toUtf8().constData(), value.toUtf8().constData());
  return value;
}

// A string property read; logs what it got.
std::string textProperty(const platform::DeviceProperty& p, const char* name) {
  if (p.cr != platform::devices::kCrSuccess || p.type != platform::devices::kPropTypeString) {
    LUMO_WARN("cr=%d  type=%d", static_cast<int>(p.cr), static_cast<int>(p.type));
    return {};
  }
  LUMO_INFO("%s : %s", name, p.text.c_str());
  return p.text;
}

}  // namespace

UpdateDriver& UpdateDriver::instance() {
  static UpdateDriver* const driver = new UpdateDriver(platform::current());
  return *driver;
}

UpdateDriver::UpdateDriver(platform::Platform& platform) : platform_(platform) {}

const GraphicsCardRecord* GraphicsCardList::primary() const {
  if (primaryPosition < 1 || primaryPosition > cards.size()) return nullptr;
  return &cards[primaryPosition - 1];
}

UpdateDriver::Snapshot UpdateDriver::published() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_vecGraphicsCard;
}

void UpdateDriver::publish(Snapshot list) {
  Snapshot old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::exchange(m_vecGraphicsCard, std::move(list));
  }
  // The old list goes when its last reader lets go; never under the lock.
}

std::shared_ptr<const GraphicsCardList> UpdateDriver::cardList() {
  if (Snapshot list = published()) return list;
  generateGraphcisCardInfo();
  return published();
}

bool UpdateDriver::generateGraphcisCardInfo() {
  std::lock_guard<std::mutex> once(enumerateMutex_);
  if (published()) return true;
  Snapshot list = enumerate();
  const bool opened = list->opened;
  publish(std::move(list));
  return opened;
}

void UpdateDriver::refreshGraphicsCardInfo() {
  std::lock_guard<std::mutex> once(enumerateMutex_);
  publish(enumerate());
}

void UpdateDriver::setGraphicsCardInfo(std::vector<GraphicsCardRecord> cards, std::uint32_t primaryPosition) {
  auto list = std::make_shared<GraphicsCardList>();
  list->cards = std::move(cards);
  list->primaryPosition = primaryPosition;
  std::lock_guard<std::mutex> once(enumerateMutex_);
  publish(std::move(list));
}

UpdateDriver::Snapshot UpdateDriver::enumerate() {
  QElapsedTimer timer;
  timer.start();
  auto result = std::make_shared<GraphicsCardList>();

  const std::string primaryId = getMainMonitorDeviceID().toStdString();
  const platform::DisplayDeviceList list = platform_.devices().displayDevices();
  if (!list.opened) {
    LUMO_ERROR("SetupDiGetClassDevsW error");
    result->opened = false;
    return result;
  }
  for (const platform::DisplayDevice& device : list.devices) {
    LUMO_INFO("SetupDiEnumDeviceInfo deviceIndex=%d", static_cast<int>(device.index + 1));
    if (!device.instanceIdRead) {
      LUMO_ERROR("CM_Get_Device_ID error");
      continue;
    }
    GraphicsCardRecord card;
    card.index = device.index + 1;
    card.instanceId = device.instanceId;
    card.isPrimary = device_text::beginsWithPrimaryId(device.instanceId, primaryId);
    if (!device_text::isPciInstanceId(device.instanceId)) {
      LUMO_INFO("not pci device %s", device.instanceId.c_str());
      continue;
    }
    if (device.problemCode != 0) {
      LUMO_INFO("problem:%d", static_cast<int>(device.problemCode));
      card.problemCode = static_cast<std::int32_t>(device.problemCode);
      card.isDisabled = device.problemCode == platform::devices::kProblemDisabled;
    }
    device_text::sliceInstanceId(device.instanceId, card.vendorId, card.deviceId);
    card.vendorType = vendorTypeFromId(card.vendorId);

    GraphicsDriverRecord driver;
    const platform::DeviceProperty& date = device.driverDate;
    if (date.cr == platform::devices::kCrSuccess && date.type == platform::devices::kPropTypeFileTime) {
      driver.driverDate = device_text::fileTimeToSystemTime(date.fileTime);
      driver.driverDateText = device_text::driverDateText(driver.driverDate);
      LUMO_INFO("%s : %s", "DriverDate", driver.driverDateText.c_str());
    } else {
      LUMO_WARN("cr=%d  type=%d", static_cast<int>(date.cr), static_cast<int>(date.type));
    }
    driver.driverVersion = textProperty(device.driverVersion, "DriverVersion");
    driver.driverDesc = textProperty(device.driverDesc, "DriverDesc");
    driver.providerName = textProperty(device.driverProvider, "DriverProvider");

    card.drivers.push_back(std::move(driver));
    card.curDriverIndex = 1;
    result->cards.push_back(std::move(card));
    if (result->cards.back().isPrimary) result->primaryPosition = static_cast<std::uint32_t>(result->cards.size());
  }
  LUMO_INFO("duration:%d", static_cast<int>(timer.elapsed()));
  LUMO_INFO("leave");
  return result;
}

std::vector<GraphicsCardRecord> UpdateDriver::getAllGraphicsDeviceInfo() { return cardList()->cards; }

std::vector<GraphicsCardRecord> UpdateDriver::getAllIntelGraphicsDeviceInfo() {
  const Snapshot list = cardList();
  std::vector<GraphicsCardRecord> intel;
  for (const GraphicsCardRecord& card : list->cards) {
    if (card.vendorId == "8086") intel.push_back(card);
  }
  return intel;
}

void UpdateDriver::fillDeviceInfo(const GraphicsCardRecord& card, GraphicsDeviceInfo& info) {
  info = GraphicsDeviceInfo{};
  info.instanceId = card.instanceId;
  info.vendorId = card.vendorId;
  info.deviceId = card.deviceId;
  info.vendorType = card.vendorType;
  if (const GraphicsDriverRecord* driver = card.currentDriver()) {
    info.driverDesc = driver->driverDesc;
    info.driverVersion = driver->driverVersion;
    info.driverDateText = driver->driverDateText;
  }
}

bool UpdateDriver::getDeviceInfo(const std::string& vendorIdHex, const std::string& deviceIdHex,
                                 GraphicsDeviceInfo& info) {
  const Snapshot list = cardList();
  const std::optional<std::uint32_t> vendor = device_text::parseHexId(vendorIdHex);
  if (!vendor) {
    LUMO_WARN("strVendorID toint fail");
    return false;
  }
  const std::optional<std::uint32_t> device = device_text::parseHexId(deviceIdHex);
  if (!device) {
    LUMO_WARN("strDeviceID toint fail");
    return false;
  }
  for (const GraphicsCardRecord& card : list->cards) {
    if (device_text::parseHexId(card.vendorId) == vendor && device_text::parseHexId(card.deviceId) == device) {
      fillDeviceInfo(card, info);
      return true;
    }
  }
  return false;
}

bool UpdateDriver::getDeviceInfoByVendorType(CardVendorType vendorType, GraphicsDeviceInfo& info) {
  const Snapshot list = cardList();
  if (list->cards.empty()) {
    LUMO_WARN("m_vecGraphicsCard is empty");
    return false;
  }
  for (const GraphicsCardRecord& card : list->cards) {
    if (card.vendorType != vendorType) continue;
    if (!card.currentDriver()) continue;
    fillDeviceInfo(card, info);
    return true;
  }
  return false;
}

QString UpdateDriver::getMainMonitorDeviceID() {
  std::string deviceId;
  platform::DisplayOutput output;
  for (std::uint32_t i = 0; platform_.devices().enumDisplayDevice(i, output); ++i) {
    if (output.stateFlags & platform::devices::kDisplayPrimaryDevice) {
      deviceId = output.deviceId;
      break;
    }
    output = platform::DisplayOutput{};
  }
  if (deviceId.empty()) LUMO_WARN("primary device is empty");
  LUMO_INFO("deviceID:%s", deviceId.c_str());
  return QString::fromStdString(deviceId);
}

bool UpdateDriver::getMainMonitorDeviceInfo(GraphicsDeviceInfo& info) {
  const Snapshot list = cardList();
  const GraphicsCardRecord* card = list->primary();
  if (!card) return false;
  fillDeviceInfo(*card, info);
  return true;
}

QStringList UpdateDriver::GetDiscreteCardVendorList() const {
  const QString text = LumoDetectorSettings::instance().GetDiscreteCardVendorList();
  LUMO_INFO("str_vendor_list %s", text.toUtf8().constData());
  return splitVendorList(text);
}

QStringList UpdateDriver::GetKnownCardVendorList() const {
  const QString text = LumoDetectorSettings::instance().GetKnownCardVendorList();
  LUMO_INFO("str_vendor_list %s", text.toUtf8().constData());
  return splitVendorList(text);
}

GraphicsCardType UpdateDriver::GetGraphicsCardType(const std::string& vendorId, const std::string& deviceId) {
  return cardType(*cardList(), vendorId, deviceId);
}

GraphicsCardType UpdateDriver::cardType(const GraphicsCardList& list, const std::string& vendorId,
                                        const std::string& deviceId) {
  const GraphicsCardType type = [&] {
    if (listContains(GetDiscreteCardVendorList(), vendorId)) {
      LUMO_INFO("in discrete_vendor_list vendorID %s", vendorId.c_str());
      return GraphicsCardType::Discrete;
    }
    if (vendorId != "8086") return GraphicsCardType::Integrated;

    const QString stored = storedCardKind(vendorId, deviceId);
    if (stored.compare(QLatin1String("integrated"), Qt::CaseInsensitive) == 0) return GraphicsCardType::Integrated;
    if (stored.compare(QLatin1String("discrete"), Qt::CaseInsensitive) == 0) return GraphicsCardType::Discrete;

    const auto intelCards = std::count_if(list.cards.begin(), list.cards.end(),
                                          [](const GraphicsCardRecord& card) { return card.vendorId == "8086"; });
    if (intelCards < 2) return GraphicsCardType::Integrated;

    // The card using the most dedicated memory is the discrete one; nothing used means none is.
    std::vector<em::GpuMemoryUsage> usage;
    em::GetGpuMemoryInfo(platform_, usage);
    double most = 0;
    std::string mostDeviceId;
    for (const em::GpuMemoryUsage& u : usage) {
      if (!device_text::equalsIgnoringCase(u.vendorId, vendorId)) continue;
      LUMO_INFO("device_id:%s dedicatedMemory:%lld", u.deviceId.c_str(), static_cast<long long>(u.dedicatedUsage));
      if (u.dedicatedUsage > most) {
        most = u.dedicatedUsage;
        mostDeviceId = u.deviceId;
      }
    }
    return !mostDeviceId.empty() && device_text::equalsIgnoringCase(mostDeviceId, deviceId)
               ? GraphicsCardType::Discrete
               : GraphicsCardType::Integrated;
  }();
  LUMO_INFO("vendor_id:%s device_id:%s card_type:%d", vendorId.c_str(), deviceId.c_str(), static_cast<int>(type));
  return type;
}

bool UpdateDriver::firstCardOfType(GraphicsCardType type, std::string& vendorId, std::string& deviceId) {
  const Snapshot list = cardList();
  for (const GraphicsCardRecord& card : list->cards) {
    if (cardType(*list, card.vendorId, card.deviceId) == type) {
      vendorId = card.vendorId;
      deviceId = card.deviceId;
      return true;
    }
  }
  return false;
}

bool UpdateDriver::getDiscreteCard(std::string& vendorId, std::string& deviceId) {
  return firstCardOfType(GraphicsCardType::Discrete, vendorId, deviceId);
}

bool UpdateDriver::getIntegratedCard(std::string& vendorId, std::string& deviceId) {
  return firstCardOfType(GraphicsCardType::Integrated, vendorId, deviceId);
}

bool UpdateDriver::IsUseDiscreteGraphicsCard() {
  const Snapshot list = cardList();
  if (list->cards.size() < 2) return true;
  const GraphicsCardRecord* card = list->primary();
  if (!card) return false;
  const GraphicsCardType type = cardType(*list, card->vendorId, card->deviceId);
  LUMO_INFO("card_type %d", static_cast<int>(type));
  return type == GraphicsCardType::Discrete;
}

bool UpdateDriver::hasUnknowGraphicsCard() {
  const Snapshot list = cardList();
  if (list->cards.empty()) {
    LUMO_WARN("m_vecGraphicsCard is empty");
    return false;
  }
  const GraphicsCardRecord* card = list->primary();
  if (!card) return false;
  return !listContains(GetKnownCardVendorList(), card->vendorId);
}

void UpdateDriver::setDriverDateLimits(const std::array<LumoDetectorSettings::DriverDateLimit, 5>& limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  dateLimits_.clear();
  for (const LumoDetectorSettings::DriverDateLimit& limit : limits) dateLimits_[limit.index] = limit;
}

bool UpdateDriver::isMainDriverOutdated() {
  const Snapshot list = cardList();
  const GraphicsCardRecord* primary = list->primary();
  const GraphicsDriverRecord* driver = primary ? primary->currentDriver() : nullptr;
  if (!driver) return false;
  const SystemTime& date = driver->driverDate;
  LumoDetectorSettings::DriverDateLimit limit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = dateLimits_.find(4);
    if (found == dateLimits_.end()) found = dateLimits_.find(0);
    if (found != dateLimits_.end()) limit = found->second;
  }
  if (date.year != limit.year) return date.year < limit.year;
  if (date.month != limit.month) return date.month < limit.month;
  return date.day < limit.day;
}
