// Markers in a report's notes for folders a run skipped because it lost access to them, and
// the texts every place that shows such a report derives from them.
//
// Two markers may end a report's notes: "|restore-access:all-skipped" (no folder was backed
// up) and "|restore-access:partial:<count>" (some were; <count> were skipped). Each is
// appended with no separator of its own; its leading "|" ends whatever text came before. The
// all-skipped marker wins wherever both are tested. Texts use the en dash U+2013 and the em
// dash U+2014, "folder" for a count of exactly 1 and "folders" for any other count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/reports/BackupReport.hpp"

namespace riro::RestoreAccessReportFormatting {

inline constexpr std::string_view allSkippedMarker = "|restore-access:all-skipped";
inline constexpr std::string_view partialMarkerPrefix = "|restore-access:partial:";

// `notes` with the marker for this outcome appended: unchanged when nothing was skipped
// (skippedFolderCount < 1), the all-skipped marker when nothing was backed up, else the
// partial marker with the skipped count.
std::string appendToNotes(std::string_view notes, std::int64_t backedUpFolderCount,
                          std::int64_t skippedFolderCount);

// The end-of-run notification; empty when nothing was skipped.
std::string notificationBody(std::int64_t backedUpFolderCount, std::int64_t skippedFolderCount);

// True when the notes contain the all-skipped marker anywhere.
bool isAllSkipped(std::optional<std::string_view> notes);

// The count of the first partial marker, when it is a positive decimal integer that fits in
// 64 bits (an optional sign, digits, nothing else). The count text is the first non-empty
// "|"-separated piece after the marker, so "partial:|5" reads 5.
std::optional<std::int64_t> partialSkippedFolderCount(std::optional<std::string_view> notes);

// Either marker in a readable form.
bool hasRestoreAccessSkip(std::optional<std::string_view> notes);

// The one-line summary of a report with a marker; absent without one.
std::optional<std::string> reportsSummary(std::optional<std::string_view> notes);

// Heading of a report's list of `count` paths: folders needing access, or failed files.
std::string skippedPathsListLabel(std::optional<std::string_view> notes, std::int64_t count);

// The report's status-menu line, led by the caller's formatted time; absent when the notes are
// absent or hold no readable marker (the menu then shows its ordinary line).
std::optional<std::string> menuBarTitle(const BackupReport& report, std::string_view timeStr);

}  // namespace riro::RestoreAccessReportFormatting
