#include "platform/Devices.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host/HostPciDevices.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform::host {

namespace {

// The value of the first "key : value" line of /proc/cpuinfo with this key.
bool cpuinfoValue(const char* key, std::string& value) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return true;
  }
  return false;
}

std::string readLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// ALSA cards from /proc/asound/cards: " 0 [PCH            ]: HDA-Intel - HDA Intel PCH".
struct AlsaCard {
  int number = 0;
  std::string id;
  std::string name;
};

std::vector<AlsaCard> alsaCards() {
  std::vector<AlsaCard> cards;
  std::ifstream in("/proc/asound/cards");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    AlsaCard card;
    if (!(fields >> card.number)) continue;  // continuation lines start with blanks and text
    const std::size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    card.id = line.substr(open + 1, close - open - 1);
    while (!card.id.empty() && card.id.back() == ' ') card.id.pop_back();
    const std::size_t dash = line.find(" - ", close);
    card.name = dash == std::string::npos ? card.id : line.substr(dash + 3);
    cards.push_back(std::move(card));
  }
  return cards;
}

std::string endpointId(const AlsaCard& card) { return "{0.0.0.00000000}.{alsa-card-" + card.id + "}"; }

bool hasPlayback(const AlsaCard& card) {
  std::error_code ec;
  const std::filesystem::path dir = "/proc/asound/card" + std::to_string(card.number);
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("pcm", 0) == 0 && !name.empty() && name.back() == 'p') return true;
  }
  return false;
}

class HostDevices final : public IDevices {
 public:
  DisplayDeviceList displayDevices() override {
    DisplayDeviceList list;
    for (auto& pci : enumeratePciDisplayDevices()) list.devices.push_back(std::move(pci.device));
    return list;
  }

  // One output per enabled PCI display device; boot_vga marks the primary one.
  bool enumDisplayDevice(std::uint32_t index, DisplayOutput& output) override {
    std::uint32_t at = 0;
    for (const auto& pci : enumeratePciDisplayDevices()) {
      if (pci.device.problemCode != 0) continue;
      if (at++ != index) continue;
      const std::string& id = pci.device.instanceId;
      output.deviceName = "\\\\.\\DISPLAY" + std::to_string(index + 1);
      output.deviceString = pci.device.driverDesc.text;
      output.stateFlags = pci.bootVga ? devices::kDisplayAttachedToDesktop | devices::kDisplayPrimaryDevice : 0;
      output.deviceId = id.substr(0, id.rfind('\\'));
      return true;
    }
    return false;
  }

  // No performance counters for GPU memory here.
  GpuMemoryCounters gpuMemoryCounters() override { return {}; }

  RegistryAnswer cpuRegistryName(std::string& name) override {
    if (!cpuinfoValue("model name", name)) return {RegistryStep::Open, devices::kErrorFileNotFound};
    return {};
  }

  RegistryAnswer cpuRegistryMhz(std::uint32_t& mhz) override {
    std::string text;
    if (!cpuinfoValue("cpu MHz", text)) return {RegistryStep::Open, devices::kErrorFileNotFound};
    mhz = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return {};
  }

  bool cpuidBrandString(std::string& brand) override {
#if defined(__x86_64__) || defined(__i386__)
    // clang declares the answer int, gcc unsigned.
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000004u) return false;
    unsigned regs[12] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf)
      __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
    char text[49] = {};
    std::memcpy(text, regs, 48);
    brand = text;
    return true;
#else
    (void)brand;
    return false;
#endif
  }

  std::uint32_t processorCount() override {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::uint32_t>(n) : 1;
  }

  MemoryStatus memoryStatus() override {
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return {false, 0, 0};
    const std::uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    return {true, static_cast<std::uint64_t>(si.totalram) * unit,
            (static_cast<std::uint64_t>(si.freeram) + si.bufferram) * unit};
  }

  std::vector<AudioSetupDevice> audioSetupDevices() override {
    std::vector<AudioSetupDevice> out;
    const std::string alsaVersion = readLine("/proc/asound/version");
    for (const AlsaCard& card : alsaCards()) {
      AudioSetupDevice d;
      d.instanceId = "SWD\\MMDEVAPI\\" + endpointId(card);
      d.friendlyName = card.name;
      d.driverKey = "card" + std::to_string(card.number);
      d.driverVersion = alsaVersion;
      out.push_back(std::move(d));
    }
    return out;
  }

  AudioRenderEndpoints activeRenderEndpoints() override {
    AudioRenderEndpoints out;
    for (const AlsaCard& card : alsaCards()) {
      if (hasPlayback(card)) out.endpoints.push_back({endpointId(card), card.name});
    }
    return out;
  }

  ScreenInfo primaryScreen() override {
    // Screens belong to the GUI thread of a GUI application.
    if (!qGuiApp || QThread::currentThread() != qGuiApp->thread()) return {};
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    return {screen->size().width(), screen->size().height(), screen->devicePixelRatio()};
  }
};

}  // namespace

std::unique_ptr<IDevices> makeHostDevices() { return std::make_unique<HostDevices>(); }

}  // namespace platform::host
