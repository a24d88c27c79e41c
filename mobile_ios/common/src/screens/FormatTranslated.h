#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// One value put into a translated text: a text, a signed or an unsigned integer, or a real number.
class TranslatedArgument {
 public:
  using Value = std::variant<std::string, int64_t, uint64_t, double>;

  TranslatedArgument(std::string_view text) : held(std::string(text)) {}
  TranslatedArgument(const std::string& text) : held(text) {}
  TranslatedArgument(const char* text) : held(std::string(text ? text : "")) {}
  template <std::signed_integral T>
  TranslatedArgument(T number) : held(static_cast<int64_t>(number)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) TranslatedArgument(T number) : held(static_cast<uint64_t>(number)) {}
  template <std::floating_point T>
  TranslatedArgument(T number) : held(static_cast<double>(number)) {}

  const Value& value() const { return held; }

 private:
  Value held;
};

// Puts the arguments into a translated text. Translations come from files, so the text is never used as a printf
// format: "%s" and "%@" take a text argument, "%d" an integer, "%u" a non-negative integer, "%f" and "%.<1 or 2
// digits>f" a number, each the next argument not yet used, and "%%" gives "%". A sequence whose next argument
// is missing or of another kind, and any other sequence, is kept as written and uses no argument.
std::string formatTranslated(std::string_view text, std::span<const TranslatedArgument> arguments);

template <class... Arguments>
std::string formatTranslated(std::string_view text, const Arguments&... arguments) {
  const std::array<TranslatedArgument, sizeof...(Arguments)> list{TranslatedArgument(arguments)...};
  return formatTranslated(text, std::span<const TranslatedArgument>(list));
}
