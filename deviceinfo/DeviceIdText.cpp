#include "deviceinfo/DeviceIdText.h"

#include <QString>
#include <cctype>
#include <cstdio>

namespace device_text {

bool isPciInstanceId(const std::string& instanceId) {
  return instanceId.size() >= 7 && equalsIgnoringCase(instanceId.substr(0, 7), "PCI\\VEN");
}

bool sliceInstanceId(const std::string& instanceId, std::string& vendorId, std::string& deviceId) {
  vendorId.clear();
  deviceId.clear();
  if (instanceId.size() < 21) return false;
  vendorId = instanceId.substr(8, 4);
  deviceId = instanceId.substr(17, 4);
  return true;
}

bool beginsWithPrimaryId(const std::string& instanceId, const std::string& primaryId) {
  // No primary display known: no card is primary (every ID would begin with "").
  if (primaryId.empty()) return false;
  const std::size_t n = std::min(instanceId.size(), primaryId.size());
  return instanceId.compare(0, n, primaryId, 0, n) == 0 && instanceId.size() >= primaryId.size();
}

std::optional<std::uint32_t> parseHexId(const std::string& text) {
  bool ok = false;
  const uint value = QString::fromStdString(text).toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  return value;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

SystemTime fileTimeToSystemTime(std::uint64_t fileTime) {
  SystemTime t;
  std::uint64_t ms = fileTime / 10000;
  t.milliseconds = static_cast<std::uint16_t>(ms % 1000);
  std::uint64_t seconds = ms / 1000;
  t.second = static_cast<std::uint16_t>(seconds % 60);
  t.minute = static_cast<std::uint16_t>(seconds / 60 % 60);
  t.hour = static_cast<std::uint16_t>(seconds / 3600 % 24);
  std::uint64_t days = seconds / 86400;
  t.dayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  auto leap = [](std::uint64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  std::uint64_t year = 1601;
  while (days >= (leap(year) ? 366u : 365u)) days -= leap(year++) ? 366 : 365;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (true) {
    const std::uint64_t length = static_cast<std::uint64_t>(kDays[month] + (month == 1 && leap(year) ? 1 : 0));
    if (days < length) break;
    days -= length;
    ++month;
  }
  t.year = static_cast<std::uint16_t>(year);
  t.month = static_cast<std::uint16_t>(month + 1);
  t.day = static_cast<std::uint16_t>(days + 1);
  return t;
}

std::string driverDateText(const SystemTime& date) {
  return std::to_string(date.year) + "/" + std::to_string(date.month) + "/" + std::to_string(date.day);
}

std::string umdVersionText(std::uint64_t version) {
  return std::to_string(version >> 48 & 0xffff) + "." + std::to_string(version >> 32 & 0xffff) + "." +
         std::to_string(version >> 16 & 0xffff) + "." + std::to_string(version & 0xffff);
}

std::string hexId(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", id);
  return text;
}

std::vector<std::uint64_t> hexNumbersInName(const std::string& name) {
  // Every match of 0[xX][0-9a-fA-F]+, left to right, each as long as it goes.
  std::vector<std::uint64_t> numbers;
  std::size_t i = 0;
  while (i + 2 < name.size()) {
    if (name[i] != '0' || (name[i + 1] != 'x' && name[i + 1] != 'X') ||
        !std::isxdigit(static_cast<unsigned char>(name[i + 2]))) {
      ++i;
      continue;
    }
    std::size_t end = i + 2;
    while (end < name.size() && std::isxdigit(static_cast<unsigned char>(name[end]))) ++end;
    std::string digits = name.substr(i + 2, end - i - 2);
    const std::size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    if (digits.size() <= 16) numbers.push_back(std::stoull(digits, nullptr, 16));
    i = end;
  }
  return numbers;
}

std::string joinNonEmpty(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += '&';
    out += part;
  }
  return out;
}

}  // namespace device_text
