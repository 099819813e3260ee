#include "core/providers/RevisionPruner.hpp"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_set>

#include "core/providers/InternetDateTime.hpp"

namespace riro::RevisionPruner {
namespace {

// A cheap fingerprint of an id (its length and up to eight bytes from each end), so that most
// ids that are not kept are told apart without hashing them whole.
std::size_t fingerprint(std::string_view id) {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  const std::size_t n = std::min<std::size_t>(id.size(), 8);
  std::memcpy(&head, id.data(), n);
  std::memcpy(&tail, id.data() + id.size() - n, n);
  const std::uint64_t mixed = (head * 0x9E3779B97F4A7C15ULL) ^ (tail + id.size()) * 0xC2B2AE3D27D4EB4FULL;
  return static_cast<std::size_t>(mixed >> 48);
}

// The kept ids, with a filter of their fingerprints in front of the set.
class KeptIds {
 public:
  explicit KeptIds(std::size_t expected) { ids_.reserve(expected); }

  void insert(std::string_view id) {
    ids_.insert(id);
    filter_->set(fingerprint(id));
  }
  bool contains(std::string_view id) const { return filter_->test(fingerprint(id)) && ids_.contains(id); }

 private:
  std::unordered_set<std::string_view> ids_;
  std::unique_ptr<std::bitset<65536>> filter_ = std::make_unique<std::bitset<65536>>();
};

}  // namespace

std::vector<std::string> revisionsToDelete(std::span<const RevisionMetadata> from, std::int64_t keepRecent) {
  if (keepRecent < 1 || static_cast<std::uint64_t>(keepRecent) >= from.size()) return {};
  const std::size_t keepCount = static_cast<std::size_t>(keepRecent);

  std::vector<double> times(from.size());
  for (std::size_t i = 0; i < from.size(); ++i) {
    const auto& text = from[i].modifiedTime;
    const auto time = text ? parseInternetDateTime(*text) : std::nullopt;
    times[i] = time.value_or(Date::distantPast()).unixSeconds();
  }
  // Newest first, ties by input order: a strict total order, so the newest `keepCount` by it
  // are exactly the first `keepCount` of a stable sort, and no full sort is needed.
  const auto newer = [&](std::size_t a, std::size_t b) { return times[a] != times[b] ? times[a] > times[b] : a < b; };
  std::vector<std::size_t> newest;
  if (keepCount <= 256) {
    // One pass with a heap whose top is the oldest of those kept so far.
    newest.resize(keepCount);
    std::iota(newest.begin(), newest.end(), std::size_t{0});
    std::make_heap(newest.begin(), newest.end(), newer);
    for (std::size_t i = keepCount; i < from.size(); ++i) {
      if (!newer(i, newest.front())) continue;
      std::pop_heap(newest.begin(), newest.end(), newer);
      newest.back() = i;
      std::push_heap(newest.begin(), newest.end(), newer);
    }
  } else {
    newest.resize(from.size());
    std::iota(newest.begin(), newest.end(), std::size_t{0});
    std::nth_element(newest.begin(), newest.begin() + static_cast<std::ptrdiff_t>(keepCount), newest.end(), newer);
    newest.resize(keepCount);
  }

  KeptIds kept(keepCount * 2);
  for (const std::size_t i : newest) kept.insert(from[i].id);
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
