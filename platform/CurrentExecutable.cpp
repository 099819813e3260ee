/*
 * Gets the running program's path by reading the /proc/self/exe link.
 */
#include "platform/CurrentExecutable.hpp"

namespace riro::platform {

std::filesystem::path currentExecutablePath() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

}  // namespace riro::platform
