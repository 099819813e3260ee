/*
 * Turns Date instants into text and reads ISO 8601 text back. The locale formats go through ICU,
 * using the Calendar's locale with the Gregorian calendar forced and the Calendar's zone. They
 * fall back to iso8601() when the instant is outside the Calendar's range or ICU cannot build a
 * formatter. The relative form keeps the locale's date-and-time pattern but swaps its date part
 * for a quoted day word ("Today") when the date is within one calendar day of now. iso8601() and
 * parseIso8601() use their own integer civil-date conversions and do not depend on ICU or the
 * zone.
 */
#include "platform/DateFormatting.hpp"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace riro::platform::DateFormatting {
namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Non-finite values are rejected first, so NaN never reaches the range comparisons.
bool inCalendarRange(Date date) {
  return std::isfinite(date.unixSeconds()) && date >= Calendar::minimumSupported() &&
         date <= Calendar::maximumSupported();
}

// The calendar's locale with the Gregorian calendar forced, so a locale whose default calendar
// is another one (th_TH, ...) gets Gregorian patterns that agree with Calendar's fields.
icu::Locale gregorianLocale(const Calendar& calendar) {
  // If setting the keyword fails, the status is ignored and the locale is returned unchanged.
  icu::Locale locale(calendar.localeIdentifier().c_str());
  UErrorCode status = U_ZERO_ERROR;
  locale.setKeywordValue("calendar", "gregorian", status);
  return locale;
}

std::unique_ptr<icu::DateFormat> dateTimeFormat(icu::DateFormat::EStyle dateStyle,
                                                const Calendar& calendar) {
  // The time is always kShort; only the date style varies between the two public formatters.
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      dateStyle, icu::DateFormat::kShort, gregorianLocale(calendar)));
  // A null result makes both callers fall back to iso8601().
  if (format == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  // A fresh GregorianCalendar in the Calendar's zone, so the formatter shows local time for that
  // zone, not the process's default zone.
  auto gregorian = std::make_unique<icu::GregorianCalendar>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZoneIdentifier())),
      gregorianLocale(calendar), status);
  // Proleptic, as Calendar is, so early dates read the same in both.
  gregorian->setGregorianChange(-1e18, status);
  // Checked after both the constructor and setGregorianChange, since either can set the shared
  // status. On failure the unique_ptr frees the calendar.
  if (U_FAILURE(status)) return nullptr;
  // adoptCalendar takes ownership, which is why the pointer is released instead of copied.
  format->adoptCalendar(gregorian.release());
  return format;
}

// ICU's UDate counts milliseconds since the Unix epoch, so seconds are scaled by 1000.
UDate millis(Date date) { return date.unixSeconds() * 1000.0; }

// The locale's word for the day `offset` days from today ("Today", "Yesterday", "Tomorrow").
std::optional<icu::UnicodeString> relativeDayName(int offset, const Calendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  // A new formatter is built on each call; the long style with sentence-start capitalisation gives
  // words like "Today" and "Heute".
  icu::RelativeDateTimeFormatter formatter(gregorianLocale(calendar), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE,
                                           status);
  if (U_FAILURE(status)) return std::nullopt;
  // The sign of offset picks the direction: -1 gives LAST (yesterday), 1 gives NEXT (tomorrow), 0
  // gives THIS (today).
  const UDateDirection direction = offset < 0   ? UDAT_DIRECTION_LAST
                                   : offset > 0 ? UDAT_DIRECTION_NEXT
                                                : UDAT_DIRECTION_THIS;
  icu::UnicodeString name;
  formatter.format(direction, UDAT_ABSOLUTE_DAY, name, status);
  // An empty name is treated like a failure, so the caller keeps the plain short date.
  if (U_FAILURE(status) || name.isEmpty()) return std::nullopt;
  return name;
}

// -1, 0 or 1 when `date` falls on the day before, the day of or the day after `now`.
std::optional<int> nearbyDayOffset(Date date, Date now, const Calendar& calendar) {
  // Days are compared as year, month and day in the Calendar's zone. For example, with now at
  // 16:00Z on May 1 and a date at 03:30Z on May 1, New York puts the date on April 30, so the
  // result is -1.
  const auto day = calendar.components(date);
  if (!day) return std::nullopt;
  for (int offset = -1; offset <= 1; ++offset) {
    // now is shifted by whole calendar days, not by 86400 seconds. The first offset from -1 to 1
    // whose components match is returned.
    const auto shifted = calendar.addingDays(now, offset);
    const auto other = shifted ? calendar.components(*shifted) : std::nullopt;
    if (other && other->year == day->year && other->month == day->month && other->day == day->day) {
      return offset;
    }
  }
  return std::nullopt;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  // Floor division for negative years, so each 400-year era starts on a multiple of 400.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

Civil civilFromDays(std::int64_t days) {
  // Reverses daysFromCivil: shifts the epoch to the start of the March-based era and splits days
  // into 146097-day (400-year) eras.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  // A month of January or February belongs to the next civil year, which undoes the shift made in
  // daysFromCivil.
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned daysInMonth(std::int64_t year, unsigned month) {
  constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12; parseIso8601 checks this before calling.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` decimal digits at `at`, advancing it.
std::optional<unsigned> digits(std::string_view text, std::size_t& at, std::size_t count) {
  // Fails when fewer than count characters remain, so a short field such as "9:30" for the hour
  // cannot be read as two digits.
  if (text.size() - at < count) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  at += count;
  return value;
}

// Consumes one character only if it is one of allowed; used for separators such as "Tt " where
// several characters are accepted.
bool expect(std::string_view text, std::size_t& at, std::string_view allowed) {
  if (at >= text.size() || allowed.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

}  // namespace

std::string mediumDateShortTime(Date date, const Calendar& calendar) {
  if (!inCalendarRange(date)) return iso8601(date);
  const auto format = dateTimeFormat(icu::DateFormat::kMedium, calendar);
  if (format == nullptr) return iso8601(date);
  icu::UnicodeString text;
  format->format(millis(date), text);
  return utf8(text);
}

std::string shortDateShortTimeRelative(Date date, Date now, const Calendar& calendar) {
  if (!inCalendarRange(date)) return iso8601(date);
  const auto format = dateTimeFormat(icu::DateFormat::kShort, calendar);
  if (format == nullptr) return iso8601(date);
  // Only dates within one calendar day of now get a word. Every other date uses the plain short
  // format at the end.
  const auto offset = nearbyDayOffset(date, now, calendar);
  const auto name = offset ? relativeDayName(*offset, calendar) : std::nullopt;
  // Swapping the date part needs the pattern text, which only SimpleDateFormat exposes; any other
  // formatter keeps the plain output.
  auto* pattern = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  if (name && pattern != nullptr) {
    // Put the quoted day name where the combined pattern has the date, so the locale's own
    // joining of date and time is kept ("heute, 08:00", "aujourd’hui 08:00").
    const std::unique_ptr<icu::DateFormat> dateOnly(icu::DateFormat::createDateInstance(
        icu::DateFormat::kShort, gregorianLocale(calendar)));
    auto* datePattern = dynamic_cast<icu::SimpleDateFormat*>(dateOnly.get());
    icu::UnicodeString combined;
    icu::UnicodeString dateText;
    pattern->toPattern(combined);
    if (datePattern != nullptr) datePattern->toPattern(dateText);
    // The date-only pattern is searched for inside the combined one. For example, with a combined
    // "M/d/yy, h:mm a" and a date pattern "M/d/yy", at is 0 and the first 6 characters are
    // replaced.
    const std::int32_t at = dateText.isEmpty() ? -1 : combined.indexOf(dateText);
    if (at >= 0) {
      icu::UnicodeString quoted(*name);
      // In ICU patterns a literal quote is written as two, so quotes inside the word are doubled
      // before the whole word is quoted as literal text.
      quoted.findAndReplace(u"'", u"''");
      quoted = icu::UnicodeString(u"'") + quoted + icu::UnicodeString(u"'");
      combined.replace(at, dateText.length(), quoted);
      // This changes the formatter's pattern, which is safe because the formatter was built for
      // this one call.
      pattern->applyPattern(combined);
      icu::UnicodeString text;
      pattern->format(millis(date), text);
      return utf8(text);
    }
  }
  // Reached when there is no day word or the date pattern is not found in the combined one.
  icu::UnicodeString text;
  format->format(millis(date), text);
  return utf8(text);
}

std::string iso8601(Date date) {
  const double seconds = date.unixSeconds();
  // Beyond 1e19 seconds the day count could overflow int64 or the year text; such values are
  // rejected first.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e19) return "out of range";
  double whole = std::floor(seconds);
  // The fraction rounds to the nearest millisecond. For example, -0.0004 floors to -1 with 999.6
  // ms, which rounds to 1000 and carries into the next second.
  auto milliseconds = static_cast<int>(std::lround((seconds - whole) * 1000.0));
  if (milliseconds == 1000) {
    whole += 1;
    milliseconds = 0;
  }
  // Whole days and seconds of the day separately: 1e19 seconds does not fit in int64 once
  // multiplied, but its day count does.
  const double dayCount = std::floor(whole / 86400.0);
  const auto days = static_cast<std::int64_t>(dayCount);
  // Floor division keeps secondOfDay between 0 and 86399 even for instants before 1970; -1 gives
  // day -1 and second 86399.
  const auto secondOfDay = static_cast<std::int64_t>(whole - dayCount * 86400.0);
  const Civil civil = civilFromDays(days);

  char year[32];
  // Negative years are written with a minus sign and at least four digits, so -1 becomes "-0001".
  if (civil.year < 0) {
    std::snprintf(year, sizeof year, "-%04lld", static_cast<long long>(-civil.year));
  } else if (civil.year > 9999) {
    std::snprintf(year, sizeof year, "+%lld", static_cast<long long>(civil.year));
  } else {
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(civil.year));
  }
  char rest[48];
  std::snprintf(rest, sizeof rest, "-%02u-%02uT%02d:%02d:%02d", civil.month, civil.day,
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60));
  std::string text = std::string(year) + rest;
  // The fraction is added only when present, so whole seconds keep the short form.
  if (milliseconds != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", milliseconds);
    text += fraction;
  }
  return text + "Z";
}

std::optional<Date> parseIso8601(std::string_view text) {
  std::size_t at = 0;
  // Exactly four year digits: a signed or two-digit year fails here.
  const auto year = digits(text, at, 4);
  if (!year || !expect(text, at, "-")) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !expect(text, at, "-")) return std::nullopt;
  const auto day = digits(text, at, 2);
  // The date and time may be separated by "T", "t" or a space.
  if (!day || !expect(text, at, "Tt ")) return std::nullopt;
  const auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ":")) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute) return std::nullopt;
  unsigned second = 0;
  double fraction = 0;
  // Seconds are optional, and a fraction is accepted only after seconds, with either "." or ",".
  if (at < text.size() && text[at] == ':') {
    ++at;
    const auto parsed = digits(text, at, 2);
    if (!parsed) return std::nullopt;
    second = *parsed;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
      ++at;
      double scale = 0.1;
      const std::size_t start = at;
      // Reads any number of fraction digits. For example, ",25" gives 0.2 + 0.05.
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        fraction += scale * (text[at] - '0');
        scale /= 10;
        ++at;
      }
      // A separator with no digits after it, as in "00.Z", is rejected.
      if (at == start) return std::nullopt;
    }
  }
  // Fields are range-checked only after the whole time has been read; daysInMonth rejects February
  // 29 in years that are not leap years.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || second > 59) {
    return std::nullopt;
  }

  int offsetSeconds = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto offsetHours = digits(text, at, 2);
    if (!offsetHours) return std::nullopt;
    unsigned offsetMinutes = 0;
    // Minutes of the offset are optional only when the text ends after the hours. A colon must be
    // followed by two digits, so "+02:" fails.
    if (at < text.size()) {
      if (text[at] == ':') ++at;
      const auto parsed = digits(text, at, 2);
      if (!parsed) return std::nullopt;
      offsetMinutes = *parsed;
    }
    if (*offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    offsetSeconds = sign * static_cast<int>(*offsetHours * 3600 + offsetMinutes * 60);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  const std::int64_t days = daysFromCivil(*year, *month, *day);
  // The offset is subtracted to reach UTC. For example, 04:30 at -05:00 gives 04:30 + 5 h = 09:30
  // UTC.
  const std::int64_t whole =
      days * 86400 + *hour * 3600 + *minute * 60 + second - offsetSeconds;
  return Date::fromUnixSeconds(static_cast<double>(whole) + fraction);
}

}  // namespace riro::platform::DateFormatting
