/*
 * Checks a JSON text against size and nesting bounds, parses it, and hands out members by key with
 * lenient conversions. The accessors that convert a member fetch it through one lookup that yields
 * null for a missing key, which is why absent and null read alike. A value that cannot be
 * converted ends in an exception naming the key and both types.
 */
#include "JsonReader.h"

#include "TextValues.h"

#include <climits>
#include <cmath>

namespace platform {
namespace {

// Whether the brackets of the text nest deeper than the limit, strings aside.
bool nestsTooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char character = text[at];
    if (inString) {
      // Skips the escaped character, so an escaped quote does not end the string and brackets
      // after it still count as text.
      if (character == '\\')
        ++at;
      else if (character == '"')
        inString = false;
    } else if (character == '"') {
      inString = true;
    } else if (character == '[' || character == '{') {
      // The 64th level passes and the 65th is refused.
      if (++depth > JsonReader::kMaximumDepth) return true;
    } else if ((character == ']' || character == '}') && depth > 0) {
      // Kinds of bracket are not matched, as malformed text is left to the parser. A surplus
      // closing bracket must not take the unsigned depth below zero.
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> JsonReader::overBounds(std::string_view text) {
  if (text.size() > kMaximumSize) return "longer than " + std::to_string(kMaximumSize) + " bytes";
  if (nestsTooDeep(text)) return "nested deeper than " + std::to_string(kMaximumDepth) + " levels";
  return std::nullopt;
}

std::optional<JsonReader> JsonReader::parse(std::string_view text) {
  if (overBounds(text)) return std::nullopt;
  // With exceptions turned off, a malformed text comes back as a discarded value.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return JsonReader(std::move(parsed));
}

// True for a key whose value is null, which the accessors below treat as absent.
bool JsonReader::has(const std::string& key) const { return object.is_object() && object.contains(key); }

std::optional<std::string> JsonReader::text(const std::string& key) const {
  const nlohmann::json& found = value(key);
  if (found.is_null()) return std::nullopt;
  if (!found.is_string()) wrongType(key, "a text");
  return found.get<std::string>();
}

std::optional<std::vector<nlohmann::json>> JsonReader::array(const std::string& key) const {
  const nlohmann::json& found = value(key);
  if (found.is_null()) return std::nullopt;
  if (!found.is_array()) wrongType(key, "an array");
  return found.get<std::vector<nlohmann::json>>();
}

std::optional<JsonReader> JsonReader::member(const std::string& key) const {
  const nlohmann::json& found = value(key);
  if (found.is_null()) return std::nullopt;
  if (!found.is_object()) wrongType(key, "an object");
  // The new reader holds its own copy of the object and does not depend on this one's lifetime.
  return JsonReader(found);
}

int JsonReader::intValue(const std::string& key) const {
  const nlohmann::json& found = value(key);
  if (found.is_null()) return 0;
  if (found.is_boolean()) return found.get<bool>() ? 1 : 0;
  // Tested before the signed case, which also matches unsigned numbers: a huge value cast to
  // int64_t would turn negative. 3000000000 becomes 2147483647.
  if (found.is_number_unsigned()) return static_cast<int>(std::min<uint64_t>(found.get<uint64_t>(), INT_MAX));
  if (found.is_number_integer()) return static_cast<int>(std::clamp<int64_t>(found.get<int64_t>(), INT_MIN, INT_MAX));
  if (found.is_number_float()) {
    const double number = std::trunc(found.get<double>());
    // The range is compared before the cast, since casting a double outside the int range is
    // undefined. -2.7 gives -2 and 1e20 gives INT_MAX.
    return number >= INT_MAX ? INT_MAX : number <= INT_MIN ? INT_MIN : static_cast<int>(number);
  }
  if (found.is_string()) return leadingInteger(found.get<std::string>());
  wrongType(key, "a number");
}

bool JsonReader::boolValue(const std::string& key) const {
  const nlohmann::json& found = value(key);
  if (found.is_null()) return false;
  if (found.is_boolean()) return found.get<bool>();
  // Compared without truncation, so 0.5 is true here although intValue() gives 0 for it.
  if (found.is_number()) return found.get<double>() != 0;
  if (found.is_string()) return textReadsAsTrue(found.get<std::string>());
  wrongType(key, "a boolean");
}

const nlohmann::json& JsonReader::value(const std::string& key) const {
  // Static, so the returned reference stays valid after the call.
  static const nlohmann::json absent;
  // The public constructor takes any JSON value; one that is not an object simply has no members.
  if (!object.is_object()) return absent;
  const auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

void JsonReader::wrongType(const std::string& key, const char* expected) const {
  throw JsonTypeError("\"" + key + "\" is " + std::string(value(key).type_name()) + ", not " + expected);
}

}  // namespace platform
