/*
 * Scans a translated text from one "%" to the next, copying the plain stretches between them. Each
 * sequence is first parsed into a Conversion, then rendered against the next unused argument,
 * whose variant type is checked before it is read. A mismatch therefore leaves the sequence
 * visible in the result instead of misreading an argument.
 */
#include "FormatTranslated.h"

#include <charconv>
#include <optional>

namespace {

struct Conversion {
  enum class Kind { kNone, kPercent, kText, kSigned, kUnsigned, kReal };

  // The defaults describe an unrecognised sequence: only the "%" is copied, and scanning resumes
  // at the character after it.
  Kind kind = Kind::kNone;
  // Characters of the sequence, the "%" included.
  size_t length = 1;
  int precision = 6;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The sequence that begins with the "%" at the position.
Conversion readConversion(std::string_view text, size_t percent) {
  using Kind = Conversion::Kind;
  // A "%" that ends the text has nothing to convert.
  if (percent + 1 >= text.size()) return {};
  switch (text[percent + 1]) {
    case '%':
      return {Kind::kPercent, 2};
    case 's':
    case '@':
      return {Kind::kText, 2};
    case 'd':
      return {Kind::kSigned, 2};
    case 'u':
      return {Kind::kUnsigned, 2};
    case 'f':
      return {Kind::kReal, 2};
    case '.':
      break;
    default:
      return {};
  }
  size_t at = percent + 2;
  int precision = 0;
  while (at < text.size() && isDigit(text[at]) && at - percent - 2 < 2) precision = precision * 10 + (text[at++] - '0');
  // Refuses "%.f" for having no digit and "%.123f" because the third digit stands where the "f"
  // must be.
  if (at == percent + 2 || at >= text.size() || text[at] != 'f') return {};
  // For "%.2f", at is percent + 3 here, so the length is 4 and the precision 2.
  return {Kind::kReal, at + 1 - percent, precision};
}

std::optional<double> realOf(const TranslatedArgument::Value& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  // Integers beyond 2^53 may be rounded by this conversion.
  if (const auto* number = std::get_if<int64_t>(&value)) return static_cast<double>(*number);
  if (const auto* number = std::get_if<uint64_t>(&value)) return static_cast<double>(*number);
  return std::nullopt;
}

std::string fixed(double number, int precision) {
  // The longest double in fixed notation has 309 digits before the point.
  char buffer[512];
  // Unlike printf, to_chars ignores the locale, so the decimal separator is always a point. Sign,
  // 309 digits, point and at most 99 decimals make 410 characters, which fit the buffer.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, precision);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// The argument as the conversion shows it; none when it is of another kind.
std::optional<std::string> render(const Conversion& conversion, const TranslatedArgument::Value& value) {
  using Kind = Conversion::Kind;
  switch (conversion.kind) {
    case Kind::kText:
      if (const auto* text = std::get_if<std::string>(&value)) return *text;
      return std::nullopt;
    case Kind::kSigned:
      if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
      if (const auto* number = std::get_if<uint64_t>(&value)) return std::to_string(*number);
      return std::nullopt;
    case Kind::kUnsigned:
      if (const auto* number = std::get_if<uint64_t>(&value)) return std::to_string(*number);
      // A negative value is refused rather than shown wrapped to a huge unsigned number.
      if (const auto* number = std::get_if<int64_t>(&value); number && *number >= 0) return std::to_string(*number);
      return std::nullopt;
    case Kind::kReal:
      if (const auto real = realOf(value)) return fixed(*real, conversion.precision);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string formatTranslated(std::string_view text, std::span<const TranslatedArgument> arguments) {
  std::string result;
  result.reserve(text.size());
  size_t nextArgument = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t percent = text.find('%', at);
    if (percent == std::string_view::npos) {
      result.append(text.substr(at));
      break;
    }
    result.append(text.substr(at, percent - at));
    const Conversion conversion = readConversion(text, percent);
    std::optional<std::string> shown;
    if (conversion.kind == Conversion::Kind::kPercent) {
      shown = "%";
    } else if (nextArgument < arguments.size()) {
      shown = render(conversion, arguments[nextArgument].value());
      // An argument that does not fit stays available: "%d of %s" with the single text "a" gives
      // "%d of a".
      if (shown) ++nextArgument;
    }
    result.append(shown ? *shown : std::string(text.substr(percent, conversion.length)));
    at = percent + conversion.length;
  }
  return result;
}
