/*
 * Checks that nested log sinks each capture only the lines logged while they are the innermost
 * one. "one" and "three" reach the outer sink, "two" reaches only the inner one, and the outer
 * sink is back once the inner scope ends.
 */
#include "platform/Log.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace riro::platform {
namespace {

TEST(LogTest, ScopedSinksCaptureLinesAndRestoreTheOuterSink) {
  std::vector<std::string> outer;
  std::vector<std::string> inner;
  {
    ScopedLogSink outerSink([&](std::string_view line) { outer.emplace_back(line); });
    logLine("[Test] one");
    {
      ScopedLogSink innerSink([&](std::string_view line) { inner.emplace_back(line); });
      logLine("[Test] two");
    }
    logLine("[Test] three");
  }
  EXPECT_EQ(outer, (std::vector<std::string>{"[Test] one", "[Test] three"}));
  EXPECT_EQ(inner, (std::vector<std::string>{"[Test] two"}));
}

}  // namespace
}  // namespace riro::platform
