// Checks for numeric options that say what is wrong in the option's own terms: "not a number"
// for text that is none, the allowed range for one outside it (never clamped, never printed as
// a 300-digit double).
#pragma once

#include <cstdint>
#include <limits>

#include <CLI/CLI.hpp>

namespace harborlift {

// The longest wait an option may ask for: about 31 years, so that its nanoseconds fit.
inline constexpr double kMaxSeconds = 1e9;

// The largest count an option takes.
inline constexpr std::int64_t kMaxCount = std::numeric_limits<std::int64_t>::max();

// A number of seconds, from 0 to kMaxSeconds (fractions allowed).
CLI::Validator secondsRange();

// A whole number from `min` to `max`.
CLI::Validator wholeNumberRange(std::int64_t min, std::int64_t max);

}  // namespace harborlift
