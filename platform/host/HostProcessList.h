#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ProcessList.h"

namespace platform::host {

// The processes of this user from /proc, narrowed by `belongs` when it is given.
std::unique_ptr<IProcessList> makeHostProcessList(std::function<bool(std::int64_t id)> belongs);

}  // namespace platform::host
