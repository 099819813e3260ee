/*
 * Checks the constants whose literal form is easy to misread: an octal file mode, the inclusive
 * ends of the jitter range, a week's length in seconds, and the group identifier built from the
 * bundle identifier.
 */
#include "core/handoff/RiroVarudozadiConstants.hpp"

#include <type_traits>

#include <gtest/gtest.h>

namespace riro {
namespace {

namespace C = RiroVarudozadiConstants;

TEST(RiroVarudozadiConstantsTest, ValuesThatAreEasyToGetWrong) {
  static_assert(std::is_same_v<decltype(C::defaultPlistFilePermissions), const std::uint16_t>);
  // 0644 in octal is 420 in decimal: 6·64 + 4·8 + 4.
  EXPECT_EQ(C::defaultPlistFilePermissions, 420);
  EXPECT_TRUE(C::retryPolicyJitterRange.contains(0.1));
  EXPECT_TRUE(C::retryPolicyJitterRange.contains(0.2));
  // A value just above 0.2 lies outside, which shows the upper end is closed but no looser.
  EXPECT_FALSE(C::retryPolicyJitterRange.contains(0.2000001));
  // 7·24·3600 = 604800 seconds.
  EXPECT_EQ(C::defaultReconTTLSeconds, 604800.0);
  EXPECT_EQ(C::defaultAppGroupIdentifier, "group." + std::string(C::defaultBundleIdentifier));
}

}  // namespace
}  // namespace riro
