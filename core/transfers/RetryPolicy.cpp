#include "core/transfers/RetryPolicy.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "platform/SecureRandom.hpp"

namespace riro::RetryPolicy {
namespace {

// RetryPolicy::delay caps whatever jitter it is given at the top of the range sleep() draws from.
constexpr double kJitterCap = RiroVarudozadiConstants::retryPolicyJitterRange.upperBound;

double randomJitter() {
  constexpr auto range = RiroVarudozadiConstants::retryPolicyJitterRange;
  double unit;
  try {
    unit = platform::SecureRandom::unitInterval();
  } catch (const std::system_error&) {
    unit = 1;  // no secure source: wait the longest the range allows rather than fail
  }
  return std::min(range.lowerBound + (range.upperBound - range.lowerBound) * unit, range.upperBound);
}

}  // namespace

double delay(std::int64_t attempt, double base, double maxDelay, const std::function<double()>& jitterProvider) {
  if (attempt < 1) return base;
  double exponential = base * std::pow(2.0, static_cast<double>(attempt));
  if (!(exponential < maxDelay)) exponential = maxDelay;
  const double jitter = jitterProvider();
  const double factor = jitter >= 0 ? 1 + std::min(jitter, kJitterCap) : 1;
  const double result = exponential * factor;
  return result < maxDelay ? result : maxDelay;
}

std::uint64_t sleepNanoseconds(double seconds) {
  const double nanoseconds = seconds * 1e9;
  if (!(nanoseconds > 0)) return 0;
  // 2^64 is exact as a double; every double below it converts without overflow.
  constexpr double limit = 18446744073709551616.0;
  if (nanoseconds >= limit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(nanoseconds);
}

asio::awaitable<void> sleep(std::int64_t attempt, double base, double maxDelay) {
  const std::uint64_t nanoseconds = sleepNanoseconds(delay(attempt, base, maxDelay, randomJitter));
  using Clock = asio::steady_timer::clock_type;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The timer counts signed nanoseconds from the clock's epoch; saturate rather than overflow.
  const Clock::time_point now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now);
  if (nanoseconds >= static_cast<std::uint64_t>(room.count())) {
    timer.expires_at(Clock::time_point::max());
  } else {
    timer.expires_at(now + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds))));
  }
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const std::system_error& error) {
    // Cancellation, including cancellation that came before the wait began.
    if (error.code() != asio::error::operation_aborted) throw;
  }
}

}  // namespace riro::RetryPolicy
