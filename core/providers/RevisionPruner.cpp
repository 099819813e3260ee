#include "core/providers/RevisionPruner.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_set>

#include "core/providers/InternetDateTime.hpp"

namespace riro::RevisionPruner {

std::vector<std::string> revisionsToDelete(std::span<const RevisionMetadata> from, std::int64_t keepRecent) {
  if (keepRecent < 1 || static_cast<std::uint64_t>(keepRecent) >= from.size()) return {};
  const std::size_t keepCount = static_cast<std::size_t>(keepRecent);

  std::vector<double> times(from.size());
  for (std::size_t i = 0; i < from.size(); ++i) {
    const auto& text = from[i].modifiedTime;
    const auto time = text ? parseInternetDateTime(*text) : std::nullopt;
    times[i] = time.value_or(Date::distantPast()).unixSeconds();
  }
  // Newest first, ties by input order: a strict total order, so the first `keepCount` after a
  // selection are exactly the first `keepCount` of a stable sort, without sorting the rest.
  std::vector<std::size_t> order(from.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto newer = [&](std::size_t a, std::size_t b) { return times[a] != times[b] ? times[a] > times[b] : a < b; };
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keepCount), order.end(), newer);

  std::unordered_set<std::string_view> kept;
  kept.reserve(keepCount * 2);
  for (std::size_t i = 0; i < keepCount; ++i) kept.insert(from[order[i]].id);
  for (const RevisionMetadata& revision : from) {
    if (revision.keepForever) kept.insert(revision.id);
  }
  std::vector<std::string> doomed;
  doomed.reserve(from.size() - keepCount);
  for (const RevisionMetadata& revision : from) {
    if (!kept.contains(revision.id)) doomed.push_back(revision.id);
  }
  return doomed;
}

}  // namespace riro::RevisionPruner
