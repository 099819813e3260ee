// Exponential back-off whose jitter the caller supplies.
#pragma once

#include <cstdint>
#include <functional>

#include "base/ClosedRange.hpp"

namespace riro::Backoff {

// Seconds to wait before retry number `attempt`:
// - attempt < 1: `base` itself, not capped by `max`; `jitterProvider` is not called.
// - otherwise base * 2^attempt, or `max` unless that is less than `max` (also when it is not a
//   number); times (1 + jitter), where jitter is one call of `jitterProvider` with negative
//   values raised to 0 and values above `jitter.upperBound` lowered to it (the lower bound
//   takes no part, and a NaN jitter leads to `max`); the product, or `max` unless the product
//   is less than `max`.
// `jitterProvider` is called at most once, before this returns.
double nextDelay(std::int64_t attempt, double base, double max, ClosedRange<double> jitter,
                 const std::function<double()>& jitterProvider);

}  // namespace riro::Backoff
