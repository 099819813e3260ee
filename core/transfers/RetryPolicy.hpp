// Exponential back-off with a bounded random jitter, and a wait of that length.
#pragma once

#include <cstdint>
#include <functional>

#include <asio/awaitable.hpp>

namespace riro::RetryPolicy {

// Seconds to wait before retry number `attempt`:
// - attempt < 1: `base` itself, not capped; `jitterProvider` is not called.
// - otherwise base * 2^attempt, replaced by `maxDelay` unless less than it (NaN included);
//   times 1 + min(j, 0.2) for one call j of `jitterProvider`, or exactly 1 when j is negative
//   or NaN; the product, replaced by `maxDelay` unless less than it.
double delay(std::int64_t attempt, double base, double maxDelay, const std::function<double()>& jitterProvider);

// Waits delay(attempt, base, maxDelay) seconds on a timer of the awaiting coroutine's executor,
// with a jitter drawn uniformly from the closed range
// RiroVarudozadiConstants::retryPolicyJitterRange out of the kernel's secure random source.
// Never fails and never blocks the thread. Cancelling the awaiting operation (a cancellation
// slot, or losing a race in awaitable operators) ends the wait early and is swallowed: callers
// that care check for cancellation themselves. A caller whose cancellation was requested
// before it awaits sleep() gets Asio's operation_aborted from that co_await itself (Asio checks
// before entering any awaitable, unless the caller turned throw_if_cancelled off).
//
// Delays that no wait can last are made defined: see sleepNanoseconds(). A delay that reaches
// past the timer's latest instant waits until that instant, which in practice means until
// cancelled.
asio::awaitable<void> sleep(std::int64_t attempt, double base, double maxDelay);

// The delay as sleep() waits it: seconds * 10^9 truncated toward zero, with the values that
// have no unsigned 64-bit nanosecond count made defined instead of converted: NaN and
// negative delays give 0 (no wait); infinite ones and those of 2^64 ns (about 584 years) or
// more give the largest count, 2^64 - 1.
std::uint64_t sleepNanoseconds(double seconds);

}  // namespace riro::RetryPolicy
