// The record of one backup, restore, export or deletion run, and its JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Date.hpp"
#include "base/Uuid.hpp"
#include "core/reports/ReportKind.hpp"

namespace riro {

// A plain value: copies are independent, equality and hashing take all thirteen fields in
// declaration order (so two reports that differ only in `viewed` are not equal). Only `viewed`
// changes after a report is made; the other fields are public for reading.
struct BackupReport {
  Uuid id;
  Date createdAt;
  bool success = false;
  std::int64_t unchangedFileCount = 0;
  std::int64_t uploadedFileCount = 0;
  std::int64_t failedFileCount = 0;
  // Files the run failed on; with a restore-access marker in `notes`, the folders it skipped.
  std::vector<std::string> failedFiles;
  std::vector<std::string> includedFolders;
  std::optional<std::string> notes;  // may end in restore-access markers
  bool viewed = false;
  std::optional<ReportKind> kind;  // absent in reports written before kinds existed
  std::optional<std::string> exportTargetURL;
  std::optional<std::string> exportTargetId;

  // Every field, none defaulted. Note the order: uploaded before unchanged, the reverse of
  // the fields.
  BackupReport(Uuid id, Date createdAt, bool success, std::int64_t uploadedFileCount,
               std::int64_t unchangedFileCount, std::int64_t failedFileCount,
               std::vector<std::string> failedFiles, std::vector<std::string> includedFolders,
               std::optional<std::string> notes, bool viewed, std::optional<ReportKind> kind,
               std::optional<std::string> exportTargetURL, std::optional<std::string> exportTargetId);

  friend bool operator==(const BackupReport&, const BackupReport&) = default;
};

// Decoding failed; what() names the key and what was wrong with it.
class BackupReportDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON object of one report, keys in field order. Absent optional fields are left out (no
// null); "id" is the upper-case UUID; "createdAt" counts seconds from 2001-01-01T00:00:00Z.
// Throws std::invalid_argument when createdAt is not a finite number, which JSON cannot hold.
nlohmann::ordered_json toJSON(const BackupReport& report);

// Reads one report from a JSON object, field by field in constructor order; the first bad
// field ends decoding with BackupReportDecodingError. Required: "id" (a UUID in either case),
// "createdAt" (any number), "success", "uploadedFileCount", "failedFileCount", "failedFiles",
// "includedFolders", "viewed". "unchangedFileCount" missing or null reads as 0; "notes",
// "kind", "exportTargetURL" and "exportTargetId" missing or null read as absent. A present
// value of the wrong JSON type fails, as does a "kind" other than the four strings. Counts
// must be integers (an integral number such as 3.0 counts as one) within 64-bit range.
// Unknown keys are ignored.
BackupReport backupReportFromJSON(const nlohmann::json& object);

// The history file's form: one compact JSON array, elements in list order. Text that is not
// valid UTF-8 (a path on a disk with another encoding) is written with U+FFFD in place of the
// bad bytes rather than making the whole history unwritable. Throws as toJSON() does.
std::string encodeBackupReports(std::span<const BackupReport> reports);

// Reads such an array; any element that fails to decode fails the whole array, as does text
// that is not JSON or not an array. Throws BackupReportDecodingError.
std::vector<BackupReport> decodeBackupReports(std::string_view text);

}  // namespace riro

template <>
struct std::hash<riro::BackupReport> {
  std::size_t operator()(const riro::BackupReport& report) const noexcept;
};
