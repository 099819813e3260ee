// What a scheduled backup does once it has run.
#pragma once

#include <string>

namespace harborlift {

// Called once after every scheduled run (`harborlift backup --scheduled`), whatever its
// outcome: the place where the next scheduled run is armed.
void afterScheduledRun(const std::string& appId);

}  // namespace harborlift
