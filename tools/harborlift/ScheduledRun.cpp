/*
 * Re-arms the scheduled-backup timer after a scheduled run for the program running now, turning
 * any std::exception into a message on standard error and a false return.
 */
#include "tools/harborlift/ScheduledRun.hpp"

#include <exception>
#include <iostream>

#include "core/scheduling/ScheduledBackupTimer.hpp"
#include "platform/CurrentExecutable.hpp"

namespace harborlift {

bool afterScheduledRun(const std::string& appId, std::optional<riro::Date> startedAt) {
  try {
    riro::rearmScheduledBackup(appId, startedAt, riro::platform::currentExecutablePath());
    return true;
  } catch (const std::exception& error) {
    std::cerr << "harborlift: could not re-arm the scheduled backup: " << error.what() << "\n";
    return false;
  }
}

}  // namespace harborlift
