// Where the running program lives.
#pragma once

#include <filesystem>

namespace riro::platform {

// The running program's executable (/proc/self/exe, links resolved). Throws
// std::filesystem::filesystem_error when the system does not say.
std::filesystem::path currentExecutablePath();

}  // namespace riro::platform
