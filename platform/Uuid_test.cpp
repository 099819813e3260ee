/*
 * Checks that generated UUIDs, as text or value, match the canonical upper-case version-4 form and
 * do not repeat.
 */
#include "platform/Uuid.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace riro::platform {
namespace {

TEST(UuidTest, IsCanonicalUpperCaseVersion4AndFresh) {
  // The third group starts with the version digit 4, the fourth with a variant digit 8, 9, A or B.
  const std::regex canonical(
      "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string uuid = makeUuidString();
    ASSERT_TRUE(std::regex_match(uuid, canonical)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 1000u);
  const Uuid value = makeUuid();
  EXPECT_TRUE(std::regex_match(value.toString(), canonical)) << value.toString();
  EXPECT_NE(value, makeUuid());
}

}  // namespace
}  // namespace riro::platform
