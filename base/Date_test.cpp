/*
 * Checks the conversions between the Unix and reference epochs, including which values come back
 * exactly, and that the distant past and future bracket real instants.
 */
#include "base/Date.hpp"

#include <gtest/gtest.h>

namespace riro {
namespace {

TEST(DateTest, EpochConversionsAndOrdering) {
  const Date reference = Date::fromReferenceSeconds(0);
  EXPECT_EQ(reference.unixSeconds(), 978307200.0);
  EXPECT_EQ(Date::fromUnixSeconds(978307200.5).referenceSeconds(), 0.5);
  EXPECT_LT(Date::distantPast(), Date());
  EXPECT_LT(Date::now(), Date::distantFuture());
  EXPECT_EQ(reference.addingSeconds(90).secondsSince(reference), 90.0);
  EXPECT_EQ(Date::distantPast().referenceSeconds(), -63114076800.0);
  EXPECT_EQ(Date().unixSeconds(), 0.0);
  // Reference seconds are stored as given, with no offset added, so 0.1 comes back bit for bit.
  EXPECT_EQ(Date::fromReferenceSeconds(0.1).referenceSeconds(), 0.1) << "the reference epoch is exact";
  EXPECT_EQ(Date::fromUnixSeconds(-1e9).unixSeconds(), -1e9) << "whole Unix seconds are exact";
}

}  // namespace
}  // namespace riro
