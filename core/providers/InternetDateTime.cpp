/*
 * Reads fixed-width internet date-time text into a Date. The text's separators are checked at
 * fixed positions, each numeric field is read with digits and checked against the calendar, then
 * an optional fraction and a zone are read. daysFromCivil turns the date into days since
 * 1970-01-01, and the time of day minus the zone offset is added. Any text that breaks the layout,
 * or names a date or time that does not exist, gives an empty result.
 */
#include "core/providers/InternetDateTime.hpp"

#include <cstdint>

namespace riro {
namespace {

// Reads `width` digits at `position`; false when any is not a digit.
bool digits(std::string_view text, std::size_t position, std::size_t width, int& value) {
  // The caller guarantees position + width is within text, so no bounds check is made here.
  value = 0;
  for (std::size_t i = position; i < position + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // January and February count as months 13 and 14 of the previous year, so the leap day falls at
  // the end of a year that starts in March.
  year -= month <= 2;
  // Floors the division for negative years so that, for example, year -1 falls in era -1, not era
  // 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // March is index 0, so (153*0+2)/5 is 0. January is index 10, so (153*10+2)/5 is 306.
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Trace for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080. Then
  // 4*146097 + 135080 = 719468, and subtracting 719468 gives 0.
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<Date> parseInternetDateTime(std::string_view text) {
  // "YYYY-MM-DDThh:mm:ss" is 19 characters; at least "Z" follows.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  std::size_t position = 19;
  double fraction = 0;
  // Safe to index: the size check above guarantees at least 20 characters.
  if (text[position] == '.') {
    ++position;
    const std::size_t start = position;
    std::int64_t numerator = 0;
    double denominator = 1;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
      // Digits past the 15th are still consumed, so the zone is found, but they change neither
      // numerator nor denominator.
      if (position - start < 15) {  // beyond 15 digits a double cannot tell the difference
        numerator = numerator * 10 + (text[position] - '0');
        denominator *= 10;
      }
    }
    // A dot followed by no digit, as in ".Z", is rejected.
    if (position == start) return std::nullopt;
    fraction = static_cast<double>(numerator) / denominator;
  }
  int offsetSeconds = 0;
  // "Z" must be the very last character. Checking the length first keeps text[position] from being
  // read at the end of the text.
  if (position + 1 == text.size() && text[position] == 'Z') {
    // UTC
  } else if (position + 6 == text.size() && (text[position] == '+' || text[position] == '-') &&
             text[position + 3] == ':') {
    int offsetHours, offsetMinutes;
    if (!digits(text, position + 1, 2, offsetHours) || !digits(text, position + 4, 2, offsetMinutes) ||
        offsetHours > 23 || offsetMinutes > 59) {
      return std::nullopt;
    }
    // Subtracting the offset gives UTC. "10:30:15+01:00" gives 37815 - 3600 = 34215 seconds into
    // the day.
    offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[position] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::int64_t wholeSeconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  return Date::fromUnixSeconds(static_cast<double>(wholeSeconds) + fraction);
}

}  // namespace riro
