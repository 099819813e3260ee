// What a destination's file system can and cannot hold, found by trying.
#pragma once

#include <filesystem>

namespace riro::platform {

// Whether names differing only in letter case name the same file in `directory` (vfat,
// exFAT, SMB shares, ext4 folders with casefold): creates a probe file with a mixed-case
// name, looks for it in another case, and removes it. Throws std::system_error when the
// probe cannot be made.
bool isCaseInsensitive(const std::filesystem::path& directory);

}  // namespace riro::platform
