// Expanding a leading "~" in a path the way a shell does, without touching the file system.
#pragma once

#include <string>
#include <string_view>

namespace riro::platform {

// "~" and "~/rest" become the user's home followed by "/rest": $HOME when it is set and not
// empty, else the password database's entry of the current user. "~name" and "~name/rest" use
// the home of the user `name` from the password database. Anything else, an unknown user, or
// a home that cannot be found is returned unchanged. The home is used as spelled (a trailing
// "/" on it is kept).
std::string expandTildeInPath(std::string_view path);

}  // namespace riro::platform
