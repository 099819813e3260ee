/*
 * Expands a leading "~" or "~name" by splitting the path at its first "/" into a user name and a
 * rest. It then takes the home from $HOME or from the reentrant password-database calls, and glues
 * the rest back on. Every failed lookup returns the input unchanged.
 */
#include "platform/TildeExpansion.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace riro::platform {
namespace {

// The password database's home of `name`, or of the current user when `name` is empty.
std::optional<std::string> passwordDatabaseHome(const std::string& name) {
  // sysconf returns -1 when it has no suggestion, in which case the buffer starts at 4096 bytes.
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int status = name.empty() ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                                    : ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small, so it doubles (4096, 8192, ...) up to 1 MiB. After
    // that, ERANGE falls through and counts as not found.
    if (status == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An empty home is treated as missing; otherwise "~/x" would become the root-relative "/x".
    if (status != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace

std::string expandTildeInPath(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const std::size_t slash = path.find('/');
  // For "~name/x", slash is 5, user is substr(1, 4) = "name" and rest is "/x". For a lone "~",
  // slash is npos and both user and rest are empty.
  const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  std::optional<std::string> home;
  if (user.empty()) {
    if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] != '\0') home = variable;
    else home = passwordDatabaseHome("");
  } else if (user.find('\0') == std::string_view::npos) {
    home = passwordDatabaseHome(std::string(user));
  }
  if (!home) return std::string(path);
  return *home + std::string(rest);
}

}  // namespace riro::platform
