// The header readers on arbitrary values: they never fail, the Range reader ignores ASCII
// letter case, and white space around a Retry-After value changes nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/transfers/HTTPParsing.hpp"

namespace Parsing = riro::HTTPParsing;

namespace {

bool same(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const riro::Date now = riro::Date::fromUnixSeconds(1445412450);

  std::string upper = value;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (Parsing::lastByteIndexOfRange(value) != Parsing::lastByteIndexOfRange(upper)) __builtin_trap();

  const auto interval = Parsing::retryAfterIntervalOfValue(value, now);
  if (!same(interval, Parsing::retryAfterIntervalOfValue(" \t" + value + "\r\n", now))) __builtin_trap();
  return 0;
}
