/*
 * Tests which revision ids the pruner picks for deletion. It covers the edges of the keep count,
 * pinning, time parsing, ties and duplicate ids.
 */
#include "core/providers/RevisionPruner.hpp"

#include <gtest/gtest.h>

namespace riro {
namespace {

using RevisionPruner::revisionsToDelete;
using Ids = std::vector<std::string>;

// Builds a revision with no size; `pinned` sets keepForever.
RevisionMetadata at(std::string id, std::optional<std::string> time, bool pinned = false) {
  return RevisionMetadata{std::move(id), std::move(time), std::nullopt, pinned};
}

// In abc, A is the newest and is pinned. With one place, A fills it, so C and B are deleted in
// input order; with two places, B stays as well.
TEST(RevisionPrunerTest, KeepsTheNewestAndThePinnedAndDeletesTheRestInInputOrder) {
  // Input order deliberately differs from time order.
  const std::vector<RevisionMetadata> abc{at("C", "2026-01-01T00:00:00Z"), at("A", "2026-03-01T00:00:00Z", true),
                                          at("B", "2026-02-01T00:00:00Z")};
  // The newest are r1 and r3, and r2 is the oldest but pinned, so keeping two deletes only r4 and
  // r5.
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
  // In the fraction case, .5 and .25 rank above a whole second, so only b goes. With offsets, plus
  // is 09:30Z and minus is 09:00Z, so only utc stays. Unusable times rank below the 1999 one, so
  // new and old stay. With duplicates, the newest "dup" keeps its older twin.
  for (const auto& c : cases) EXPECT_EQ(revisionsToDelete(c.revisions, c.keep), c.expected) << c.name;
}

}  // namespace
}  // namespace riro
