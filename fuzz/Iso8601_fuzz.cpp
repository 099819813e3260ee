// The ISO 8601 reader: no crash on any text; what it reads writes as text that reads back to
// the same instant (to the millisecond the writer keeps) and writes again unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/DateFormatting.hpp"

namespace Formatting = riro::platform::DateFormatting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto date = Formatting::parseIso8601(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!date) return 0;
  const std::string text = Formatting::iso8601(*date);
  // The reader takes four-digit years only; an offset can carry an instant past year 9999.
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  const auto reread = Formatting::parseIso8601(text);
  if (!reread) __builtin_trap();
  // Half a millisecond of rounding, and the double's own precision far from 1970.
  const double bound = 0.0005 + std::fabs(date->unixSeconds()) * 1e-15;
  if (std::fabs(reread->secondsSince(*date)) > bound) __builtin_trap();
  if (Formatting::iso8601(*reread) != text) __builtin_trap();
  return 0;
}
