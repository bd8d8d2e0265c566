#include <cstring>

#include "platform/Firmware.h"
#include "platform/WmiTables.h"
#include "platform/profile/MachineProfile.h"

namespace platform::profile {

namespace {

constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorNotFound = 1168;

class ProfileWmiLocator final : public IWmiLocator {
 public:
  explicit ProfileWmiLocator(const FirmwareProfile& firmware) : firmware_(firmware) {}

  HResult connectServer(const std::string& nameSpace, std::unique_ptr<IWmiServices>& services) override {
    std::string ns = nameSpace;
    for (char& c : ns) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    WmiNamespaceAnswers answers;
    const FirmwareProfile::Namespace* calls = nullptr;
    if (ns == "ROOT\\CIMV2") {
      calls = &firmware_.cimv2;
      auto& rows = answers.classes["Win32_SystemEnclosure"];
      for (const FirmwareProfile::Enclosure& e : firmware_.enclosures) {
        WmiObject row;
        if (e.hasChassisTypes) {
          WmiValue types = WmiValue::array(e.chassisTypes);
          types.failingElement = e.unreadableElement;
          types.elementError = e.elementError;
          row["ChassisTypes"] = types;
        } else {
          row["ChassisTypes"] = WmiValue{};
        }
        rows.push_back(std::move(row));
      }
      auto& fixes = answers.classes["Win32_QuickFixEngineering"];
      for (const std::string& id : firmware_.hotFixes) fixes.push_back({{"HotFixID", WmiValue::string(id)}});
    } else if (ns == "ROOT\\WMI") {
      calls = &firmware_.wmi;
      auto& rows = answers.classes["MSSMBios_RawSMBiosTables"];
      const FirmwareProfile::Smbios& s = firmware_.smbios;
      if (s.present && s.wmiRow)
        rows.push_back({{"SMBiosData", WmiValue::array(std::vector<std::int64_t>(s.table.begin(), s.table.end()))},
                        {"SmbiosMajorVersion", WmiValue::number(s.majorVersion)},
                        {"SmbiosMinorVersion", WmiValue::number(s.minorVersion)},
                        {"Size", WmiValue::number(static_cast<std::int64_t>(s.table.size()))}});
    } else {
      return wbem::kInvalidNamespace;
    }
    if (failed(calls->connect)) return calls->connect;
    answers.proxyBlanket = calls->proxyBlanket;
    answers.query = calls->query;
    services = makeTableWmiServices(std::move(answers));
    return hresult::kOk;
  }

 private:
  const FirmwareProfile& firmware_;
};

class ProfileFirmware final : public IFirmware {
 public:
  explicit ProfileFirmware(const MachineProfile& machine) : firmware_(machine.firmware) {}

  bool systemPowerStatus(PowerStatus& status) override {
    if (firmware_.powerStatusFails) return false;
    status.acLineStatus = firmware_.acLineStatus;
    status.batteryFlag = firmware_.batteryFlag;
    status.batteryLifePercent = firmware_.batteryLifePercent;
    return true;
  }

  HResult createWmiLocator(std::unique_ptr<IWmiLocator>& locator) override {
    if (failed(firmware_.wmiLocator)) return firmware_.wmiLocator;
    locator = std::make_unique<ProfileWmiLocator>(firmware_);
    return hresult::kOk;
  }

  bool hasSystemFirmwareTable() override {
    return firmware_.smbios.firmwareTable != FirmwareProfile::Smbios::FirmwareTable::Missing;
  }

  std::uint32_t systemFirmwareTable(std::uint32_t provider, std::uint32_t tableId, std::uint8_t* buffer,
                                    std::uint32_t bufferSize, std::uint32_t& lastError) override {
    const FirmwareProfile::Smbios& s = firmware_.smbios;
    if (provider != kFirmwareProviderRsmb || tableId != 0) {
      lastError = kErrorInvalidParameter;
      return 0;
    }
    if (s.firmwareTable != FirmwareProfile::Smbios::FirmwareTable::Ok) {
      lastError = s.firmwareTableError;
      return 0;
    }
    if (!s.present) {
      lastError = kErrorNotFound;
      return 0;
    }
    const std::uint32_t length = s.headerLength.value_or(static_cast<std::uint32_t>(s.table.size()));
    std::vector<std::uint8_t> raw = {0,
                                     s.majorVersion,
                                     s.minorVersion,
                                     0,
                                     static_cast<std::uint8_t>(length),
                                     static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length >> 16),
                                     static_cast<std::uint8_t>(length >> 24)};
    raw.insert(raw.end(), s.table.begin(), s.table.end());
    const auto size = static_cast<std::uint32_t>(raw.size());
    if (buffer && bufferSize >= size) std::memcpy(buffer, raw.data(), size);
    return size;
  }

 private:
  const FirmwareProfile& firmware_;
};

}  // namespace

std::unique_ptr<IFirmware> makeProfileFirmware(const MachineProfile& machine) {
  return std::make_unique<ProfileFirmware>(machine);
}

}  // namespace platform::profile
