// What a scheduled backup does once it has run.
#pragma once

#include <optional>
#include <string>

#include "base/Date.hpp"

namespace harborlift {

// Called once after every scheduled run (`harborlift backup --scheduled`), whatever its
// outcome: records `startedAt` as the last run (absent when another backup held the lock and
// this run did nothing) and arms the timer for the next scheduled backup. Returns false, with
// a message on standard error, when the timer could not be re-armed.
bool afterScheduledRun(const std::string& appId, std::optional<riro::Date> startedAt);

}  // namespace harborlift
