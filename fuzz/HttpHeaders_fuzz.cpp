// The "Range" and "Retry-After" readers on arbitrary values: no crash; the Range reader agrees
// with a slow reading of its rule and so ignores ASCII letter case; white space around a
// Retry-After value changes nothing, and one of plain digits is that many seconds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transfers/HTTPParsing.hpp"

namespace Parsing = riro::HTTPParsing;

namespace {

// In lower case, every "bytes=" removed (one pass, left to right), split at "-" with empty
// pieces dropped: exactly two pieces, the second an optional "+" and decimal digits in range.
std::optional<std::int64_t> slowLastByteIndex(std::string_view value) {
  std::string lower;
  for (const char c : value) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  std::string text;
  for (std::size_t i = 0; i < lower.size();) {
    if (lower.compare(i, 6, "bytes=") == 0) {
      i += 6;
    } else {
      text += lower[i++];
    }
  }
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : text + "-") {
    if (c != '-') {
      piece += c;
    } else if (!piece.empty()) {
      pieces.push_back(std::move(piece));
      piece.clear();
    }
  }
  if (pieces.size() != 2) return std::nullopt;
  std::string_view digits = pieces[1];
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::int64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(number, 10, &number) || __builtin_add_overflow(number, c - '0', &number)) {
      return std::nullopt;
    }
  }
  return number;
}

bool same(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  // The seeds' HTTP date lies half a minute after this moment.
  const riro::Date now = riro::Date::fromUnixSeconds(1445412450);

  const auto lastByte = Parsing::lastByteIndexOfRange(value);
  if (lastByte != slowLastByteIndex(value)) __builtin_trap();
  std::string upper = value;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (Parsing::lastByteIndexOfRange(upper) != lastByte) __builtin_trap();

  const auto interval = Parsing::retryAfterIntervalOfValue(value, now);
  if (!same(interval, Parsing::retryAfterIntervalOfValue(" \t" + value + "\r\n", now))) __builtin_trap();
  if (!value.empty() && value.size() <= 15 && value.find_first_not_of("0123456789") == std::string::npos) {
    if (interval != static_cast<double>(std::stoll(value))) __builtin_trap();
  }
  return 0;
}
