/*
 * Builds CLI11 validators that inspect an option's text and return an error message, or an empty
 * string to accept it. Numbers are parsed here only to be judged, whole text or nothing, with
 * out-of-range values reported by the range rather than as unparseable.
 */
#include "tools/harborlift/OptionChecks.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace harborlift {

CLI::Validator secondsRange() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The whole text must be consumed: "10s" is not a number, while "1e3" is. NaN is refused
        // here; "inf" parses and fails the range check.
        if (text.empty() || end != text.c_str() + text.size() || std::isnan(value)) {
          return "\"" + text + "\" is not a number of seconds";
        }
        // Written negated so any value not inside the bounds fails, infinities included.
        if (!(value >= 0 && value <= kMaxSeconds)) return "\"" + text + "\" is not from 0 to 1000000000 seconds";
        return {};
      },
      "SECONDS");
}

CLI::Validator wholeNumberRange(std::int64_t min, std::int64_t max) {
  const std::string range = "from " + std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Overflow is a range error, not a format error: "99999999999999999999" is reported as not
        // from min to max.
        if (error == std::errc::result_out_of_range) return "\"" + text + "\" is not " + range;
        // from_chars takes no leading spaces or "+", so "+5" and " 5" are not whole numbers.
        if (error != std::errc() || end != text.data() + text.size()) return "\"" + text + "\" is not a whole number";
        if (value < min || value > max) return "\"" + text + "\" is not " + range;
        return {};
      },
      "INTEGER");
}

CLI::Validator nonEmptyPath() {
  return CLI::Validator([](std::string& text) -> std::string { return text.empty() ? "an empty path names nothing" : ""; },
                        "PATH");
}

}  // namespace harborlift
