#pragma once

#include "platform/ServicePlatform.h"

namespace platform::host {

// Answers from the Linux machine the program runs on.
class HostPlatform final : public ServicePlatform {
 public:
  HostPlatform();
};

}  // namespace platform::host
