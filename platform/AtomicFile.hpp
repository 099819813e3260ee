// Whole-file writes that readers never see half done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace riro::platform {

// Writes `contents` to `target` as one step: a temporary file in the same directory is filled,
// flushed to disk and renamed over `target`, then the directory itself is flushed. The
// temporary's name starts with "." and ends in ".tmp", so no reader that looks for a suffix
// mistakes it for an entry. On failure the old `target` (if any) is left as it was, no
// temporary remains, and a std::system_error naming the path is thrown.
// `permissions` is the mode for a new file, filtered by the umask as open(2) does.
void writeFileAtomically(const std::filesystem::path& target,
                         std::span<const std::uint8_t> contents,
                         unsigned permissions = 0666);

void writeFileAtomically(const std::filesystem::path& target,
                         std::string_view contents,
                         unsigned permissions = 0666);

}  // namespace riro::platform
