// Reconciling interrupted resumable uploads: asking the server how much of a session it holds,
// and counting failed reconciliation attempts per local file in the uploads store (whose
// operations, in UploadsStore.hpp, are part of this namespace and included here).
//
// Probes go through the process's shared HTTP session, suspend the calling coroutine and never
// fail: every failure is an absent offset. Only http and https addresses are ever requested;
// any other address (a "file:" one included) is absent without a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/handoff/RiroVarudozadiConstants.hpp"
#include "core/transfers/UploadsStore.hpp"

namespace riro::ReconciliationHelpers {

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

}  // namespace riro::ReconciliationHelpers
