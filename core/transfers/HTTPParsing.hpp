// The "Range" and "Retry-After" headers of upload servers, read into numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string_view>

#include "base/Date.hpp"

namespace riro::HTTPParsing {

// Response headers: any sequence of (name, value) pairs, visited in its own order, such as a
// std::vector<std::pair<std::string, std::string>> or a std::map<std::string, std::string>.
template <typename Headers>
concept HeaderSequence = std::ranges::input_range<const Headers> &&
                         requires(std::ranges::range_reference_t<const Headers> header) {
                           { std::string_view(header.first) };
                           { std::string_view(header.second) };
                         };

// Equality up to ASCII letter case.
inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Setting bit 0x20 lower-cases a letter; it matches non-letters only to themselves.
    const char x = a[i];
    const char y = b[i];
    if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z')) return false;
  }
  return true;
}

// The value of the first header whose name is `name` up to ASCII letter case ("range" and
// "RANGE" are "Range"). Header names are ASCII tokens, and no other character folds to a
// letter of the names looked up here.
template <HeaderSequence Headers>
std::optional<std::string_view> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equalsIgnoringAsciiCase(std::string_view(header.first), name)) return std::string_view(header.second);
  }
  return std::nullopt;
}

// The index of the last byte the server holds, from a "Range" value: in lower case without
// any "bytes=", split at "-" with empty pieces dropped, it must leave exactly two pieces, the
// second a decimal integer in the signed 64-bit range with an optional sign and nothing else.
// "bytes=0-524287" gives 524287, "Bytes=0-+7" gives 7; "bytes=-500", "bytes=0-99, 200-299"
// and "bytes=0-99 " give absent.
std::optional<std::int64_t> lastByteIndexOfRange(std::string_view value);

// Seconds to wait, from a "Retry-After" value trimmed of Unicode white space and line breaks
// at both ends:
// - a number as strtod reads it in the "C" locale, whole text consumed, returned unchanged: it
//   can be negative, fractional, infinite or NaN ("inf", "nan", "0x1p4" are numbers);
// - otherwise an HTTP date (see platform/HttpDate.hpp, which also reads the two obsolete
//   forms), as seconds from `now` to it, 0 when it has passed.
// Absent for an empty or blank value or any other text.
std::optional<double> retryAfterIntervalOfValue(std::string_view value, Date now);

// lastByteIndexOfRange() of the "Range" header; absent without one.
template <HeaderSequence Headers>
std::optional<std::int64_t> lastByteIndex(const Headers& headers) {
  const auto value = findHeader(headers, "Range");
  return value ? lastByteIndexOfRange(*value) : std::nullopt;
}

// retryAfterIntervalOfValue() of the "Retry-After" header; absent without one.
template <HeaderSequence Headers>
std::optional<double> retryAfterInterval(const Headers& headers, Date now) {
  const auto value = findHeader(headers, "Retry-After");
  return value ? retryAfterIntervalOfValue(*value, now) : std::nullopt;
}

}  // namespace riro::HTTPParsing
