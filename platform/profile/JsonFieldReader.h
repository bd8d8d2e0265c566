#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::profile {

// Raised while reading a profile; `field` is the JSON pointer of the culprit.
struct ProfileFieldError : std::runtime_error {
  ProfileFieldError(std::string fieldPointer, const std::string& problem)
      : std::runtime_error(problem), field(std::move(fieldPointer)) {}
  std::string field;
};

// Reads one JSON object strictly: every key must be read by name, of the
// expected type; finish() refuses the keys nobody asked for.
class JsonFieldReader {
 public:
  JsonFieldReader(const nlohmann::json& value, std::string pointer);

  bool has(const char* key) const;
  // Every key of the object, for sections keyed by free names.
  std::vector<std::string> keys() const;
  // The whole key, even one with a NUL inside: an error must name the field it is about.
  std::string pointerOf(std::string_view key) const;

  std::string string(const char* key, const std::string& fallback);
  std::string requiredString(const char* key);
  bool boolean(const char* key, bool fallback);
  std::int64_t integer(const char* key, std::int64_t fallback, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                       std::int64_t max = std::numeric_limits<std::int64_t>::max());
  std::uint64_t unsignedInteger(const char* key, std::uint64_t fallback,
                                std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
  std::uint32_t uint32(const char* key, std::uint32_t fallback) {
    return static_cast<std::uint32_t>(unsignedInteger(key, fallback, std::numeric_limits<std::uint32_t>::max()));
  }

  // Hexadecimal byte pairs, "00 18 00 00"; blanks and line breaks between pairs are ignored.
  std::vector<std::uint8_t> hexBytes(const char* key);

  // Calls `read` with a reader for the nested object when the key is present.
  void object(const char* key, const std::function<void(JsonFieldReader&)>& read);
  // Calls `read` with a reader for each element (each must be an object).
  void objectArray(const char* key, const std::function<void(JsonFieldReader&, std::size_t index)>& read);

  // Throws for the first key that was never read.
  void finish() const;

 private:
  const nlohmann::json* take(const char* key);
  [[noreturn]] void typeError(const char* key, const char* expected) const;

  const nlohmann::json& value_;
  std::string pointer_;
  std::set<std::string> seen_;
};

}  // namespace platform::profile
