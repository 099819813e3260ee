/*
 * Computes a capped exponential retry delay with caller-supplied jitter.
 */
#include "core/transfers/Backoff.hpp"

#include <cmath>

namespace riro::Backoff {

double nextDelay(std::int64_t attempt, double base, double max, ClosedRange<double> jitter,
                 const std::function<double()>& jitterProvider) {
  if (attempt < 1) return base;
  double exponential = base * std::pow(2.0, static_cast<double>(attempt));
  if (!(exponential < max)) exponential = max;
  double amount = jitterProvider();
  if (amount < 0) amount = 0;
  if (amount > jitter.upperBound) amount = jitter.upperBound;
  // For example, base 1, attempt 5 and jitter 0.2 give 32 * 1.2 = 38.4, which the next line caps
  // when max is 36.
  const double delay = exponential * (1 + amount);
  return delay < max ? delay : max;
}

}  // namespace riro::Backoff
