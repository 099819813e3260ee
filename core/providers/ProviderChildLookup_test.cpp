/*
 * Tests that a lookup picks the first item of the requested kind and matches names only as whole,
 * canonically equivalent texts.
 */
#include "core/providers/ProviderChildLookup.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace riro {
namespace {

using ProviderChildLookup::firstFileID;
using ProviderChildLookup::firstFolderID;

TEST(ProviderChildLookupTest, FirstMatchOfTheRightKindWins) {
  // The file "a" comes before the folders "b" and "c", and all three are named "Docs".
  const std::vector<ProviderItem> listing{
      {"a", "Docs", false, 3}, {"b", "Docs", true, std::nullopt}, {"c", "Docs", true, std::nullopt}};
  // "b" wins over "c" by order, and the file "a" ahead of it is passed over by kind.
  EXPECT_EQ(firstFolderID("Docs", listing), "b");
  EXPECT_EQ(firstFileID("Docs", listing), "a");
  EXPECT_EQ(firstFolderID("Docs", {}), std::nullopt);
  EXPECT_EQ(firstFileID("Docs", {}), std::nullopt);
}

TEST(ProviderChildLookupTest, NamesMatchWholeUnderCanonicalEquivalenceOnly) {
  const std::string nfc = "Caf\xC3\xA9";   // precomposed é
  const std::string nfd = "Cafe\xCC\x81";  // e + combining acute
  const std::vector<ProviderItem> listing{{"x", nfd, true, std::nullopt}, {"y", "Docs", true, std::nullopt}};
  EXPECT_EQ(firstFolderID(nfc, listing), "x");
  EXPECT_EQ(firstFolderID(nfd, listing), "x");
  // Changes of case, leading or trailing spaces, a prefix, a trailing slash and the empty name all
  // fail to match.
  for (const char* other : {"docs", "DOCS", " Docs", "Docs ", "Doc", "Docs/", ""}) {
    EXPECT_EQ(firstFolderID(other, listing), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace riro
