// Stand-in for the engine's core library: the common-utilities object,
// answering from the "engine" section of the machine profile.
#include <type_traits>

#include "platform/EngineApi.h"
#include "testbed/engine/StandInMachine.h"

namespace {

namespace engine = platform::engine;

constexpr char kName[] = "ravudurizedez_core";

class CommonUtils final : public engine::ILumoCommonUtils {
 public:
  bool supportsOpenGL33() override {
    const auto m = engine_standin::machine(kName);
    return m && m->engine.openGl33;
  }
};

}  // namespace

extern "C" engine::ILumoCommonUtils* getLumoCommonUtils() {
  static CommonUtils* const utils = new CommonUtils;  // lives as long as the library
  const auto m = engine_standin::machine(kName);
  return m && m->engine.commonUtils ? utils : nullptr;
}

// The declared signature must be the one defined here.
static_assert(std::is_same_v<decltype(&getLumoCommonUtils), engine::GetLumoCommonUtilsFn>);
