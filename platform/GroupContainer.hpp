// The directory shared by every process of an application group.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace riro::platform {

// The container of `groupIdentifier`: `$HARBORLIFT_GROUP_CONTAINERS_ROOT/<group>`, by default
// `$XDG_DATA_HOME/harborlift/group-containers/<group>` (XDG_DATA_HOME falling back to
// ~/.local/share). The container is created with mode 0700 when missing, so every process
// that asks for the same group gets the same existing directory.
//
// Absent when the identifier is empty or ".", or holds "/", ".." or a NUL character, or when
// the container cannot be made.
std::optional<std::filesystem::path> groupContainerDirectory(std::string_view groupIdentifier);

}  // namespace riro::platform
