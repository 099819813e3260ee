#include "core/providers/RevisionPruner.hpp"

#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/providers/InternetDateTime.hpp"

namespace riro {
namespace {

using RevisionPruner::revisionsToDelete;
using Ids = std::vector<std::string>;

RevisionMetadata at(std::string id, std::optional<std::string> time, bool pinned = false) {
  return RevisionMetadata{std::move(id), std::move(time), std::nullopt, pinned};
}

TEST(RevisionPrunerTest, KeepsTheNewestAndThePinnedAndDeletesTheRestInInputOrder) {
  // Input order deliberately differs from time order.
  const std::vector<RevisionMetadata> abc{at("C", "2026-01-01T00:00:00Z"), at("A", "2026-03-01T00:00:00Z", true),
                                          at("B", "2026-02-01T00:00:00Z")};
  const std::vector<RevisionMetadata> pinnedOld{
      at("r1", "2026-01-05T00:00:00Z"), at("r2", "2026-01-01T00:00:00Z", true), at("r3", "2026-01-04T00:00:00Z"),
      at("r4", "2026-01-02T00:00:00Z"), at("r5", "2026-01-03T00:00:00Z")};
  const struct {
    const char* name;
    std::vector<RevisionMetadata> revisions;
    std::int64_t keep;
    Ids expected;
  } cases[] = {
      {"nothing kept below one", abc, 0, {}},
      {"negative", abc, -3, {}},
      {"empty list", {}, 2, {}},
      {"keep all", abc, 3, {}},
      {"keep more than all", abc, 10, {}},
      {"pinned newest uses a place", abc, 1, {"C", "B"}},
      {"pinned newest, two places", abc, 2, {"C"}},
      {"pinned old kept too", pinnedOld, 2, {"r4", "r5"}},
      {"fraction and none compare",
       {at("a", "2026-01-01T00:00:00.5Z"), at("b", "2026-01-01T00:00:00Z"), at("c", "2026-01-01T00:00:00.25Z")},
       2,
       {"b"}},
      {"offsets are instants",  // 10:30+01:00 is 09:30Z, earlier than 10:00Z
       {at("plus", "2026-01-01T10:30:00+01:00"), at("utc", "2026-01-01T10:00:00Z"),
        at("minus", "2026-01-01T05:00:00-04:00")},
       1,
       {"plus", "minus"}},
      {"unusable times are the oldest",
       {at("feb30", "2026-02-30T00:00:00Z"), at("absent", std::nullopt), at("old", "1999-01-01T00:00:00Z"),
        at("junk", "yesterday"), at("new", "2026-01-01T00:00:00Z")},
       2,
       {"feb30", "absent", "junk"}},
      {"equal times: earlier in the input is newer",
       {at("x", "2026-01-01T00:00:00Z"), at("y", "2026-01-01T00:00:00Z"), at("z", "2026-01-01T00:00:00Z")},
       2,
       {"z"}},
      {"all unusable: input order decides",
       {at("p", std::nullopt), at("q", "not a date"), at("r", std::nullopt)},
       1,
       {"q", "r"}},
      {"a kept id keeps its twin",
       {at("dup", "2026-01-03T00:00:00Z"), at("other", "2026-01-02T00:00:00Z"), at("dup", "2020-01-01T00:00:00Z")},
       1,
       {"other"}},
  };
  for (const auto& c : cases) EXPECT_EQ(revisionsToDelete(c.revisions, c.keep), c.expected) << c.name;
}

// The rule written out plainly: stable sort, first keepRecent, pinned, rest in input order.
std::vector<std::string> plainly(const std::vector<RevisionMetadata>& revisions, std::int64_t keepRecent) {
  if (keepRecent < 1) return {};
  std::vector<std::pair<double, std::string>> sorted;
  for (const RevisionMetadata& revision : revisions) {
    const auto time = revision.modifiedTime ? parseInternetDateTime(*revision.modifiedTime) : std::nullopt;
    sorted.emplace_back(time.value_or(Date::distantPast()).unixSeconds(), revision.id);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::set<std::string> keep;
  for (std::size_t i = 0; i < sorted.size() && i < static_cast<std::size_t>(keepRecent); ++i) keep.insert(sorted[i].second);
  for (const RevisionMetadata& revision : revisions) {
    if (revision.keepForever) keep.insert(revision.id);
  }
  std::vector<std::string> doomed;
  for (const RevisionMetadata& revision : revisions) {
    if (!keep.contains(revision.id)) doomed.push_back(revision.id);
  }
  return doomed;
}

TEST(RevisionPrunerTest, LongListsWithManyTiesAgreeWithThePlainRule) {
  // Few distinct times and ids, so ties and shared ids are everywhere; small and large
  // keepRecent values take different selection paths.
  std::mt19937 random(7);
  std::vector<RevisionMetadata> revisions;
  for (int i = 0; i < 3000; ++i) {
    std::optional<std::string> time;
    if (random() % 10 != 0) time = "2026-01-0" + std::to_string(1 + random() % 9) + "T00:00:00Z";
    revisions.push_back(at("r" + std::to_string(random() % 2000), time, random() % 40 == 0));
  }
  for (const std::int64_t keep : {1, 5, 256, 257, 1000, 2999}) {
    EXPECT_EQ(revisionsToDelete(revisions, keep), plainly(revisions, keep)) << keep;
  }
}

}  // namespace
}  // namespace riro
