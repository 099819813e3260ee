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

std::optional<std::int64_t> lastByteIndexOfRange(std::string_view value) {
  // Lower case, with every "bytes=" taken out in one pass from left to right (so "bytbytes=es="
  // leaves "bytes="). Only ASCII letters change case here: no other character lower-cases to
  // a letter of "bytes=", a digit or "-", so the result is the same as with full Unicode rules.
  // Letter case matters only in finding "bytes=": the pieces are split and read the same way
  // in either case.
  constexpr std::string_view kUnit = "bytes=";
  std::string_view text = value;
  if (text.size() >= kUnit.size() && equalsIgnoringAsciiCase(text.substr(0, kUnit.size()), kUnit)) {
    text.remove_prefix(kUnit.size());
  }
  std::string cleaned;
  if (std::ranges::any_of(text, [](char c) { return lowerAscii(c) == 'b'; })) {
    // Another "bytes=" may follow: the rare, slow way.
    cleaned.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
      if (at + kUnit.size() <= text.size() && equalsIgnoringAsciiCase(text.substr(at, kUnit.size()), kUnit)) {
        at += kUnit.size();
      } else {
        cleaned.push_back(text[at++]);
      }
    }
    text = cleaned;
  }

  std::string_view second;
  int pieces = 0;
  while (!text.empty()) {
    const std::size_t dash = text.find('-');
    const std::string_view piece = text.substr(0, dash);
    text.remove_prefix(dash == std::string_view::npos ? text.size() : dash + 1);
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
