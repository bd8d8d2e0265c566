#include "settings/SettingsDocument.h"

#include "platform/JsonDepth.h"

namespace settings::document {

using nlohmann::json;

bool splitPath(std::string_view path, std::vector<std::string>& segments) {
  segments.clear();
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string_view part =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) {
      segments.clear();
      return false;
    }
    segments.emplace_back(part);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Walks the segments in place: every switch read comes through here.
const json* find(const json& document, std::string_view path) {
  if (path.empty()) return nullptr;
  const json* at = &document;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string_view part =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || !at->is_object()) return nullptr;
    const auto it = at->find(part);
    if (it == at->end()) return nullptr;
    at = &*it;
    if (dot == std::string_view::npos) return at;
    start = dot + 1;
  }
}

bool assign(json& document, std::string_view path, json value) {
  std::vector<std::string> segments;
  if (!splitPath(path, segments)) return false;
  json* at = &document;
  for (const std::string& segment : segments) {
    if (!at->is_object()) *at = json::object();
    at = &(*at)[segment];
  }
  *at = std::move(value);
  return true;
}

std::string toText(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

ParsedAnswer parseObject(const std::string& body) {
  ParsedAnswer answer;
  if (platform::jsonNestingBeyond(body)) {
    answer.error = "nested deeper than " + std::to_string(platform::kMaxJsonDepth) + " levels";
    return answer;
  }
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    answer.error = "not JSON";
    return answer;
  }
  if (!parsed.is_object()) {
    answer.error = std::string("JSON ") + parsed.type_name() + ", not an object";
    return answer;
  }
  answer.ok = true;
  answer.document = std::move(parsed);
  return answer;
}

ParsedAnswer parseAnswer(const std::string& body) {
  ParsedAnswer answer = parseObject(body);
  if (!answer.ok) return answer;
  json& top = answer.document;
  const auto code = top.find("code");
  const auto data = top.find("data");
  if (code == top.end() || data == top.end() || !code->is_number_integer() || !data->is_object()) return answer;
  if (code->get<long long>() != 0) {
    answer.ok = false;
    answer.error = "refused with code " + std::to_string(code->get<long long>());
    answer.document = json();
    return answer;
  }
  json inner = std::move(*data);
  answer.document = std::move(inner);
  return answer;
}

}  // namespace settings::document
