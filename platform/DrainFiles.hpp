// Taking files out of a flat drop directory: read each one, then remove it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace riro::platform {

// Reads and removes every item directly inside `directory` whose name ends with `suffix`
// (compared byte for byte), in ascending byte order of the names. Each such item gives one
// element: its contents, or nullopt when it yielded nothing. Never throws for file-system
// reasons; a directory that is missing, unreadable or a symbolic link gives an empty list.
//
// The walk is safe against whatever another user of the directory left in it:
//  - a symbolic link is never followed: it yields nothing and the link itself is removed;
//  - an item that is neither a regular file nor a link (a directory, a FIFO, a device) is
//    left alone and gives no element;
//  - a file larger than `maxBytes` is not read: it yields nothing and is removed;
//  - a file that cannot be read yields nothing and is removed (if it can be).
// A removal that fails is ignored, so the item may come back in a later drain.
std::vector<std::optional<std::vector<std::uint8_t>>> drainFiles(
    const std::filesystem::path& directory, std::string_view suffix, std::size_t maxBytes);

}  // namespace riro::platform
