#include "core/transfers/Backoff.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace riro {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr ClosedRange<double> kRange{0.1, 0.2};

struct Case {
  std::int64_t attempt;
  double base;
  double max;
  double jitter;
  double expected;
};

TEST(Backoff, NextDelay) {
  const Case cases[] = {
      {0, 5, 1, 0.2, 5},                        // before the first retry: base, uncapped
      {-3, 5, 1, 0.2, 5},                       //
      {1, 1, 60, 0.05, 2.1},                    // below the range's lower bound: used as is
      {1, 1, 60, -1, 2.0},                      // negative: no jitter
      {1, 1, 60, 5, 2.4},                       // above the upper bound: the bound
      {2, 1, 60, 0.15, 4.6},                    //
      {10, 1, 60, 0.2, 60},                     // exponential part capped
      {5, 1, 36, 0.2, 36},                      // 32 * 1.2 capped
      {5, 1, 38.4, 0.2, 38.4},                  // equal to the cap: the cap
      {1, 1, 60, kNaN, 60},                     // NaN jitter survives the clamps and the cap takes it
      {1, kNaN, 60, 0.1, 60},                   // NaN exponential part: the cap
      {std::numeric_limits<std::int64_t>::max(), 1, 60, 0.1, 60},  // 2^huge is infinite
      {3, 0, 60, 0.2, 0},                       //
      {3, kInfinity, 60, 0.2, 60},              //
  };
  for (const Case& c : cases) {
    int calls = 0;
    const double result = Backoff::nextDelay(c.attempt, c.base, c.max, kRange, [&] {
      ++calls;
      return c.jitter;
    });
    EXPECT_DOUBLE_EQ(result, c.expected) << "attempt " << c.attempt << " base " << c.base << " max " << c.max
                                         << " jitter " << c.jitter;
    EXPECT_EQ(calls, c.attempt < 1 ? 0 : 1) << "attempt " << c.attempt;
  }
}

}  // namespace
}  // namespace riro
