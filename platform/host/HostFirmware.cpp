#include "platform/host/HostFirmware.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/WmiTables.h"

namespace platform::host {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorNotFound = 1168;

std::optional<std::string> readLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<long long> readNumber(const fs::path& path) {
  const std::optional<std::string> text = readLine(path);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text->c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return n;
}

// Remaining capacity in percent, from "capacity" or the energy/charge pairs.
std::optional<int> capacityPercent(const fs::path& supply) {
  if (auto c = readNumber(supply / "capacity")) return static_cast<int>(std::clamp<long long>(*c, 0, 100));
  for (auto [now, full] : {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
    const auto n = readNumber(supply / now), f = readNumber(supply / full);
    if (n && f && *f > 0) return static_cast<int>(std::clamp<long long>(*n * 100 / *f, 0, 100));
  }
  return std::nullopt;
}

enum class Readable { Yes, Missing, Denied };

Readable readAll(const fs::path& path, std::vector<std::uint8_t>& into) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return Readable::Missing;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Readable::Denied;
  into.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.bad() ? Readable::Denied : Readable::Yes;
}

class HostWmiLocator final : public IWmiLocator {
 public:
  explicit HostWmiLocator(const FirmwareSources& sources) : sources_(sources) {}

  HResult connectServer(const std::string& nameSpace, std::unique_ptr<IWmiServices>& services) override {
    std::string ns = nameSpace;
    std::transform(ns.begin(), ns.end(), ns.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    WmiNamespaceAnswers answers;
    if (ns == "ROOT\\CIMV2") {
      // The chassis code from DMI; a machine without DMI has no enclosure row.
      auto& rows = answers.classes["Win32_SystemEnclosure"];
      if (auto type = readNumber(fs::path(sources_.dmiIdDir) / "chassis_type"))
        rows.push_back({{"ChassisTypes", WmiValue::array({*type})}});
    } else if (ns == "ROOT\\WMI") {
      auto& rows = answers.classes["MSSMBios_RawSMBiosTables"];
      std::vector<std::uint8_t> table;
      if (readAll(fs::path(sources_.dmiTablesDir) / "DMI", table) == Readable::Yes) {
        std::vector<std::uint8_t> entry;
        readAll(fs::path(sources_.dmiTablesDir) / "smbios_entry_point", entry);
        auto [major, minor] = versionOf(entry);
        rows.push_back({{"SMBiosData", WmiValue::array(std::vector<std::int64_t>(table.begin(), table.end()))},
                        {"SmbiosMajorVersion", WmiValue::number(major)},
                        {"SmbiosMinorVersion", WmiValue::number(minor)},
                        {"Size", WmiValue::number(static_cast<std::int64_t>(table.size()))}});
      }
    } else {
      return wbem::kInvalidNamespace;
    }
    services = makeTableWmiServices(std::move(answers));
    return hresult::kOk;
  }

  // Major and minor version from a 32-bit ("_SM_") or 64-bit ("_SM3_") entry point.
  static std::pair<std::uint8_t, std::uint8_t> versionOf(const std::vector<std::uint8_t>& entry) {
    if (entry.size() >= 9 && std::memcmp(entry.data(), "_SM3_", 5) == 0) return {entry[7], entry[8]};
    if (entry.size() >= 8 && std::memcmp(entry.data(), "_SM_", 4) == 0) return {entry[6], entry[7]};
    return {0, 0};
  }

 private:
  FirmwareSources sources_;
};

class HostFirmware final : public IFirmware {
 public:
  explicit HostFirmware(FirmwareSources sources) : sources_(std::move(sources)) {}

  // System batteries (and UPSs, which Windows counts as one) mapped onto the
  // battery flag; a peripheral's battery (scope "Device") does not count.
  bool systemPowerStatus(PowerStatus& status) override {
    status = PowerStatus{};
    int batteries = 0, percentSum = 0, unknownCapacity = 0, mains = 0, mainsOnline = 0;
    bool charging = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sources_.powerSupplyDir, ec)) {
      const fs::path supply = entry.path();
      const std::string type = readLine(supply / "type").value_or("");
      if (type == "Mains" || type == "USB") {
        ++mains;
        if (readNumber(supply / "online").value_or(0) == 1) ++mainsOnline;
        continue;
      }
      if (type != "Battery" && type != "UPS") continue;
      if (readLine(supply / "scope").value_or("") == "Device") continue;
      if (readNumber(supply / "present").value_or(1) == 0) continue;
      ++batteries;
      if (auto percent = capacityPercent(supply)) percentSum += *percent;
      else ++unknownCapacity;
      if (readLine(supply / "status").value_or("") == "Charging") charging = true;
    }
    if (mains > 0) status.acLineStatus = mainsOnline > 0 ? 1 : 0;
    else if (batteries == 0) status.acLineStatus = 1;  // a desktop runs on mains
    if (batteries == 0) return true;
    if (unknownCapacity > 0) {
      status.batteryFlag = battery_flag::kUnknown;
      return true;
    }
    const int percent = percentSum / batteries;
    status.batteryLifePercent = static_cast<std::uint8_t>(percent);
    std::uint8_t flag = 0;
    if (percent > 66) flag = battery_flag::kHigh;
    else if (percent < 5) flag = battery_flag::kCritical;
    else if (percent < 33) flag = battery_flag::kLow;
    if (charging) flag |= battery_flag::kCharging;
    status.batteryFlag = flag;
    return true;
  }

  HResult createWmiLocator(std::unique_ptr<IWmiLocator>& locator) override {
    locator = std::make_unique<HostWmiLocator>(sources_);
    return hresult::kOk;
  }

  bool hasSystemFirmwareTable() override { return true; }

  std::uint32_t systemFirmwareTable(std::uint32_t provider, std::uint32_t tableId, std::uint8_t* buffer,
                                    std::uint32_t bufferSize, std::uint32_t& lastError) override {
    if (provider != kFirmwareProviderRsmb || tableId != 0) {
      lastError = kErrorInvalidParameter;
      return 0;
    }
    std::vector<std::uint8_t> table, entry;
    switch (readAll(fs::path(sources_.dmiTablesDir) / "DMI", table)) {
      case Readable::Missing:
        lastError = kErrorNotFound;
        return 0;
      case Readable::Denied:  // root only on most systems
        lastError = kErrorAccessDenied;
        return 0;
      case Readable::Yes:
        break;
    }
    readAll(fs::path(sources_.dmiTablesDir) / "smbios_entry_point", entry);
    const auto [major, minor] = HostWmiLocator::versionOf(entry);
    const auto length = static_cast<std::uint32_t>(table.size());
    std::vector<std::uint8_t> raw = {0,
                                     major,
                                     minor,
                                     0,
                                     static_cast<std::uint8_t>(length),
                                     static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length >> 16),
                                     static_cast<std::uint8_t>(length >> 24)};
    raw.insert(raw.end(), table.begin(), table.end());
    const auto size = static_cast<std::uint32_t>(raw.size());
    if (buffer && bufferSize >= size) std::memcpy(buffer, raw.data(), size);
    return size;
  }

 private:
  FirmwareSources sources_;
};

}  // namespace

std::unique_ptr<IFirmware> makeHostFirmware(const FirmwareSources& sources) {
  return std::make_unique<HostFirmware>(sources);
}

std::unique_ptr<IFirmware> makeHostFirmware() { return makeHostFirmware(FirmwareSources{}); }

}  // namespace platform::host
