/*
 * Tests Uuid's parsing, printing, comparison and hashing. Text in any case must yield the same
 * bytes and hash, and prints back in upper case. Any non-canonical text must parse to nullopt.
 * Distinct byte arrays must stay distinct in an unordered_set and order byte by byte.
 */
#include "base/Uuid.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

namespace riro {
namespace {

TEST(UuidValueTest, ReadsEitherCaseAndWritesUpperCase) {
  // The same digits appear in upper, lower and mixed case, and all must parse to equal values.
  const auto upper = Uuid::fromString("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  const auto lower = Uuid::fromString("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  const auto mixed = Uuid::fromString("0f1E2d3C-4b5A-6978-8796-a5B4c3D2e1F0");
  ASSERT_TRUE(upper && lower && mixed);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(*upper, *mixed);
  EXPECT_EQ(lower->toString(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  // The first digit pair "0f" becomes byte 0, and the last pair "F0" becomes byte 15.
  EXPECT_EQ(lower->bytes()[0], 0x0F);
  EXPECT_EQ(lower->bytes()[15], 0xF0);
  EXPECT_EQ(std::hash<Uuid>{}(*upper), std::hash<Uuid>{}(*lower));
  EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UuidValueTest, RejectsEverythingButTheCanonicalForm) {
  for (const char* text : {
           "", "0F1E2D3C4B5A69788796A5B4C3D2E1F0",            // no hyphens
           "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",          // braces
           " 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",           // space
           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F",             // short
           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F00",           // long
           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG",            // not hex
           "0F1E2D3C-4B5A-697808796-A5B4C3D2E1F0",            // hyphen missing
           "0F1E2D3-C4B5A-6978-8796-A5B4C3D2E1F0",            // hyphen misplaced
       }) {
    // Each text breaks one rule. "hyphen missing" keeps 36 characters but has '0' at index 18.
    // "hyphen misplaced" puts '-' at index 7, where a digit must be.
    EXPECT_EQ(Uuid::fromString(text), std::nullopt) << text;
  }
}

TEST(UuidValueTest, DistinctIdentifiersCompareAndHashApart) {
  std::unordered_set<Uuid> set;
  for (int i = 0; i < 64; ++i) {
    Uuid::Bytes bytes{};
    // Byte i%16 is set to 1+i/16, which ranges from 1 to 4. For example, i=17 sets byte 1 to 2, so
    // all 64 arrays differ.
    bytes[static_cast<std::size_t>(i % 16)] = static_cast<std::uint8_t>(1 + i / 16);
    set.insert(Uuid(bytes));
  }
  // The set counts values distinct under ==. Values whose hashes collided would still be kept, so
  // the size checks equality.
  EXPECT_EQ(set.size(), 64u);
  // The defaulted <=> compares the bytes in order, so the last byte decides here: 1 < 2.
  EXPECT_LT(*Uuid::fromString("00000000-0000-0000-0000-000000000001"),
            *Uuid::fromString("00000000-0000-0000-0000-000000000002"));
}

}  // namespace
}  // namespace riro
