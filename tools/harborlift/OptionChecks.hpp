// Checks for options that say what is wrong in the option's own terms: "not a number" for text
// that is none, the allowed range for a number outside it (never clamped, never printed as a
// 300-digit double), an empty path refused rather than made absolute as nothing. CLI11 puts the
// option's name before the message.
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

// A path that is not empty.
CLI::Validator nonEmptyPath();

}  // namespace harborlift
