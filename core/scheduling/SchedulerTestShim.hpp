// The headless-run handshake: ask this process's backup machinery to start a run and wait until
// it has accepted the request and reconciled the persisted uploads.
//
// The exchange runs over NotificationCenter::defaultCenter(), so only observers and posters of
// this process take part. Names are the prefix (notificationPrefix()) followed by a suffix:
//   request           ".runBackupRequested"                          posted here
//   acknowledgement   ".runBackupHandlerAck"                         awaited
//   reconciliation    ".uploadManagerDidReconcilePersistedUploads"   awaited
// The responder, outside this library, must answer from another thread or synchronously while
// the request is delivered: the calling thread is blocked meanwhile, so an answer deferred to it
// (for example to a main-thread queue drained by the caller) arrives too late.
#pragma once

#include <string>
#include <string_view>

#include "core/handoff/RiroVarudozadiConstants.hpp"

namespace riro::SchedulerTestShim {

inline constexpr std::string_view runBackupRequestedSuffix = ".runBackupRequested";
inline constexpr std::string_view runBackupHandlerAckSuffix = ".runBackupHandlerAck";
inline constexpr std::string_view uploadsReconciledSuffix = ".uploadManagerDidReconcilePersistedUploads";

// The running program's bundle identifier (platform::runningBundleIdentifier()), or
// RiroVarudozadiConstants::defaultBundleIdentifier when it has none. Read afresh on each call.
std::string notificationPrefix();

// Registers observers for the acknowledgement and the reconciliation notice, posts the request,
// then waits up to `timeoutAck` seconds for the acknowledgement and, once it came, up to
// `timeoutRecon` seconds (counted from then) for the reconciliation notice. True when both came
// in time. Notices that arrive early (while the request is delivered, or a reconciliation
// before the acknowledgement) are counted, not lost. Both observers are removed before it
// returns, on every path. Blocks for at most the sum of the time-outs; a negative or NaN
// time-out is no wait at all. Never throws for a time-out; an exception thrown by an observer of
// the request reaches the caller after the observers are removed.
bool performHeadlessHandshake(
    double timeoutAck = RiroVarudozadiConstants::schedulerTestTimeoutAckSeconds,
    double timeoutRecon = RiroVarudozadiConstants::schedulerTestTimeoutReconSeconds);

}  // namespace riro::SchedulerTestShim
