// Per-user base directories (XDG), read from the environment on each call.
#pragma once

#include <filesystem>

namespace riro::platform {

// $HOME, else the password database's home directory, else the current directory.
std::filesystem::path homeDirectory();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path userDataDirectory();

}  // namespace riro::platform
