/*
 * Gives a group identifier its own directory under one containers root. The root comes from a
 * non-empty environment variable, or otherwise from the user data directory. The root and the
 * container are created as needed, and any failure gives an empty result rather than an exception.
 */
#include "platform/GroupContainer.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/UserDirectories.hpp"

namespace riro::platform {
namespace {

// Rejects anything that is not a single plain directory name: "a/b" has a slash, "group..x" holds
// "..", and an embedded NUL would cut the C path short.
bool isUsableIdentifier(std::string_view identifier) {
  // "." would name the containers' root itself, shared by every group.
  return !identifier.empty() && identifier != "." &&
         identifier.find('/') == std::string_view::npos &&
         identifier.find("..") == std::string_view::npos &&
         identifier.find('\0') == std::string_view::npos;
}

// An empty variable counts as unset and falls back to the default.
std::filesystem::path containersRoot() {
  if (const char* root = std::getenv("HARBORLIFT_GROUP_CONTAINERS_ROOT");
      root != nullptr && *root != '\0') {
    return root;
  }
  return userDataDirectory() / "harborlift" / "group-containers";
}

}  // namespace

std::optional<std::filesystem::path> groupContainerDirectory(std::string_view groupIdentifier) {
  if (!isUsableIdentifier(groupIdentifier)) return std::nullopt;
  const std::filesystem::path root = containersRoot();
  std::error_code error;
  // The error_code form does not throw, and a root that already exists is not an error.
  std::filesystem::create_directories(root, error);
  if (error) return std::nullopt;

  std::filesystem::path container = root / std::string(groupIdentifier);
  // Mode 0700 before the umask. EEXIST is accepted so that processes racing to create the
  // container both succeed, and the next check rejects something of that name that is not a
  // directory.
  if (::mkdir(container.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!std::filesystem::is_directory(container, error)) return std::nullopt;
  return container;
}

}  // namespace riro::platform
