#include "platform/profile/DxgiProfile.h"

#include <initializer_list>
#include <limits>
#include <utility>

#include "platform/profile/JsonFieldReader.h"
#include "platform/profile/ResultField.h"
#include "platform/profile/SimulatedCrash.h"

namespace platform {

namespace {

using profile::JsonFieldReader;
using profile::ProfileFieldError;

HResult readResult(JsonFieldReader& r, const char* key) {
  return profile::readResultField(r, key, "DXGI_ERROR_UNSUPPORTED", "0x887A0004");
}

std::string readChoice(JsonFieldReader& r, const char* key, std::initializer_list<const char*> choices) {
  const std::string text = r.string(key, "");
  if (text.empty()) return text;
  std::string list;
  for (const char* choice : choices) {
    if (text == choice) return text;
    list += list.empty() ? "" : ", ";
    list += choice;
  }
  throw ProfileFieldError(r.pointerOf(key), "must be one of " + list + ", found \"" + text + "\"");
}

std::uint32_t readHexId(JsonFieldReader& r, const char* key) {
  const std::string text = r.string(key, "0");
  std::size_t at = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  if (text.size() == at || text.size() - at > 8)
    throw ProfileFieldError(r.pointerOf(key),
                            "must be 1 to 8 hexadecimal digits like \"10DE\", found \"" + text + "\"");
  std::uint32_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else
      throw ProfileFieldError(r.pointerOf(key), "must be hexadecimal digits like \"10DE\", found \"" + text + "\"");
    value = value << 4 | digit;
  }
  return value;
}

FeatureLevel readFeatureLevel(JsonFieldReader& r, const char* key, FeatureLevel fallback) {
  static const struct {
    const char* text;
    FeatureLevel level;
  } levels[] = {{"9_1", FeatureLevel::Level9_1},   {"9_2", FeatureLevel::Level9_2},   {"9_3", FeatureLevel::Level9_3},
                {"10_0", FeatureLevel::Level10_0}, {"10_1", FeatureLevel::Level10_1}, {"11_0", FeatureLevel::Level11_0},
                {"11_1", FeatureLevel::Level11_1}, {"12_0", FeatureLevel::Level12_0}, {"12_1", FeatureLevel::Level12_1},
                {"12_2", FeatureLevel::Level12_2}};
  if (!r.has(key)) return fallback;
  const std::string text = r.string(key, "");
  for (const auto& l : levels) {
    if (text == l.text) return l.level;
  }
  throw ProfileFieldError(r.pointerOf(key), "must be a feature level from \"9_1\" to \"12_2\", found \"" + text + "\"");
}

// "31.0.15.5123": four parts of 16 bits, most significant first.
std::optional<std::uint64_t> readDriverVersion(JsonFieldReader& r, const char* key) {
  if (!r.has(key)) return std::nullopt;
  const std::string text = r.string(key, "");
  std::uint64_t value = 0;
  unsigned parts = 0;
  std::size_t at = 0;
  while (parts < 4) {
    std::size_t end = at;
    std::uint32_t part = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && part <= 0xffff) {
      part = part * 10 + static_cast<std::uint32_t>(text[end] - '0');
      ++end;
    }
    if (end == at || part > 0xffff) break;
    value = value << 16 | part;
    ++parts;
    at = end;
    if (parts < 4) {
      if (at >= text.size() || text[at] != '.') break;
      ++at;
    }
  }
  if (parts != 4 || at != text.size())
    throw ProfileFieldError(r.pointerOf(key), "must be four numbers up to 65535 like \"31.0.15.5123\", found \"" +
                                                  text + "\"");
  return value;
}

void readAdapter(JsonFieldReader& r, DxgiProfile::Adapter& a) {
  a.desc.description = r.requiredString("description");
  a.desc.vendorId = readHexId(r, "vendor_id");
  a.desc.deviceId = readHexId(r, "device_id");
  a.desc.subSysId = readHexId(r, "sub_sys_id");
  a.desc.revision = r.uint32("revision", 0);
  a.desc.flags = r.uint32("flags", 0);
  a.desc.dedicatedVideoMemory = r.unsignedInteger("dedicated_video_memory", 0);
  a.desc.dedicatedSystemMemory = r.unsignedInteger("dedicated_system_memory", 0);
  a.desc.sharedSystemMemory = r.unsignedInteger("shared_system_memory", 0);
  a.desc.luidLow = r.uint32("luid_low", 0);
  a.desc.luidHigh = static_cast<std::int32_t>(r.integer("luid_high", 0, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
  a.userModeDriverVersion = readDriverVersion(r, "umd_version");
  a.featureLevel = readFeatureLevel(r, "feature_level", a.featureLevel);
  a.createDevice = readResult(r, "create_device");
  a.context1 = readResult(r, "context1");
  a.flipDiscardSwapChain = readResult(r, "flip_discard_swap_chain");
  a.legacySwapChain = readResult(r, "legacy_swap_chain");
  a.vertexShader = readResult(r, "vertex_shader");
  a.pixelShader = readResult(r, "pixel_shader");
  for (auto [key, field] : {std::pair{"crash_at", &a.crashAt}, std::pair{"hang_at", &a.hangAt}})
    *field = readChoice(r, key, {"get_desc", "create_device", "query_context1", "create_swap_chain",
                                "create_vertex_shader", "create_pixel_shader"});
  a.crashKind = profile::readCrashKind(r, "crash_kind");
}

}  // namespace

void readDxgiProfile(JsonFieldReader& section, DxgiProfile& into) {
  into.library = section.boolean("library", true);
  const std::string factory2 = section.string("factory2", "ok");
  if (factory2 == "missing") {
    into.factory2EntryPoint = false;
  } else if (factory2 != "ok") {
    const std::optional<HResult> code = parseHresult(factory2);
    if (!code || succeeded(*code))
      throw ProfileFieldError(section.pointerOf("factory2"),
                              "must be \"ok\", \"missing\" or a failure like \"0x887A0004\", found \"" + factory2 +
                                  "\"");
    into.factory2Result = *code;
  }
  into.factory1Result = readResult(section, "factory1");
  into.crashAt = readChoice(section, "crash_at", {"create_factory2", "create_factory1", "enum_adapters"});
  into.crashKind = profile::readCrashKind(section, "crash_kind");
  into.hangAt = readChoice(section, "hang_at", {"create_factory2", "create_factory1", "enum_adapters"});
  section.objectArray("adapters", [&](JsonFieldReader& adapter, std::size_t) {
    into.adapters.emplace_back();
    readAdapter(adapter, into.adapters.back());
  });
}

}  // namespace platform
