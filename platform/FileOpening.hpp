// The ways the backup and restore open files, so that callers above the platform need no
// open(2) flags of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Directory.hpp"
#include "platform/FileDescriptor.hpp"

namespace riro::platform {

// Opens a regular file to read it: never following a symbolic link, never becoming our
// controlling terminal, never blocking on a fifo, and leaving its access time alone where we
// may. Throws std::system_error naming it.
FileDescriptor openForReading(const Directory& directory, const std::string& name);
FileDescriptor openForReadingBeneath(const Directory& directory, std::string_view relative);
FileDescriptor openForReading(const std::filesystem::path& path);

// A new file at `path` to write (O_CREAT | O_EXCL, mode 0600 before the umask); the caller's
// own local side, not a shared tree.
FileDescriptor createForWriting(const std::filesystem::path& path);

// Sets the access and modification times of the open file `fd`. Throws std::system_error.
void setFileTimes(int fd, std::int64_t accessTimeNs, std::int64_t modificationTimeNs);

}  // namespace riro::platform
