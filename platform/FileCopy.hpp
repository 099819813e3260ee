// Copying a file's content into a new file, the way a backup needs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace riro::platform {

// Reading the source failed (it could not be opened, or a read failed); the target side is
// fine. Carries the source's error code.
class SourceFileError : public std::system_error {
 public:
  using std::system_error::system_error;
};

// The source changed (size, modification or change time) while it was being copied, so the
// copy may mix old and new content.
class SourceChangedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a copy is on disk when copyFileContents returns. A caller that makes many copies
// durable together (GroupCommit) flushes them itself; the copy's writing out is only started.
enum class CopyFlush { toDisk, byCaller };

// Copies the whole content of the regular file `source` (not followed when it is a symbolic
// link) into `target`, which must not exist yet and is created with mode 0644 (umask
// applied), then flushes it to disk unless `flush` says otherwise. Uses copy_file_range(2),
// so file systems that can share extents do, and falls back to read/write where it is not
// supported. `progress` is told the bytes copied so far after every chunk. On any failure
// `target` is removed and the error thrown: SourceFileError or SourceChangedError for the source, std::system_error naming
// `target` for the target. Returns the bytes copied.
std::int64_t copyFileContents(const std::filesystem::path& source,
                              const std::filesystem::path& target,
                              const std::function<void(std::int64_t)>& progress = {},
                              CopyFlush flush = CopyFlush::toDisk);

// fsync(2) of a directory, so renames into it survive a crash; failures are ignored, as the
// entries are in place either way.
void syncDirectory(const std::filesystem::path& directory);

}  // namespace riro::platform
