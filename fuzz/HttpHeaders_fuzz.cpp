// The "Range" and "Retry-After" readers: no crash on any value; the Range reader agrees with a
// slow reading of its rule, and a Retry-After of plain digits is that many seconds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transfers/HTTPParsing.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  if (riro::HTTPParsing::lastByteIndexOfRange(value) != slowLastByteIndex(value)) __builtin_trap();

  const auto seconds = riro::HTTPParsing::retryAfterIntervalOfValue(value, riro::Date::fromUnixSeconds(1.7e9));
  if (!value.empty() && value.size() <= 15 && value.find_first_not_of("0123456789") == std::string_view::npos) {
    if (seconds != static_cast<double>(std::stoll(std::string(value)))) __builtin_trap();
  }
  return 0;
}
