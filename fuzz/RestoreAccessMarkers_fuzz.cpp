// Restore-access markers in a report's notes: no crash on any notes, the readings agree with
// each other, and a marker appended to notes that hold none reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/reports/RestoreAccessReportFormatting.hpp"

namespace Formatting = riro::RestoreAccessReportFormatting;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first 16 bytes choose the counts; the rest are the notes.
  std::int64_t counts[2] = {0, 0};
  const std::size_t head = size < sizeof counts ? size : sizeof counts;
  std::memcpy(counts, data, head);
  const std::string_view notes(reinterpret_cast<const char*>(data) + head, size - head);
  const auto [backedUp, skipped] = counts;

  const bool allSkipped = Formatting::isAllSkipped(notes);
  const auto partial = Formatting::partialSkippedFolderCount(notes);
  if (partial && *partial < 1) __builtin_trap();
  if (Formatting::hasRestoreAccessSkip(notes) != (allSkipped || partial.has_value())) __builtin_trap();
  if (Formatting::reportsSummary(notes).has_value() != Formatting::hasRestoreAccessSkip(notes)) __builtin_trap();
  (void)Formatting::skippedPathsListLabel(notes, backedUp);
  (void)Formatting::notificationBody(backedUp, skipped);

  const std::string appended = Formatting::appendToNotes(notes, backedUp, skipped);
  if (!appended.starts_with(notes)) __builtin_trap();
  if (notes.find("|restore-access:") == std::string_view::npos) {
    if (skipped < 1) {
      if (appended != notes) __builtin_trap();
    } else if (backedUp == 0) {
      if (!Formatting::isAllSkipped(appended)) __builtin_trap();
    } else if (Formatting::partialSkippedFolderCount(appended) != skipped || Formatting::isAllSkipped(appended)) {
      __builtin_trap();
    }
  }
  return 0;
}
