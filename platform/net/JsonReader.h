#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A value of a reply that has another type than its reader expects.
class JsonTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the members of a JSON object as the application's services read a web-service reply.
class JsonReader {
 public:
  // Deeper nesting than this is refused.
  static constexpr size_t kMaximumDepth = 64;
  // A longer text is refused: as long as the longest reply body taken.
  static constexpr size_t kMaximumSize = 16 * 1024 * 1024;

  // The reader of a JSON text whose top value is an object; none for any other text.
  static std::optional<JsonReader> parse(std::string_view text);
  // Why the text is over the bounds every reader of outside JSON keeps (size, nesting); none within them.
  static std::optional<std::string> overBounds(std::string_view text);

  explicit JsonReader(nlohmann::json object) : object(std::move(object)) {}

  bool has(const std::string& key) const;
  // None when the key is absent or null; JsonTypeError when the value is of another type.
  std::optional<std::string> text(const std::string& key) const;
  std::optional<std::vector<nlohmann::json>> array(const std::string& key) const;
  std::optional<JsonReader> member(const std::string& key) const;
  // A number truncated toward zero (clamped to the int range), the leading integer of a text (0 without one), 1 or
  // 0 for a boolean, 0 when absent or null; JsonTypeError for an array or an object.
  int intValue(const std::string& key) const;
  // True for true, a non-zero number, or a text that begins, after blanks, a sign and zeros, with Y, y, T, t or a
  // digit 1 to 9; false when absent or null; JsonTypeError for an array or an object.
  bool boolValue(const std::string& key) const;

  const nlohmann::json& json() const { return object; }

 private:
  // The value of the key, or null when absent.
  const nlohmann::json& value(const std::string& key) const;
  [[noreturn]] void wrongType(const std::string& key, const char* expected) const;

  nlohmann::json object;
};

}  // namespace platform
