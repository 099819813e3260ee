/*
 * Reads the wall clock as fractional Unix seconds and converts them to the reference epoch.
 */
#include "base/Date.hpp"

#include <chrono>

namespace riro {

Date Date::now() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return fromUnixSeconds(std::chrono::duration<double>(sinceEpoch).count());
}

}  // namespace riro
