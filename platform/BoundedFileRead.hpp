// Reading a whole file whose size has an upper bound no genuine file reaches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace riro::platform {

// The file's bytes; absent when it is missing, not a regular file (a symbolic link to one is
// followed), unreadable, or longer than `maxBytes` (also when it grows past that while read).
std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::uintmax_t maxBytes);

}  // namespace riro::platform
