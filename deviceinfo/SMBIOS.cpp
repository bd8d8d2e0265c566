#include "deviceinfo/SMBIOS.h"

#include <memory>

#include "platform/ComRuntime.h"
#include "platform/Firmware.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

namespace {

constexpr std::size_t kRawHeaderSize = 8;  // calling method, major, minor, DMI revision, length
// CoInitializeSecurity's answer when the process has set it up already.
constexpr platform::HResult kSecurityAlreadySet = platform::hresultFromBits(0x80010119);  // RPC_E_TOO_LATE

unsigned hex(platform::HResult hr) { return static_cast<unsigned>(hr); }

}  // namespace

SMBIOS::SMBIOS(platform::Platform& platform) : platform_(platform) {}

SMBIOS& SMBIOS::instance() {
  static SMBIOS* reader = [] {
    auto* created = new SMBIOS(platform::current());
    created->initialization();
    return created;
  }();
  return *reader;
}

bool SMBIOS::initialization() {
  valid_ = false;
  if (readFirmwareTable()) return true;
  LUMO_WARN("Failed to GetSystemFirmwareTable, call getWmiSmbios.");
  return getWmiSmbios();
}

bool SMBIOS::readFirmwareTable() {
  platform::IFirmware& firmware = platform_.firmware();
  if (!firmware.hasSystemFirmwareTable()) {
    LUMO_WARN("GetSystemFirmwareTable is not exported by kernel32");
    return false;
  }
  std::uint32_t error = 0;
  const std::uint32_t size = firmware.systemFirmwareTable(platform::kFirmwareProviderRsmb, 0, nullptr, 0, error);
  if (size == 0) {
    LUMO_WARN("GetSystemFirmwareTable('RSMB') failed, error %u", error);
    return false;
  }
  std::vector<std::uint8_t> raw(size);
  if (firmware.systemFirmwareTable(platform::kFirmwareProviderRsmb, 0, raw.data(), size, error) != size) {
    LUMO_WARN("GetSystemFirmwareTable('RSMB') changed size, error %u", error);
    return false;
  }
  if (raw.size() < kRawHeaderSize) {
    LUMO_WARN("raw SMBIOS data of %u bytes has no header", size);
    return false;
  }
  const std::uint32_t length = raw[4] | raw[5] << 8 | raw[6] << 16 | static_cast<std::uint32_t>(raw[7]) << 24;
  if (length > raw.size() - kRawHeaderSize) {
    LUMO_WARN("raw SMBIOS header claims %u bytes, %zu present", length, raw.size() - kRawHeaderSize);
    return false;
  }
  const std::uint8_t major = raw[1], minor = raw[2];
  take(std::vector<std::uint8_t>(raw.begin() + kRawHeaderSize, raw.begin() + kRawHeaderSize + length), major, minor);
  return true;
}

bool SMBIOS::getWmiSmbios() {
  platform::IComRuntime& com = platform_.com();
  platform::HResult hr = com.initialize();
  if (platform::failed(hr)) {
    LUMO_ERROR("Failed to CoInitialize. Error code = 0x%x", hex(hr));
    return false;
  }
  // Balance the successful start whatever happens below.
  const std::unique_ptr<platform::IComRuntime, void (*)(platform::IComRuntime*)> started(
      &com, [](platform::IComRuntime* c) { c->uninitialize(); });

  hr = com.initializeSecurity();
  if (platform::failed(hr) && hr != kSecurityAlreadySet) {
    LUMO_ERROR("Failed to initialize security. Error code = 0x%x", hex(hr));
    return false;
  }
  std::unique_ptr<platform::IWmiLocator> locator;
  hr = platform_.firmware().createWmiLocator(locator);
  if (platform::failed(hr)) {
    LUMO_ERROR("Failed to CoCreateInstance(CLSID_WbemLocator). Error code = 0x%x", hex(hr));
    return false;
  }
  std::unique_ptr<platform::IWmiServices> services;
  hr = locator->connectServer("ROOT\\WMI", services);
  if (platform::failed(hr)) {
    LUMO_ERROR("Failed to ConnectServer(ROOT\\WMI). Error code = 0x%x", hex(hr));
    return false;
  }
  hr = services->setProxyBlanket();
  if (platform::failed(hr)) {
    LUMO_ERROR("Failed to CoSetProxyBlanket. Error code = 0x%x", hex(hr));
    return false;
  }
  std::vector<platform::WmiObject> rows;
  hr = services->execQuery("WQL", "SELECT * FROM MSSMBios_RawSMBiosTables", rows);
  if (platform::failed(hr)) {
    LUMO_ERROR("Failed to ExecQuery(MSSMBios_RawSMBiosTables). Error code = 0x%x", hex(hr));
    return false;
  }
  if (rows.empty()) {
    LUMO_ERROR("MSSMBios_RawSMBiosTables has no instance");
    return false;
  }
  const platform::WmiObject& row = rows.front();
  const auto data = row.find("SMBiosData");
  if (data == row.end() || data->second.kind != platform::WmiValue::Kind::Array) {
    LUMO_ERROR("SMBiosData is not an array");
    return false;
  }
  const platform::WmiValue& bytes = data->second;
  const std::size_t readable = bytes.failingElement ? std::min(*bytes.failingElement, bytes.elements.size())
                                                    : bytes.elements.size();
  if (readable < bytes.elements.size()) {
    LUMO_ERROR("Failed to read SMBiosData. Error code = 0x%x", hex(bytes.elementError));
    return false;
  }
  std::vector<std::uint8_t> table;
  table.reserve(bytes.elements.size());
  for (std::int64_t b : bytes.elements) table.push_back(static_cast<std::uint8_t>(b));
  auto version = [&row](const char* name) -> std::uint8_t {
    const auto it = row.find(name);
    return it != row.end() && it->second.kind == platform::WmiValue::Kind::Integer
               ? static_cast<std::uint8_t>(it->second.integer)
               : 0;
  };
  take(std::move(table), version("SmbiosMajorVersion"), version("SmbiosMinorVersion"));
  return true;
}

void SMBIOS::take(std::vector<std::uint8_t> data, std::uint8_t major, std::uint8_t minor) {
  data_ = std::move(data);
  major_ = major;
  minor_ = minor;
  table_ = SmbiosTable::decode(data_.data(), data_.size());
  if (!table_.problem().empty()) LUMO_WARN("SMBIOS table decoding stopped: %s", table_.problem().c_str());
  description_ = table_.description();
  valid_ = true;
  LUMO_INFO("SMBIOS %u.%u, %zu bytes, %zu structures", major_, minor_, data_.size(), table_.structures().size());
}
