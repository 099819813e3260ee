#include "tools/harborlift/ScheduledRun.hpp"

namespace harborlift {

void afterScheduledRun(const std::string& /*appId*/) {
  // Re-arming the schedule's timer belongs here.
}

}  // namespace harborlift
