/*
 * Checks that the stub gives out its fixed token both before and after a refresh.
 */
#include "core/providers/MockTokenProvider.hpp"

#include <gtest/gtest.h>

#include "platform/RunBlocking.hpp"

namespace riro {
namespace {

TEST(MockTokenProviderTest, AlwaysTheSameTokenAndARefreshThatChangesNothing) {
  MockTokenProvider provider;
  // The calls go through the base reference, so the test exercises the overrides.
  TokenProvider& tokens = provider;
  EXPECT_EQ(platform::runBlocking(tokens.accessToken()), "stub-grant");
  platform::runBlocking(tokens.refresh());
  EXPECT_EQ(platform::runBlocking(tokens.accessToken()), "stub-grant");
}

}  // namespace
}  // namespace riro
