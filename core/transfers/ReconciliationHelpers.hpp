// Reconciling interrupted resumable uploads: asking the server how much of a session it holds,
// and counting failed reconciliation attempts per local file in the uploads store.
//
// Probes go through the process's shared HTTP session, suspend the calling coroutine and never
// fail: every failure is an absent offset. Only http and https addresses are ever requested;
// any other address (a "file:" one included) is absent without a request.
//
// The uploads store is a JSON file, usually uploadsFileURL(appSupport):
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

#include <asio/awaitable.hpp>

#include "base/Date.hpp"
#include "core/handoff/RiroVarudozadiConstants.hpp"

namespace riro::ReconciliationHelpers {

inline constexpr std::string_view storeFolderName = "RiroVarudozadi";
inline constexpr std::string_view storeFileName = "uploads.json";
inline constexpr std::string_view lockSuffix = ".lock";
inline constexpr std::uintmax_t maxStoreBytes = 64u << 20;

// <appSupport>/RiroVarudozadi/uploads.json
std::filesystem::path uploadsFileURL(const std::filesystem::path& appSupport);

// One probe: "PUT" without a body, "Content-Length: 0" and "Content-Range: bytes */<total>",
// with a time-out of `timeout` seconds. For 308 and any 2xx answer, the offset of the next
// byte to send: the last index of its "Range" header plus 1, or 0 when that header is missing
// or unreadable. Absent for every other status, a transport failure or time-out, an address
// that is no http(s) URL, and a last index with no next offset (the largest int64).
asio::awaitable<std::optional<std::int64_t>> probeResumableSessionSync(std::string sessionURLString,
                                                                      std::int64_t totalBytes, double timeout);

// Up to `maxAttempts` probes of defaultProbeTimeoutSeconds each; after each one that yields
// nothing (the last included) a RetryPolicy::sleep for attempt a + 1 with base
// defaultRetryBaseDelaySeconds and cap retryPolicyMaxDelaySeconds: with 3 attempts, probe,
// 0.44-0.48 s, probe, 0.88-0.96 s, probe, 1.76-1.92 s, absent. Absent at once when
// `maxAttempts` < 1.
asio::awaitable<std::optional<std::int64_t>> probeResumableSessionWithRetries(std::string sessionURLString,
                                                                             std::int64_t totalBytes,
                                                                             std::int64_t maxAttempts);

// "GET" with "Range: bytes=0-0" and a time-out of fallbackProbeTimeoutSeconds: 0 (start again
// from the beginning) for any 2xx answer, absent otherwise. Reads the status and headers only,
// never the resource. `totalBytes` takes no part.
asio::awaitable<std::optional<std::int64_t>> probeResumableSessionFallback(std::string sessionURLString,
                                                                          std::int64_t totalBytes);

// True for text without surrounding white space that parses as an https URL with a host and
// is at least minimumURLLength user-perceived characters long.
bool isLikelyValidSessionURL(std::string_view text);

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
// Nothing happens where incrementFailedAttempts() would write nothing.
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
