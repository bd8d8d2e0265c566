#include "platform/profile/EngineProfile.h"

#include <charconv>
#include <limits>

#include "platform/profile/JsonFieldReader.h"

namespace platform {

namespace {

using profile::JsonFieldReader;
using profile::ProfileFieldError;

std::int32_t readInt32(JsonFieldReader& r, const char* key, std::int32_t fallback) {
  return static_cast<std::int32_t>(
      r.integer(key, fallback, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// PCI IDs as the rest of the profile writes them: "10DE", "0x10de".
std::uint32_t readHexId(JsonFieldReader& r, const char* key) {
  const std::string text = r.requiredString(key);
  const std::size_t at = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  std::uint32_t value = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data() + at, last, value, 16);
  if (text.size() == at || text.size() - at > 8 || error != std::errc() || end != last)
    throw ProfileFieldError(r.pointerOf(key), "must be 1 to 8 hexadecimal digits like \"10DE\", found \"" + text + "\"");
  return value;
}

void readRenderGpu(JsonFieldReader& r, EngineProfile::RenderGpu& gpu) {
  gpu.result = readInt32(r, "result", gpu.result);
  if (r.has("name")) gpu.name = r.string("name", {});
  if (r.has("vendor_id")) gpu.vendorId = readHexId(r, "vendor_id");
  if (r.has("device_id")) gpu.deviceId = readHexId(r, "device_id");
}

void readCbr(JsonFieldReader& r, EngineProfile& engine) {
  engine.cbrResult = readInt32(r, "result", engine.cbrResult);
  r.objectArray("adapters", [&](JsonFieldReader& a, std::size_t) {
    EngineProfile::CbrAdapter adapter;
    adapter.vendorId = readHexId(a, "vendor_id");
    adapter.deviceId = readHexId(a, "device_id");
    if (!a.has("result")) throw ProfileFieldError(a.pointerOf("result"), "is required");
    adapter.result = readInt32(a, "result", 0);
    engine.cbrAdapters.push_back(adapter);
  });
}

}  // namespace

std::int32_t EngineProfile::cbrResultFor(std::uint32_t vendorId, std::uint32_t deviceId) const {
  for (const CbrAdapter& a : cbrAdapters) {
    if (a.vendorId == vendorId && a.deviceId == deviceId) return a.result;
  }
  return cbrResult;
}

void readEngineProfile(JsonFieldReader& section, EngineProfile& into) {
  into.lumosdkInit = readInt32(section, "lumosdk_init", into.lumosdkInit);
  into.checkHWDevices = readInt32(section, "check_hw_devices", into.checkHWDevices);
  into.lumoUtils = section.boolean("lumo_utils", into.lumoUtils);
  section.object("cbr", [&](JsonFieldReader& r) { readCbr(r, into); });
  into.createHelper = section.boolean("create_helper", into.createHelper);
  into.editor = section.boolean("editor", into.editor);
  into.editorInit = readInt32(section, "editor_init", into.editorInit);
  into.infoGetter = section.boolean("info_getter", into.infoGetter);
  section.object("render_gpu", [&](JsonFieldReader& r) { readRenderGpu(r, into.renderGpu); });
  into.commonUtils = section.boolean("common_utils", into.commonUtils);
  into.openGl33 = section.boolean("opengl33", into.openGl33);
}

}  // namespace platform
