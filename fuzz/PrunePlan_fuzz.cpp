// The revisions `harborlift revisions prune-plan` reads, and the plan made from them: no crash;
// a list that reads has one revision per element; the plan is exactly what a slow reading of
// the rule gives (the newest `keep` by time, ties by input order, and pinned ones kept by id,
// the rest named in input order), so it names only revisions in the input and never a kept
// one; and planning again over what the plan keeps deletes nothing more.
//
// Input: one byte, `keep` + 2 (so -2 to 253), then the JSON text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/providers/InternetDateTime.hpp"
#include "core/providers/RevisionPruner.hpp"
#include "tools/harborlift/Command.hpp"
#include "tools/harborlift/RevisionList.hpp"

namespace {

std::vector<std::string> slowPlan(const std::vector<riro::RevisionMetadata>& revisions, std::int64_t keep) {
  if (keep < 1) return {};
  std::vector<double> times;
  for (const auto& revision : revisions) {
    const auto time = revision.modifiedTime ? riro::parseInternetDateTime(*revision.modifiedTime) : std::nullopt;
    times.push_back(time.value_or(riro::Date::distantPast()).unixSeconds());
  }
  std::vector<std::size_t> order(revisions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
  std::set<std::string> kept;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (static_cast<std::int64_t>(i) < keep || revisions[order[i]].keepForever) kept.insert(revisions[order[i]].id);
  }
  std::vector<std::string> doomed;
  for (const auto& revision : revisions) {
    if (!kept.contains(revision.id)) doomed.push_back(revision.id);
  }
  return doomed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::int64_t keep = static_cast<std::int64_t>(data[0]) - 2;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<riro::RevisionMetadata> revisions;
  try {
    revisions = harborlift::parseRevisionList(text);
  } catch (const harborlift::ToolError&) {
    return 0;
  }
  if (revisions.size() != nlohmann::json::parse(text).size()) __builtin_trap();

  const std::vector<std::string> doomed = riro::RevisionPruner::revisionsToDelete(revisions, keep);
  if (doomed != slowPlan(revisions, keep)) __builtin_trap();

  std::vector<riro::RevisionMetadata> remaining;
  const std::set<std::string> gone(doomed.begin(), doomed.end());
  for (const auto& revision : revisions) {
    if (!gone.contains(revision.id)) remaining.push_back(revision);
  }
  if (!riro::RevisionPruner::revisionsToDelete(remaining, keep).empty()) __builtin_trap();
  return 0;
}
