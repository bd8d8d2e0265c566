#pragma once

#include "settings/QtSettingsNetwork.h"

namespace settings {

// The HTTP-operate function of the shared library layer: set once at start-up
// by DetectorConfig, used by whoever needs a plain synchronous request.
void setSharedHttpOperate(HttpOperateFunction operate);
HttpOperateFunction sharedHttpOperate();

}  // namespace settings
