// Strict reading of internet date-times, the form back ends give revision times in.
#pragma once

#include <optional>
#include <string_view>

#include "base/Date.hpp"

namespace riro {

// "YYYY-MM-DDThh:mm:ss", an optional fraction of any length (".5", ".123456789"), then "Z" or
// an offset "+hh:mm" / "-hh:mm". Upper-case "T" and "Z" only, every field at its fixed width,
// nothing before or after. Absent for anything else, including dates and times that do not
// exist (month 13, February 30, February 29 outside leap years, hour 24, second 60, an offset
// hour above 23). Digits of the fraction beyond what a Date can hold are read and dropped.
std::optional<Date> parseInternetDateTime(std::string_view text);

}  // namespace riro
