// The library's shared named constants, fixed at build time. Durations are seconds.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/ClosedRange.hpp"

namespace riro::RiroVarudozadiConstants {

// Resumable-upload probes.
inline constexpr double defaultProbeTimeoutSeconds = 10.0;
inline constexpr double fallbackProbeTimeoutSeconds = 8.0;
inline constexpr std::int64_t defaultMaxProbeAttempts = 3;
inline constexpr double defaultRetryBaseDelaySeconds = 0.2;
// Shortest text accepted as a resumable session URL, in characters.
inline constexpr std::int64_t minimumURLLength = 20;

// Bookkeeping of failed reconciliation attempts.
inline constexpr double defaultReconTTLSeconds = 7 * 24 * 3600.0;
inline constexpr std::int64_t defaultReconRetryCap = 3;

// RetryPolicy.
inline constexpr double retryPolicyBaseDelaySeconds = 1.0;
inline constexpr double retryPolicyMaxDelaySeconds = 60.0;
// Fraction of random jitter added to a delay; both ends included.
inline constexpr ClosedRange<double> retryPolicyJitterRange{0.1, 0.2};

// Report history.
inline constexpr std::int64_t reportHistoryRetentionDays = 90;
inline constexpr std::int64_t maxReportsHistoryLimit = 50;

// Headless-run handshake.
inline constexpr double schedulerTestTimeoutAckSeconds = 5.0;
inline constexpr double schedulerTestTimeoutReconSeconds = 10.0;

// Identifiers of the release build.
inline constexpr std::string_view defaultAppGroupIdentifier = "group.com.quillbeam.Harborlift";
inline constexpr std::string_view defaultBundleIdentifier = "com.quillbeam.Harborlift";

// Mode of written launch-agent property lists: 420 is octal 0644.
inline constexpr std::uint16_t defaultPlistFilePermissions = 0644;

// Parsing of HTTP dates.
inline constexpr std::string_view httpDateParsingLocale = "en_US_POSIX";
inline constexpr std::string_view httpDateParsingTimezone = "GMT";

}  // namespace riro::RiroVarudozadiConstants
