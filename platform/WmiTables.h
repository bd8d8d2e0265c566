#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Firmware.h"

namespace platform {

// What one WMI namespace answers, for backends that know their rows in
// advance: the class rows by class name (compared without case) and the
// results of the connection's calls.
struct WmiNamespaceAnswers {
  HResult proxyBlanket = hresult::kOk;
  HResult query = hresult::kOk;
  std::map<std::string, std::vector<WmiObject>> classes;
};

// Runs "SELECT * FROM <class>" in WQL over the answers; another language
// gives WBEM_E_INVALID_QUERY_TYPE, other text WBEM_E_INVALID_QUERY, an
// unknown class WBEM_E_INVALID_CLASS.
std::unique_ptr<IWmiServices> makeTableWmiServices(WmiNamespaceAnswers answers);

}  // namespace platform
