#pragma once

#include <QString>
#include <array>
#include <map>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "deviceinfo/CardVendorType.h"
#include "deviceinfo/GraphicsCardRecord.h"
#include "deviceinfo/GraphicsDeviceInfo.h"
#include "drivercheck/DriverDownloadConfig.h"
#include "settings/LumoDetectorSettings.h"

namespace platform {
class IChildProcess;
class Platform;
enum class DeviceState : std::uint32_t;
}

// One enumeration of the display cards. Published whole and never changed
// afterwards, so a holder may read it from any thread.
struct GraphicsCardList {
  std::vector<GraphicsCardRecord> cards;
  std::uint32_t primaryPosition = 0;  // 1-based; 0 none
  bool opened = true;                 // false: the display class could not be opened

  // The card at the primary position, or nullptr when the position is outside the list.
  const GraphicsCardRecord* primary() const;
};

// Owner of the display-card list: enumerates the PCI display cards once,
// answers lookups on them and decides which card is integrated or discrete.
// The driver-update rules build on the same object.
// Safe to use from several threads: every lookup works on one snapshot of the
// list, and a refresh publishes a new snapshot without touching the old one.
class UpdateDriver {
 public:
  // The process-wide object over the process-wide platform; never destroyed.
  static UpdateDriver& instance();
  explicit UpdateDriver(platform::Platform& platform);
  UpdateDriver(const UpdateDriver&) = delete;
  UpdateDriver& operator=(const UpdateDriver&) = delete;

  // Fills the list once; false only when the display class cannot be opened.
  bool generateGraphcisCardInfo();
  // Drops the list and enumerates again (after a driver was installed).
  // Readers see the old list until the new one is complete.
  void refreshGraphicsCardInfo();
  // The current list, enumerated on first use. Callers that make several
  // lookups hold one snapshot so a refresh in between cannot mix two lists.
  std::shared_ptr<const GraphicsCardList> cardList();

  std::vector<GraphicsCardRecord> getAllGraphicsDeviceInfo();
  std::vector<GraphicsCardRecord> getAllIntelGraphicsDeviceInfo();
  // IDs are parsed as hexadecimal, so case does not matter.
  bool getDeviceInfo(const std::string& vendorIdHex, const std::string& deviceIdHex, GraphicsDeviceInfo& info);
  bool getDeviceInfoByVendorType(CardVendorType vendorType, GraphicsDeviceInfo& info);

  // The primary display's device ID ("PCI\VEN_...&REV_xx"); empty when there is none.
  QString getMainMonitorDeviceID();
  bool getMainMonitorDeviceInfo(GraphicsDeviceInfo& info);

  GraphicsCardType GetGraphicsCardType(const std::string& vendorId, const std::string& deviceId);
  bool getDiscreteCard(std::string& vendorId, std::string& deviceId);
  bool getIntegratedCard(std::string& vendorId, std::string& deviceId);
  bool IsUseDiscreteGraphicsCard();
  bool hasUnknowGraphicsCard();

  // Feature switches "discrete_card_vendor_list" and "known_card_vendor_list", split at ";".
  QStringList GetDiscreteCardVendorList() const;
  QStringList GetKnownCardVendorList() const;

  // The minimum driver dates by key (0 general, 1 NVIDIA, 2 AMD, 3 Intel,
  // 4 Qt hardware rendering), as the remote switches give them.
  void setDriverDateLimits(const std::array<LumoDetectorSettings::DriverDateLimit, 5>& limits);
  // The primary card's current driver is dated before the limit under key 4,
  // or key 0 when 4 is absent (a missing limit is the zero date). False
  // without a primary card or a current driver.
  bool isMainDriverOutdated();

  // A card and its installed driver as the lookups hand them out.
  static void fillDeviceInfo(const GraphicsCardRecord& card, GraphicsDeviceInfo& info);

  // Replaces the list as if it had been enumerated, with the primary card at
  // 1-based `primaryPosition` (0: none).
  void setGraphicsCardInfo(std::vector<GraphicsCardRecord> cards, std::uint32_t primaryPosition);

  // The driver-update rules (drivercheck/UpdateDriverDecision.cpp).
  // Whether the card's driver should be updated and with which package: a
  // white-list entry first, then, for a driver older than its vendor's date
  // limit (or always when !needLimitDriverDate), a general-list entry.
  bool needUpdateGraphicsCardDriver(const std::string& vendorId, const std::string& deviceId, bool needLimitDriverDate,
                                    QString& cardName, std::int32_t& updateType, std::int32_t& isWhiteList,
                                    DriverDownloadConfig& config);
  bool GetWhiteListDriverConfig(const std::string& vendorId, const std::string& deviceId, DriverDownloadConfig& config);
  bool GetGeneralListDriverConfig(const std::string& vendorId, const std::string& deviceId,
                                  DriverDownloadConfig& config);
  // The decision alone, with its log line.
  bool GetMatchDownloadConfig(const std::string& vendorId, const std::string& deviceId, bool needLimitDriverDate,
                              DriverDownloadConfig& config);
  // Replaces one entry of the date-limit table (the one setDriverDateLimits fills).
  void SetDriverDateLimit(int index, int year, int month, int day);
  // The primary card's current driver is older than its vendor's date limit.
  bool isMainMonitorUseOldDriver();
  // From the vendor's "update_driver_type_*" switch: 2 download the package, else 1.
  std::int32_t getUpdateDriverType(const std::string& vendorId);
  // The NVIDIA driver model, "standard", "dch" or "unknown"; "unknown" for other vendors.
  QString getDriverType(const std::string& vendorId);
  static QString getVendorName(CardVendorType vendorType);
  // Starts the host application with "-updateDriver <updateType>" and does not wait for it.
  bool UpdateDriverInNewProcess(int updateType);

  // A package's installer, elevated, run in `workingDirectory` (where its files are: the checked
  // copy that runs may live elsewhere); null when it could not start.
  std::unique_ptr<platform::IChildProcess> CreateUpdateDriverProcess(const std::string& exePath,
                                                                    const std::string& workingDirectory);
  // The host application installs the driver from an INF file for the card (elevated where
  // User Account Control is on); null when it could not start.
  std::unique_ptr<platform::IChildProcess> CreateUpdateZipDriverProcess(const std::string& hwInstanceId,
                                                                       const std::string& infPath,
                                                                       const std::string& hwId);
  // A card's hardware ID: its instance ID without the instance part ("PCI\VEN_..&REV_xx").
  static std::string hardwareIdOf(const std::string& instanceId);

  // Switches every display device off and on again: 0, -1 when there is none to reset, or
  // the error of a failed state change (the first one: no failure is hidden by a later success).
  std::int32_t ResetGraphicsDevice();
  // 0 or the Windows error of the change.
  std::uint32_t ChangeGraphicsDeviceState(const std::string& instanceId, platform::DeviceState state);

  // One list entry against the installed driver. `checkDriverVersion` holds
  // for the white list. Fills `config` (except name and isWhiteList) on a
  // match; an entry of the wrong shape never matches.
  static bool matchDriverConfigItem(bool checkDriverVersion, bool notebook, const QString& driverType,
                                    const QString& osVersion, const QString& driverName, const QString& driverVersion,
                                    const SystemTime& driverDate, const nlohmann::json& entry,
                                    DriverDownloadConfig& config);
  // "<=10.0.22000", ">6.1", "10.0" prefixes and bounds of "support_os" against "major.minor.build".
  static bool matchSupportOs(const QString& osVersion, const nlohmann::json& supportOs);

 private:
  using Snapshot = std::shared_ptr<const GraphicsCardList>;

  Snapshot published() const;
  void publish(Snapshot list);
  // A fresh enumeration; touches nothing published.
  Snapshot enumerate();
  GraphicsCardType cardType(const GraphicsCardList& list, const std::string& vendorId, const std::string& deviceId);
  bool firstCardOfType(GraphicsCardType type, std::string& vendorId, std::string& deviceId);
  // The limit for a card's vendor: its own entry, else entry 0, else the zero date.
  LumoDetectorSettings::DriverDateLimit dateLimitFor(CardVendorType vendorType) const;
  bool findListConfig(bool whiteList, const std::string& vendorId, const std::string& deviceId,
                      DriverDownloadConfig& config);

  platform::Platform& platform_;
  std::mutex enumerateMutex_;  // one enumeration at a time; taken before mutex_
  mutable std::mutex mutex_;   // guards m_vecGraphicsCard (the pointer, not the list)
  Snapshot m_vecGraphicsCard;  // null until generated
  std::map<int, LumoDetectorSettings::DriverDateLimit> dateLimits_;  // guarded by mutex_
};
