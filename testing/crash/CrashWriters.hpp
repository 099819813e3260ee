// The writers that `harborlift-crash` kills, one factory each (see CrashTrials.hpp).
#pragma once

#include "testing/crash/CrashTrials.hpp"

namespace riro::testing {

// Operations in one run of each writer below: enough that most of a run is spent writing.
inline constexpr std::int64_t kOperationsPerRun = 10;

CrashWriter inboxEntryWriter();    // "inbox entry write": one entry per operation
CrashWriter reportsSaveWriter();   // "reports save": one report per operation, through the store
CrashWriter defaultsWriteWriter(); // "defaults write": one key per operation
CrashWriter launchAgentWriter();   // "launch-agent write": a few agents rewritten in turn
CrashWriter uploadsIncrementWriter();  // "uploads store increment": failed attempts of a few entries
CrashWriter mappingStoreWriter();  // "mapping store": copies journalled, the mapping committed
CrashWriter backupRunWriter();     // "backup run": one whole backup to a destination folder per operation

}  // namespace riro::testing
