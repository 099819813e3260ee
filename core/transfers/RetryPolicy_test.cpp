/*
 * Checks RetryPolicy's delay arithmetic and nanosecond conversion against tables of worked cases,
 * then times real sleeps with steady_clock, run through platform::runBlocking or an io_context.
 * Each timing check allows a small slack above the expected wait. Cancellation is tested two ways:
 * by losing an awaitable-operator race and by a cancellation slot signalled from a second timer.
 */
#include "core/transfers/RetryPolicy.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "platform/RunBlocking.hpp"

namespace riro {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One row of the delay table. The jitter is what the stub provider returns, and expected is
// compared with EXPECT_DOUBLE_EQ, so rounding in products like 4 * 1.2 is tolerated.
struct DelayCase {
  std::int64_t attempt;
  double base;
  double maxDelay;
  double jitter;
  double expected;
};

TEST(RetryPolicy, Delay) {
  // Worked rows: attempt 5 with base 1 gives 32, and times 1.2 that is 38.4. With maxDelay 35 the
  // product 35.2 is capped to 35. Attempt 6 gives 64, capped to 60 before jitter. A NaN or
  // infinite base, and an attempt of int64 max (where 2^attempt is infinite), all end at maxDelay.
  const DelayCase cases[] = {
      {0, 1, 60, 0.2, 1},           // before the first retry: base
      {0, 0.2, 0.1, 0.2, 0.2},      // ... uncapped
      {-1, 7, 1, 0.2, 7},           //
      {1, 1, 60, 0.1, 2.2},         //
      {1, 1, 60, 0.2, 2.4},         //
      {2, 1, 60, 0.5, 4.8},         // jitter capped at 0.2
      {2, 1, 60, -0.3, 4.0},        // negative: factor exactly 1
      {2, 1, 60, kNaN, 4.0},        // NaN: factor exactly 1
      {2, 1, 60, 0.05, 4.2},        // small jitter used as is
      {5, 1, 60, 0.2, 38.4},        //
      {6, 1, 60, 0.1, 60},          // exponential part capped
      {5, 1, 36, 0.1, 35.2},        //
      {5, 1, 35, 0.1, 35},          // product capped
      {3, kNaN, 60, 0.1, 60},       //
      {3, kInfinity, 60, 0.1, 60},  //
      {std::numeric_limits<std::int64_t>::max(), 1, 60, 0.1, 60},
  };
  for (const DelayCase& c : cases) {
    int calls = 0;
    // The stub counts its calls, so the loop also checks that attempts below 1 never draw jitter
    // and later attempts draw exactly once.
    const double result = RetryPolicy::delay(c.attempt, c.base, c.maxDelay, [&] {
      ++calls;
      return c.jitter;
    });
    EXPECT_DOUBLE_EQ(result, c.expected) << "attempt " << c.attempt << " base " << c.base << " jitter " << c.jitter;
    EXPECT_EQ(calls, c.attempt < 1 ? 0 : 1) << "attempt " << c.attempt;
  }
}

TEST(RetryPolicy, SleepNanosecondsMakesEveryDelayDefined) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    double seconds;
    std::uint64_t expected;
  } cases[] = {
      {0.2, 200'000'000},
      {1.5, 1'500'000'000},
      {1e-10, 0},  // truncated toward zero
      {0, 0},
      {-0.0, 0},
      {-1, 0},
      {-kInfinity, 0},
      {kNaN, 0},
      {18446744073.709549, 18446744073709549568u},  // the largest double below 2^64 ns
      {18446744073.709552, kMax},                   // 2^64 ns: one past the range
      {1e300, kMax},
      {kInfinity, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryPolicy::sleepNanoseconds(c.seconds), c.expected) << c.seconds;
  }
}

// Attempt 0 waits the bare base of 0.2 s. Attempt 1 waits 0.2 * 2 = 0.4 s times the jitter factor,
// which these bounds expect to land between 0.44 and 0.48 s, with 0.2 s of scheduling slack.
TEST(RetryPolicy, SleepWaitsTheDelayWithJitterFromTheSecondAttemptOn) {
  auto start = Clock::now();
  platform::runBlocking(RetryPolicy::sleep(0, 0.2, 60));
  double waited = secondsSince(start);
  EXPECT_GE(waited, 0.2);
  EXPECT_LT(waited, 0.2 + 0.2);  // no jitter: 0.22 would be the least with it

  start = Clock::now();
  platform::runBlocking(RetryPolicy::sleep(1, 0.2, 60));
  waited = secondsSince(start);
  EXPECT_GE(waited, 0.44);
  EXPECT_LT(waited, 0.48 + 0.2);
}

// Attempt 0 returns the base uncapped, so the base alone reaches sleepNanoseconds. Negative, NaN
// and minus-infinity bases give 0 ns and return at once, while infinity and 1e300 saturate to the
// timer's latest instant.
TEST(RetryPolicy, SleepOfUnrepresentableDelays) {
  // No wait at all.
  for (double base : {-1.0, kNaN, -kInfinity}) {
    const auto start = Clock::now();
    platform::runBlocking(RetryPolicy::sleep(0, base, 60));
    EXPECT_LT(secondsSince(start), 0.1) << base;
  }
  // The longest wait the timer can hold, which cancellation still ends.
  for (double base : {kInfinity, 1e300}) {
    const auto start = Clock::now();
    platform::runBlocking([&]() -> asio::awaitable<void> {
      asio::steady_timer stop(co_await asio::this_coro::executor, 50ms);
      // The 50 ms stop timer wins the race and the operator cancels sleep(). Because sleep()
      // swallows the abort, the wait ends near 50 ms.
      co_await (RetryPolicy::sleep(0, base, 60) || stop.async_wait(asio::use_awaitable));
    }());
    const double waited = secondsSince(start);
    EXPECT_GE(waited, 0.05) << base;
    EXPECT_LT(waited, 0.05 + 0.1) << base;
  }
}

TEST(RetryPolicy, CancellationEndsTheWaitQuietly) {
  // Losing a race in the awaitable operators.
  auto start = Clock::now();
  auto winner = platform::runBlocking([]() -> asio::awaitable<std::variant<std::monostate, int>> {
    asio::steady_timer stop(co_await asio::this_coro::executor, 50ms);
    // Attempt 10 asks for 1024 s, capped to 60, so only the 50 ms timer can end this race. Variant
    // index 1 shows that the int branch won.
    co_return co_await (RetryPolicy::sleep(10, 1, 60) || [&]() -> asio::awaitable<int> {
      co_await stop.async_wait(asio::use_awaitable);
      co_return 7;
    }());
  }());
  double waited = secondsSince(start);
  EXPECT_EQ(winner.index(), 1u);
  EXPECT_GE(waited, 0.05);
  EXPECT_LT(waited, 0.05 + 0.03);

  // A cancellation slot, signalled while the wait runs.
  asio::io_context context;
  asio::cancellation_signal signal;
  bool finished = false;
  std::exception_ptr failure;
  // The handler receives a null exception_ptr only when sleep() returned normally, so an empty
  // failure shows that the terminal cancellation's operation_aborted was swallowed.
  asio::co_spawn(context, RetryPolicy::sleep(10, 1, 60),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error) {
                   finished = true;
                   failure = error;
                 }));
  asio::steady_timer stop(context, 50ms);
  stop.async_wait([&](std::error_code) { signal.emit(asio::cancellation_type::terminal); });
  start = Clock::now();
  context.run();
  waited = secondsSince(start);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(failure);
  EXPECT_GE(waited, 0.05);
  EXPECT_LT(waited, 0.05 + 0.03);
}

}  // namespace
}  // namespace riro
