// HTTP dates, as servers send them in headers such as "Retry-After".
#pragma once

#include <optional>
#include <string_view>

#include "base/Date.hpp"

namespace riro::platform::HttpDate {

// Reads the whole of `text` as an HTTP date in GMT, with ICU in the "en_US_POSIX" locale and
// strict (non-lenient) parsing:
// - "Wed, 21 Oct 2015 07:28:00 GMT", the pattern "EEE',' dd MMM yyyy HH':'mm':'ss 'GMT'";
// - where that does not match, the two obsolete forms that HTTP recipients must still accept:
//   "Wednesday, 21-Oct-15 07:28:00 GMT" (a two-digit year is the one within 50 years either
//   side of `now`, later years taken as the past) and "Wed Oct 21 07:28:00 2015" (asctime,
//   the day padded with a space or a zero).
// ICU takes the weekday without checking it against the date, accepts the long day name for
// the short one and more than one space where one is written, and reads the year as given
// ("15" in the first form is the year 15). Absent for anything else.
//
// Pure and safe on any thread: each thread parses with its own copy of formatters prepared once.
std::optional<Date> parse(std::string_view text, Date now);

}  // namespace riro::platform::HttpDate
