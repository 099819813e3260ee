// Texts for instants: in the user's locale and zone (ICU), and ISO 8601 in UTC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Date.hpp"
#include "platform/Calendar.hpp"

namespace riro::platform::DateFormatting {

// The locale's medium date and short time in the calendar's zone and locale, always in the
// Gregorian calendar: "May 1, 2026, 9:30 AM" in en_US, "01.05.2026, 09:30" in de_DE. The
// wording, and characters such as U+202F before "AM", are the locale data's; the calendar is
// the proleptic Gregorian one, as in Calendar. An instant
// outside the calendar's supported range is written as iso8601() instead.
std::string mediumDateShortTime(Date date, const Calendar& calendar);

// The locale's short date and short time, except that a date on the calendar day of `now`, the
// day before or the day after is named by the locale's word for it, capitalised as at the
// start of a sentence: "Today, 9:30 AM", "Yesterday, 11:05 PM", "5/3/26, 9:30 AM". Days are
// calendar days in the calendar's zone. Out-of-range instants as above.
std::string shortDateShortTimeRelative(Date date, Date now, const Calendar& calendar);

// "2026-05-01T09:30:00Z": UTC, whole seconds, with ".250" added when the instant has a
// fraction of a second (rounded to milliseconds). Years outside 0000-9999 are written with a
// sign and at least four digits ("+10000", "-0001"); year 0 is 1 BC, and the calendar is
// the proleptic Gregorian one throughout. An instant that is not finite or lies beyond about
// 300 billion years gives "out of range".
std::string iso8601(Date date);

// Reads "YYYY-MM-DDThh:mm[:ss[.fraction]]" followed by "Z" or an offset "+hh:mm", "+hhmm" or
// "+hh" ("-" likewise); "T" may also be "t" or a space and "Z" may be "z". Four-digit years
// only. Absent for anything else, including fields out of range (month 13, February 30,
// hour 24, offsets of a day or more).
std::optional<Date> parseIso8601(std::string_view text);

}  // namespace riro::platform::DateFormatting
