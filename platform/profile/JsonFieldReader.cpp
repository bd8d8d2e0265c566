/*
 * Reads one JSON object per JsonFieldReader, marking each key it is asked for in seen_ and
 * building a JSON Pointer for every error. object and objectArray make a nested reader for a
 * sub-object, pass it to the caller's callback and then call finish on it. Unknown keys at any
 * depth therefore fail once their enclosing object is done. A reader holds a reference to its json
 * value, so that value must outlive the reader.
 */
#include "platform/profile/JsonFieldReader.h"

#include <cctype>

namespace platform::profile {

namespace {

// Applies JSON Pointer escaping so that "~" and "/" stay distinct from the separator: "a/b~c"
// becomes "a~1b~0c".
std::string escapePointerToken(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

const char* typeName(const nlohmann::json& v) {
  if (v.is_boolean()) return "a boolean";
  // Integers are tested before numbers, so 3 reads "an integer" and 3.5 reads "a number". Whatever
  // is left is null.
  if (v.is_number_integer()) return "an integer";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "null";
}

}  // namespace

JsonFieldReader::JsonFieldReader(const nlohmann::json& value, std::string pointer)
    : value_(value), pointer_(std::move(pointer)) {
  // The root reader has an empty pointer, so its error names "/".
  if (!value_.is_object())
    throw ProfileFieldError(pointer_.empty() ? "/" : pointer_, std::string("must be an object, found ") + typeName(value_));
}

bool JsonFieldReader::has(const char* key) const { return value_.contains(key); }

std::vector<std::string> JsonFieldReader::keys() const {
  std::vector<std::string> out;
  for (auto it = value_.begin(); it != value_.end(); ++it) out.push_back(it.key());
  return out;
}

std::string JsonFieldReader::pointerOf(std::string_view key) const {
  return pointer_ + "/" + escapePointerToken(key);
}

const nlohmann::json* JsonFieldReader::take(const char* key) {
  // The key is marked seen even when absent, which is harmless because finish walks only the keys
  // that are present.
  seen_.insert(key);
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

void JsonFieldReader::typeError(const char* key, const char* expected) const {
  // at() finds the key, because callers reach typeError only after take found it.
  throw ProfileFieldError(pointerOf(key), std::string("must be ") + expected + ", found " + typeName(value_.at(key)));
}

std::string JsonFieldReader::string(const char* key, const std::string& fallback) {
  const nlohmann::json* v = take(key);
  if (!v) return fallback;
  if (!v->is_string()) typeError(key, "a string");
  return v->get<std::string>();
}

std::string JsonFieldReader::requiredString(const char* key) {
  // has() is checked first so that an absent key is an error rather than the empty fallback
  // string.
  if (!has(key)) throw ProfileFieldError(pointerOf(key), "is required");
  return string(key, {});
}

bool JsonFieldReader::boolean(const char* key, bool fallback) {
  const nlohmann::json* v = take(key);
  if (!v) return fallback;
  if (!v->is_boolean()) typeError(key, "a boolean");
  return v->get<bool>();
}

std::int64_t JsonFieldReader::integer(const char* key, std::int64_t fallback, std::int64_t min, std::int64_t max) {
  const nlohmann::json* v = take(key);
  if (!v) return fallback;
  if (!v->is_number_integer()) typeError(key, "an integer");
  // An unsigned value above INT64_MAX would not fit get<std::int64_t>, so unsigned values are
  // compared with max first. For example, 18446744073709551615 with max 255 reports "at most 255".
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(max))
    throw ProfileFieldError(pointerOf(key), "is out of range (at most " + std::to_string(max) + ")");
  const std::int64_t n = v->get<std::int64_t>();
  if (n < min || n > max)
    throw ProfileFieldError(pointerOf(key),
                            "is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  return n;
}

std::uint64_t JsonFieldReader::unsignedInteger(const char* key, std::uint64_t fallback, std::uint64_t max) {
  const nlohmann::json* v = take(key);
  if (!v) return fallback;
  if (!v->is_number_integer()) typeError(key, "a non-negative integer");
  if (!v->is_number_unsigned()) throw ProfileFieldError(pointerOf(key), "must not be negative");
  const std::uint64_t n = v->get<std::uint64_t>();
  if (n > max) throw ProfileFieldError(pointerOf(key), "is out of range (at most " + std::to_string(max) + ")");
  return n;
}

std::vector<std::uint8_t> JsonFieldReader::hexBytes(const char* key) {
  const std::string text = string(key, "");
  std::vector<std::uint8_t> bytes;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Whitespace is skipped only before a pair. "0018" and "00 18" both give two bytes, while "0 18"
  // fails at byte 0 because its low digit is a blank.
  for (std::size_t at = 0; at < text.size();) {
    if (std::isspace(static_cast<unsigned char>(text[at]))) {
      ++at;
      continue;
    }
    const int high = digit(text[at]);
    const int low = at + 1 < text.size() ? digit(text[at + 1]) : -1;
    // The byte number in the message counts the bytes already parsed, so "00 1G" names byte 1.
    if (high < 0 || low < 0)
      throw ProfileFieldError(pointerOf(key), "must be pairs of hexadecimal digits like \"00 18 00 00\"; byte " +
                                                  std::to_string(bytes.size()) + " is not");
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    at += 2;
  }
  return bytes;
}

void JsonFieldReader::object(const char* key, const std::function<void(JsonFieldReader&)>& read) {
  const nlohmann::json* v = take(key);
  if (!v) return;
  // Constructing the nested reader throws when the value is not an object.
  JsonFieldReader nested(*v, pointerOf(key));
  read(nested);
  nested.finish();
}

void JsonFieldReader::objectArray(const char* key,
                                  const std::function<void(JsonFieldReader&, std::size_t index)>& read) {
  const nlohmann::json* v = take(key);
  if (!v) return;
  if (!v->is_array()) typeError(key, "an array");
  for (std::size_t i = 0; i < v->size(); ++i) {
    // Each element's pointer carries its index, such as ".../adapters/2".
    JsonFieldReader element((*v)[i], pointerOf(key) + "/" + std::to_string(i));
    read(element, i);
    element.finish();
  }
}

void JsonFieldReader::finish() const {
  // Stops at the first unread key in the object's iteration order.
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    if (!seen_.count(it.key())) throw ProfileFieldError(pointerOf(it.key()), "is not a known field");
  }
}

}  // namespace platform::profile
