#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

// Pure helpers over settings documents: dotted paths and the service's answers.
namespace settings::document {

// "a.b.c" -> {"a","b","c"}. False for an empty path or an empty segment ("", ".", "a..b", "a.").
bool splitPath(std::string_view path, std::vector<std::string>& segments);

// The value at a dotted path through nested objects; nullptr when absent. Arrays are
// not indexed: a path through an array is absent.
const nlohmann::json* find(const nlohmann::json& document, std::string_view path);

// Sets the value at a dotted path, turning whatever lies on the way into objects.
// False on a malformed path (document unchanged).
bool assign(nlohmann::json& document, std::string_view path, nlohmann::json value);

// Compact JSON text that never throws (invalid UTF-8 is replaced).
std::string toText(const nlohmann::json& value, int indent = -1);

struct ParsedAnswer {
  bool ok = false;
  nlohmann::json document;  // an object when ok
  std::string error;        // our own words, never text from the answer
};

// The body of a settings answer: a JSON object, either the document itself or
// wrapped as {"code": 0, "data": {...}} (any other code is a refusal). Bodies
// nested deeper than platform::kMaxJsonDepth are refused.
ParsedAnswer parseAnswer(const std::string& body);

// A cache or answer body that must be a JSON object; same rules without the wrapper.
ParsedAnswer parseObject(const std::string& body);

}  // namespace settings::document
