// Whether one folder lies inside another, judged by what they are rather than how they are
// spelled: symbolic links, bind mounts, "..", doubled slashes make no difference.
#pragma once

#include <filesystem>

namespace riro::platform {

// Whether the directory `inner` is `outer` or lies below it: `..` is followed up from
// `inner` to the root, comparing the device and inode of each folder on the way with those of
// `outer`. False when either cannot be opened. When `inner` does not exist yet, its nearest
// existing parent stands in for it.
bool isSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace riro::platform
