// The user's calendar: Gregorian, in the time zone named by TZ (else the system's zone).
#pragma once

#include <optional>

#include "base/Date.hpp"

namespace riro::platform {

// `date` moved by `days` calendar days in the user's time zone: the same wall-clock time on
// the day that many days away, so across a daylight-saving change the distance is not a
// multiple of 24 hours. A wall-clock time that does not exist on the target day (skipped by a
// change) moves forward by the length of the gap. Sub-second parts are kept.
//
// The zone is read from TZ on every call ("Europe/Berlin", ":Europe/Berlin", a path into the
// zoneinfo tree, or a name the zone database knows); when TZ is unset or names no zone, the
// system's zone is used. Absent when the calendar cannot produce the date (a date outside its
// range, or not a number).
std::optional<Date> addingDays(Date date, int days);

}  // namespace riro::platform
