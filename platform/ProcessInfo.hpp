// Facts about the running process and its user's private scratch space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace riro::platform {

// The program's name: the last component of the path it was started by.
std::string processName();

// A temporary directory that belongs to this user alone: `<system temp dir>/harborlift-<uid>`
// (TMPDIR, else /tmp), created with mode 0700 when missing. An existing one must be a real
// directory (not a link) owned by this user; wider permissions are narrowed to 0700. Absent
// when no such directory can be had, for example when another user owns one of that name.
std::optional<std::filesystem::path> userTemporaryDirectory();

// This machine's name (uname's node name), "localhost" when it has none.
std::string hostName();

// The real user id of this process, and whether it may act for every user (effective uid 0):
// only then does a restore give files back to their owners.
std::uint32_t userID();
bool isPrivileged();

}  // namespace riro::platform
