#include "core/transfers/HTTPParsing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "platform/CLocaleNumber.hpp"
#include "platform/HttpDate.hpp"

namespace riro::HTTPParsing {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Unicode white space and line breaks (category Z, U+0009 to U+000D, U+0085) in UTF-8.
// Matching whole encoded characters at either end is safe: UTF-8 never starts a character
// inside another.
constexpr std::array<std::string_view, 24> kWhiteSpace = {
    " ",            "\t",           "\n",           "\v",           "\f",           "\r",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

std::size_t whiteSpaceAtStart(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return text.starts_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

std::size_t whiteSpaceAtEnd(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return text.ends_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

std::string_view trimmed(std::string_view text) {
  while (std::size_t n = whiteSpaceAtStart(text)) text.remove_prefix(n);
  while (std::size_t n = whiteSpaceAtEnd(text)) text.remove_suffix(n);
  return text;
}

// An optional "+" or "-", then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;  // from_chars would take a second sign
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::optional<std::int64_t> lastByteIndexOfRange(std::string_view value) {
  // Lower case, with every "bytes=" taken out in one pass from left to right (so "bytbytes=es="
  // leaves "bytes="). Only ASCII letters change case here: no other character lower-cases to
  // a letter of "bytes=", a digit or "-", so the result is the same as with full Unicode rules.
  constexpr std::string_view kUnit = "bytes=";
  std::string text;
  text.reserve(value.size());
  for (std::size_t at = 0; at < value.size();) {
    if (at + kUnit.size() <= value.size() && equalsIgnoringAsciiCase(value.substr(at, kUnit.size()), kUnit)) {
      at += kUnit.size();
    } else {
      text.push_back(lowerAscii(value[at++]));
    }
  }

  std::string_view second;
  int pieces = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t dash = rest.find('-');
    const std::string_view piece = rest.substr(0, dash);
    rest.remove_prefix(dash == std::string_view::npos ? rest.size() : dash + 1);
    if (piece.empty()) continue;
    if (++pieces == 2) second = piece;
    if (pieces > 2) return std::nullopt;
  }
  if (pieces != 2) return std::nullopt;
  return parseDecimalInteger(second);
}

std::optional<double> retryAfterIntervalOfValue(std::string_view value, Date now) {
  const std::string_view text = trimmed(value);
  if (text.empty()) return std::nullopt;
  if (const auto seconds = platform::CLocaleNumber::parseDouble(text)) return *seconds;
  const auto date = platform::HttpDate::parse(text, now);
  if (!date) return std::nullopt;
  return std::max(date->secondsSince(now), 0.0);
}

}  // namespace riro::HTTPParsing
