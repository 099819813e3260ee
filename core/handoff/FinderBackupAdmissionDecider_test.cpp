/*
 * Tests decide against a table of paths and catalogues and against several kinds of text ranges,
 * and checks that the admission enumeration hashes and round-trips through its name. The table
 * pins down that only Unicode canonical equivalence is forgiven. Case, a trailing slash, dot
 * components and a parent or child folder all count as different.
 */
#include "core/handoff/FinderBackupAdmissionDecider.hpp"

#include <array>
#include <list>
#include <set>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace riro {
namespace {

using FinderBackupAdmissionDecider::decide;
constexpr auto kSelect = FinderBackupAdmission::selectExisting;
constexpr auto kAdd = FinderBackupAdmission::addToCatalog;

TEST(FinderBackupAdmissionDeciderTest, DecidesByCanonicalTextEquality) {
  // As their names say, the two strings differ only in how one accented letter is encoded:
  // precomposed in one, decomposed in the other.
  const std::string precomposed = "/Users/ana/Fotos/Mall\xC3\xB8rca Caf\xC3\xA9";
  const std::string decomposed = "/Users/ana/Fotos/Mall\xC3\xB8rca Cafe\xCC\x81";
  struct Case {
    const char* label;
    std::string path;
    std::vector<std::string> catalog;
    FinderBackupAdmission expected;
  };
  const Case cases[] = {
      {"empty catalogue", "/Users/ana", {}, kAdd},
      {"exact", "/Users/ana", {"/Volumes/X", "/Users/ana"}, kSelect},
      {"several times", "/Users/ana", {"/Users/ana", "/Users/ana"}, kSelect},
      {"trailing slash", "/Users/ana/", {"/Users/ana"}, kAdd},
      {"letter case", "/users/ana", {"/Users/ana"}, kAdd},
      {"parent only", "/Users/ana/Docs", {"/Users/ana"}, kAdd},
      {"sub-folder only", "/Users/ana", {"/Users/ana/Docs"}, kAdd},
      {"dot components", "/Users/./ana", {"/Users/ana"}, kAdd},
      {"decomposed against precomposed", decomposed, {precomposed}, kSelect},
      {"precomposed against decomposed", precomposed, {"/x", decomposed}, kSelect},
  };
  for (const Case& c : cases) EXPECT_EQ(decide(c.path, c.catalog), c.expected) << c.label;
}

TEST(FinderBackupAdmissionDeciderTest, AcceptsAnySequenceOfTexts) {
  const std::string decomposed = "/Volumes/Disco/Cafe\xCC\x81";
  const std::string precomposed = "/Volumes/Disco/Caf\xC3\xA9";
  const std::set<std::string> ordered{"/a", precomposed};
  const std::unordered_set<std::string> hashed{"/a", precomposed};
  const std::list<std::string_view> views{"/a", precomposed};
  const std::array<const char*, 2> literals{"/a", "/Volumes/Disco/Caf\xC3\xA9"};
  // A transform view yields strings by value and has no contains, so decide can only walk it.
  const auto upperFirst = std::views::transform(std::vector<std::string>{"/b"},
                                                [](const std::string& s) { return s; });

  // Neither set holds the decomposed bytes, so contains fails and decide must fall back to
  // comparing each element after normalisation.
  EXPECT_EQ(decide(decomposed, ordered), kSelect) << "a set must not stop at a byte lookup";
  EXPECT_EQ(decide(decomposed, hashed), kSelect);
  EXPECT_EQ(decide(decomposed, views), kSelect);
  EXPECT_EQ(decide(decomposed, literals), kSelect);
  EXPECT_EQ(decide("/a", ordered), kSelect);
  EXPECT_EQ(decide("/b", upperFirst), kSelect);
  EXPECT_EQ(decide("/c", upperFirst), kAdd);
}

TEST(FinderBackupAdmissionTest, IsHashableAndRoundTripsItsName) {
  // Inserting kSelect twice still leaves two elements, which shows that equal cases hash alike.
  const std::unordered_set<FinderBackupAdmission> both{kSelect, kAdd, kSelect};
  EXPECT_EQ(both.size(), 2u);
  for (const auto admission : {kSelect, kAdd}) {
    EXPECT_EQ(finderBackupAdmissionFromString(toString(admission)), admission);
  }
  // Parsing is case-sensitive, so a name that differs only in its first letter is rejected.
  EXPECT_EQ(finderBackupAdmissionFromString("SelectExisting"), std::nullopt);
}

}  // namespace
}  // namespace riro
