/*
 * Resolves per-user home and data directories from the environment, falling back to the password
 * database, the working directory, or ~/.local/share.
 */
#include "platform/UserDirectories.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace riro::platform {

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return std::filesystem::current_path();
}

std::filesystem::path userDataDirectory() {
  // An empty or relative XDG_DATA_HOME is ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return data;
  }
  return homeDirectory() / ".local" / "share";
}

}  // namespace riro::platform
