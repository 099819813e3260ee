// Numbers in the "C" locale, whatever locale the process runs in.
#pragma once

#include <optional>
#include <string_view>

namespace riro::platform::CLocaleNumber {

// The whole of `text` read by strtod_l(3) in the "C" locale: an optional sign, then decimal
// digits with an optional "." fraction and exponent, a hexadecimal float ("0x1.8p1"), or
// "inf", "infinity", "nan", "nan(...)" in any letter case. Out-of-range values come back as
// strtod gives them (infinite, or rounded towards zero), so the result can be negative,
// infinite or NaN. Absent when any of the text is left over or comes before the number
// (spaces included), or nothing is a number.
std::optional<double> parseDouble(std::string_view text);

}  // namespace riro::platform::CLocaleNumber
