#include "detectors/IntelDiscreteCardProbe.h"

#include <string>

#include "detectors/IntelApiWrapper.h"
#include "system_wrappers/TraceLog.h"

int detect_intel_discrete_card(int argc, char* argv[]) {
  if (argc < 3 || !argv || !argv[2]) {
    LUMO_DEBUG_PRINT(kTraceError, "ERROR     : ", "args count error");
    return -1;
  }
  const std::string deviceId = argv[2];
  intel_api::IntelApiWrapper& wrapper = intel_api::IntelApiWrapper::instance();
  wrapper.Init();
  const std::int32_t cardType = wrapper.getCardType(deviceId);
  LUMO_DEBUG_PRINT(kTraceStateInfo, "INFO      : ", "device_id:%s card_type:%d", deviceId.c_str(),
                   static_cast<int>(cardType));
  if (cardType == 1) return 1;
  if (cardType == 0) return 0;
  return -1;
}
