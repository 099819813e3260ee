// Whole-file writes that readers never see half done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace riro::platform {

// A fresh name for a temporary file beside one called `name`: "." + `name` + "." + random
// hex digits + ".tmp", so no reader that looks for a suffix mistakes it for an entry. `name`
// is shortened (never inside a UTF-8 sequence) where the whole would pass the file-system
// limit of 255 bytes, so every name that can be written can be written atomically.
std::string temporaryFileName(std::string_view name);

// Writes `contents` to `target` as one step: a temporary file in the same directory (named by
// temporaryFileName) is filled, flushed to disk and renamed over `target`, then the directory
// itself is flushed. On failure the old `target` (if any) is left as it was, no
// temporary remains, and a std::system_error naming the path is thrown.
// `permissions` is the mode for a new file, filtered by the umask as open(2) does.
void writeFileAtomically(const std::filesystem::path& target,
                         std::span<const std::uint8_t> contents,
                         unsigned permissions = 0666);

void writeFileAtomically(const std::filesystem::path& target,
                         std::string_view contents,
                         unsigned permissions = 0666);

}  // namespace riro::platform
