#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {
class ILibrary;
class Platform;
}  // namespace platform

namespace nvapi {

// Driver settings of the base profile the wrapper knows, by kind.
enum SettingKind : int {
  kAnisoMode = 0,            // mode selector and level, read as one value
  kFxaaEnable = 1,
  kRestoreAllDefaults = 2,   // set only
  kUnusedSetting = 3,
  kGsyncApplicationMode = 4,
};

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusSettingNotFound = -160;

struct Functions;

// NVIDIA's driver interface (nvapi64.dll) for driver versions and the global
// driver-settings profile. One object per use: construction loads the
// library, destruction unloads it. Every get or set opens its own settings
// session and initialises and unloads the interface around it, so nothing is
// held between calls. Unusable when the library or its entry point is
// missing; every operation then returns at once.
class NvapiWrapper {
 public:
  NvapiWrapper();  // over the process-wide platform
  explicit NvapiWrapper(platform::Platform& platform);
  ~NvapiWrapper();
  NvapiWrapper(const NvapiWrapper&) = delete;
  NvapiWrapper& operator=(const NvapiWrapper&) = delete;

  bool usable() const;

  // Reads a setting of the base profile (kinds 0, 1, 3, 4). Returns the
  // interface's status, 0 when read; `value` and `name` are set on success
  // and on the "not found" defaults of kinds 0 and 1.
  int getSetting(int kind, std::uint32_t& value, QString& name);
  // Writes a setting (kinds 0 to 4) and saves the profile when it took.
  int setSetting(int kind, std::uint32_t value);
  // "531.5" for driver 53105; empty when the call is missing or fails.
  QString getDriverAndBranchVersion();
  // "dch", "standard" or "unknown"; asked once per object.
  QString getDriverType();
  // Logs the interface's message for a failed status.
  void PrintError(int status);

 private:
  bool loadNvapiLibrary(platform::Platform& platform);

  std::unique_ptr<platform::ILibrary> library_;
  std::unique_ptr<Functions> functions_;
  std::optional<QString> driverType_;
};

}  // namespace nvapi
