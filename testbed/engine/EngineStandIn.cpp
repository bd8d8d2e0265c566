// Stand-in for the host's video-editing engine: its four entry points and the
// objects they hand out, answering from the "engine" section of the machine
// profile (and, for the render adapter, the machine's first DXGI adapter).
#include <QString>
#include <algorithm>
#include <iterator>
#include <memory>
#include <type_traits>

#include "platform/EngineApi.h"
#include "testbed/engine/StandInMachine.h"

namespace {

namespace engine = platform::engine;

constexpr char kName[] = "ravudurizedez";

std::optional<platform::MachineProfile> machine() { return engine_standin::machine(kName); }

class Utils final : public engine::ILumoUtils {
 public:
  int checkCbrSupport(std::uint32_t& vendorId, std::uint32_t& deviceId) override {
    const auto m = machine();
    return m ? m->engine.cbrResultFor(vendorId, deviceId) : -1;
  }
};

class InfoGetter final : public engine::ILumoEditorInfoGetter {
 public:
  int getRenderGpuInfo(engine::LumoRenderGpuInfo& info) override {
    const auto m = machine();
    if (!m) return -1;
    const platform::EngineProfile::RenderGpu& gpu = m->engine.renderGpu;
    if (gpu.result != 0) return gpu.result;
    const bool given = gpu.name || gpu.vendorId || gpu.deviceId;
    if (!given && m->dxgi.adapters.empty()) return -1;  // nothing to render on
    platform::AdapterDesc desc;
    if (!m->dxgi.adapters.empty()) desc = m->dxgi.adapters.front().desc;
    info = engine::LumoRenderGpuInfo{};
    const QString name = QString::fromStdString(gpu.name.value_or(desc.description));
    const auto length = std::min<qsizetype>(name.size(), std::size(info.adapterName) - 1);
    std::copy_n(name.utf16(), length, info.adapterName);
    info.vendorId = gpu.vendorId.value_or(desc.vendorId);
    info.deviceId = gpu.deviceId.value_or(desc.deviceId);
    info.subSysId = desc.subSysId;
    info.revision = desc.revision;
    info.dedicatedVideoMemory = desc.dedicatedVideoMemory;
    info.sharedSystemMemory = desc.sharedSystemMemory;
    info.luidLow = desc.luidLow;
    info.luidHigh = desc.luidHigh;
    return 0;
  }
};

class Editor final : public engine::ILumoEditor {
 public:
  int init(int /*mode*/) override {
    const auto m = machine();
    return m ? m->engine.editorInit : -1;
  }
  std::shared_ptr<engine::ILumoEditorInfoGetter> getEditorInfoGetter() override {
    const auto m = machine();
    if (!m || !m->engine.infoGetter) return nullptr;
    return std::make_shared<InfoGetter>();
  }
};

class CreateHelper final : public engine::ILumoCreateHelper {
 public:
  std::shared_ptr<engine::ILumoEditor> createEditor(const std::string& /*name*/) override {
    const auto m = machine();
    if (!m || !m->engine.editor) return nullptr;
    return std::make_shared<Editor>();
  }
};

}  // namespace

extern "C" {

int lumosdkInit(bool /*hardware*/) {
  const auto m = machine();
  return m ? m->engine.lumosdkInit : -1;
}

// Without a machine every failure bit is set.
int checkHWDevices() {
  const auto m = machine();
  return m ? m->engine.checkHWDevices : 0xF;
}

engine::ILumoUtils* getLumoUtils() {
  static Utils* const utils = new Utils;  // lives as long as the library
  const auto m = machine();
  return m && m->engine.lumoUtils ? utils : nullptr;
}

engine::ILumoCreateHelper* getLumoCreateHelper() {
  static CreateHelper* const helper = new CreateHelper;
  const auto m = machine();
  return m && m->engine.createHelper ? helper : nullptr;
}

}  // extern "C"

// The declared signatures must be the ones defined here.
static_assert(std::is_same_v<decltype(&lumosdkInit), engine::LumosdkInitFn>);
static_assert(std::is_same_v<decltype(&checkHWDevices), engine::CheckHWDevicesFn>);
static_assert(std::is_same_v<decltype(&getLumoUtils), engine::GetLumoUtilsFn>);
static_assert(std::is_same_v<decltype(&getLumoCreateHelper), engine::GetLumoCreateHelperFn>);
