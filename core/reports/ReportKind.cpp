/*
 * Maps each ReportKind to its string form and back through a single table, so the two directions
 * cannot disagree.
 */
#include "core/reports/ReportKind.hpp"

#include <utility>

namespace riro {
namespace {

constexpr std::pair<ReportKind, std::string_view> kStrings[] = {
    {ReportKind::backup, "backup"},
    {ReportKind::restore, "restore"},
    {ReportKind::export_, "export"},
    {ReportKind::deletion, "deletion"},
};

}  // namespace

std::string_view toString(ReportKind kind) {
  for (const auto& [candidate, text] : kStrings) {
    if (candidate == kind) return text;
  }
  // Only a value outside the table's cases gets here; it yields an empty view.
  return {};
}

std::optional<ReportKind> reportKindFromString(std::string_view text) {
  for (const auto& [kind, candidate] : kStrings) {
    if (candidate == text) return kind;
  }
  // Any text not exactly in the table gives no kind.
  return std::nullopt;
}

}  // namespace riro
