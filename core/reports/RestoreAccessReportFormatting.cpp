#include "core/reports/RestoreAccessReportFormatting.hpp"

#include <charconv>
#include <limits>

namespace riro::RestoreAccessReportFormatting {
namespace {

constexpr std::string_view kEnDash = "\u2013";
constexpr std::string_view kEmDash = "\u2014";

std::string counted(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " folder" : " folders");
}

std::string allSkippedText() {
  return "Backup skipped " + std::string(kEmDash) + " restore folder access in Harborlift.";
}

// An optional single sign, then digits only; absent on anything else or on overflow.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  // The magnitude is parsed unsigned so that the most negative value is no overflow.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::string appendToNotes(std::string_view notes, std::int64_t backedUpFolderCount,
                          std::int64_t skippedFolderCount) {
  std::string result(notes);
  if (skippedFolderCount < 1) return result;
  if (backedUpFolderCount == 0) return result.append(allSkippedMarker);
  return result.append(partialMarkerPrefix).append(std::to_string(skippedFolderCount));
}

std::string notificationBody(std::int64_t backedUpFolderCount, std::int64_t skippedFolderCount) {
  if (skippedFolderCount < 1) return {};
  if (backedUpFolderCount == 0) return allSkippedText();
  return "Backup completed for " + counted(backedUpFolderCount) + ". " + counted(skippedFolderCount) +
         " skipped " + std::string(kEmDash) + " restore access in Harborlift.";
}

bool isAllSkipped(std::optional<std::string_view> notes) {
  return notes && notes->find(allSkippedMarker) != std::string_view::npos;
}

std::optional<std::int64_t> partialSkippedFolderCount(std::optional<std::string_view> notes) {
  if (!notes) return std::nullopt;
  const auto marker = notes->find(partialMarkerPrefix);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view rest = notes->substr(marker + partialMarkerPrefix.size());
  std::string_view countText;
  while (!rest.empty() && countText.empty()) {
    const auto bar = rest.find('|');
    countText = rest.substr(0, bar);
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  }
  if (countText.empty()) return std::nullopt;
  const auto count = parseSignedDecimal(countText);
  if (!count || *count <= 0) return std::nullopt;
  return count;
}

bool hasRestoreAccessSkip(std::optional<std::string_view> notes) {
  return isAllSkipped(notes) || partialSkippedFolderCount(notes).has_value();
}

std::optional<std::string> reportsSummary(std::optional<std::string_view> notes) {
  if (isAllSkipped(notes)) return allSkippedText();
  if (const auto count = partialSkippedFolderCount(notes)) {
    return counted(*count) + " skipped " + std::string(kEmDash) + " restore access in Harborlift.";
  }
  return std::nullopt;
}

std::string skippedPathsListLabel(std::optional<std::string_view> notes, std::int64_t count) {
  const std::string heading = hasRestoreAccessSkip(notes) ? "Folders needing Restore Access (" : "Failed files (";
  return heading + std::to_string(count) + ")";
}

std::optional<std::string> menuBarTitle(const BackupReport& report, std::string_view timeStr) {
  if (!report.notes) return std::nullopt;
  const std::string lead = std::string(timeStr) + " " + std::string(kEnDash) + " ";
  if (isAllSkipped(report.notes)) {
    return lead + "Skipped " + std::string(kEmDash) + " restore folder access";
  }
  if (const auto count = partialSkippedFolderCount(report.notes)) {
    return lead + counted(*count) + " skipped " + std::string(kEmDash) + " restore access";
  }
  return std::nullopt;
}

}  // namespace riro::RestoreAccessReportFormatting
