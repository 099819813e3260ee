// Random identifiers.
#pragma once

#include <string>

#include "base/Uuid.hpp"

namespace riro::platform {

// A fresh random (version 4) UUID in canonical form with upper-case hexadecimal digits:
// 36 characters, groups of 8, 4, 4, 4 and 12 digits separated by hyphens.
std::string makeUuidString();

// The same, as a value.
Uuid makeUuid();

}  // namespace riro::platform
