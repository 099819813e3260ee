// Random identifiers.
#pragma once

#include <string>

namespace riro::platform {

// A fresh random (version 4) UUID in canonical form with upper-case hexadecimal digits:
// 36 characters, groups of 8, 4, 4, 4 and 12 digits separated by hyphens.
std::string makeUuidString();

}  // namespace riro::platform
