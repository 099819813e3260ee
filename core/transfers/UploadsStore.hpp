// The uploads store: failed reconciliation attempts per local file. Part of
// ReconciliationHelpers, apart so that it builds without the HTTP session and coroutines.
//
// A JSON file, usually uploadsFileURL(appSupport):
//
//   { "uploads": { "<local path>": { "failedAttempts": 2,
//                                    "lastFailedAttempt": "2024-03-01T12:00:00Z", ... }, ... },
//     "timestamp": "2024-03-01T12:00:00Z", ... }
//
// The main application owns the file and its entries; these operations read and change only
// "failedAttempts", "lastFailedAttempt" and the root's "timestamp", keep every other key and
// value as it was, and never create the file, "uploads" or an entry. Dates are ISO 8601 in UTC
// with whole seconds and "Z", and only that form is read back. Changes replace the file
// atomically (pretty-printed, the existing key order kept) while holding an advisory lock on
// "<store>.lock" (so "uploads.json.lock"), so that changes from several threads or processes
// all survive; reads take no lock. A store larger than maxStoreBytes is not read. None of the
// operations fails: failures give absent, false or no change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Date.hpp"
#include "core/handoff/RiroVarudozadiConstants.hpp"

namespace riro::ReconciliationHelpers {

inline constexpr std::string_view storeFolderName = "RiroVarudozadi";
inline constexpr std::string_view storeFileName = "uploads.json";
inline constexpr std::string_view lockSuffix = ".lock";
inline constexpr std::uintmax_t maxStoreBytes = 64u << 20;

// <appSupport>/RiroVarudozadi/uploads.json
std::filesystem::path uploadsFileURL(const std::filesystem::path& appSupport);

// The entry's "failedAttempts": a number truncated toward zero (true counts as 1, false as 0).
// Absent when the store, the entry or the key is missing, of the wrong type, or the count does
// not fit an int64.
std::optional<std::int64_t> getFailedAttempts(const std::filesystem::path& in, const std::string& filePath);

// The entry's "lastFailedAttempt", when it is text of the form 2024-03-01T12:00:00Z.
std::optional<Date> getLastFailedAttempt(const std::filesystem::path& in, const std::string& filePath);

// Counts one more failure at `now`: "failedAttempts" + 1 (1 when it was no count),
// "lastFailedAttempt" and the root's "timestamp" set to `now`. Yields the new count; absent,
// with nothing written, when the store or entry is missing or unreadable, the count would
// overflow, or the write fails.
std::optional<std::int64_t> incrementFailedAttempts(const std::filesystem::path& in, const std::string& filePath,
                                                    Date now);
std::optional<std::int64_t> incrementFailedAttempts(const std::filesystem::path& in, const std::string& filePath);

// Sets "failedAttempts" to 0 and the root's "timestamp" to `now`; "lastFailedAttempt" stays.
// Nothing happens when the store or entry is missing or unreadable, or the write fails (a
// count too large to increment is still reset).
void resetFailedAttempts(const std::filesystem::path& in, const std::string& filePath, Date now);
void resetFailedAttempts(const std::filesystem::path& in, const std::string& filePath);

// True while fewer than `cap` failures are counted, when no failure date is recorded, or when
// more than `ttlSeconds` have passed since the last failure (the count is then reset to 0).
// False otherwise: the file is left alone for now.
bool shouldAttemptReconciliation(const std::filesystem::path& in, const std::string& filePath,
                                 std::int64_t cap = RiroVarudozadiConstants::defaultReconRetryCap,
                                 double ttlSeconds = RiroVarudozadiConstants::defaultReconTTLSeconds);
bool shouldAttemptReconciliation(const std::filesystem::path& in, const std::string& filePath, std::int64_t cap,
                                 double ttlSeconds, Date now);

}  // namespace riro::ReconciliationHelpers
