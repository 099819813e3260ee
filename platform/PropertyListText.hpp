// Text and calendar helpers shared by the property-list readers and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace riro::platform::plist {

// Decodes one UTF-8 sequence at `pos`, advancing it; -1 for an ill-formed one (overlong,
// surrogate, above U+10FFFF or truncated).
std::int32_t decodeUtf8(std::string_view text, std::size_t& pos);

// XML 1.0's Char production.
bool isXmlChar(std::int32_t code);

void appendUtf8(std::string& out, std::int32_t code);

// "U+XXXX", for messages.
std::string describeCodePoint(std::int32_t code);

// --- Dates: proleptic Gregorian calendar in UTC, whole seconds ---

struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm, exact for every year here).
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

CivilTime civilFromUnixSeconds(std::int64_t seconds);

int daysInMonth(std::int64_t year, int month);

// Seconds of 0000-01-01 and of 9999-12-31T23:59:59 since the Unix epoch: the four-digit
// years, including the year 0 where the distant past falls.
inline constexpr double kFirstWritableSecond = -62167219200.0;
inline constexpr double kLastWritableSecond = 253402300799.0;

}  // namespace riro::platform::plist
