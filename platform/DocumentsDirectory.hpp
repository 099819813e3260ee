// The user's documents directory (freedesktop user directories).
#pragma once

#include <filesystem>

namespace riro::platform {

// XDG_DOCUMENTS_DIR from `$XDG_CONFIG_HOME/user-dirs.dirs` (XDG_CONFIG_HOME falling back to
// ~/.config) when it names a directory other than home itself, else ~/Documents. The directory
// is not created. A line there reads `XDG_DOCUMENTS_DIR="$HOME/Some Dir"` or gives an absolute
// path in the quotes; anything else is ignored.
std::filesystem::path userDocumentsDirectory();

}  // namespace riro::platform
