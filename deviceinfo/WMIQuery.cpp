#include "deviceinfo/WMIQuery.h"

#include "system_wrappers/TraceLog.h"

namespace em {

WMIQuery::WMIQuery(platform::IFirmware& firmware) : firmware_(firmware) {}

bool WMIQuery::Initialize() {
  services_.reset();
  platform::HResult hr = firmware_.createWmiLocator(locator_);
  if (platform::failed(hr)) {
    LUMO_ERROR("Failed to create IWbemLocator object. Err code = 0x%x", static_cast<unsigned>(hr));
    return false;
  }
  std::unique_ptr<platform::IWmiServices> services;
  hr = locator_->connectServer("ROOT\\CIMV2", services);
  if (platform::failed(hr)) {
    LUMO_ERROR("Could not connect. Error code. Err code = 0x%x", static_cast<unsigned>(hr));
    return false;
  }
  hr = services->setProxyBlanket();
  if (platform::failed(hr)) {
    LUMO_ERROR("Could not set proxy blanket. Err code = 0x%x", static_cast<unsigned>(hr));
    return false;
  }
  services_ = std::move(services);
  return true;
}

bool WMIQuery::Query(const std::string& wql, std::vector<platform::WmiObject>& rows) {
  rows.clear();
  if (!services_) return false;
  const platform::HResult hr = services_->execQuery("WQL", wql, rows);
  if (platform::failed(hr)) {
    LUMO_ERROR("Query for operating system name failed. Err code = 0x%x", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

}  // namespace em
