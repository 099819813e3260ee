// Reads the binary form of a property list ("bplist00").
#pragma once

#include <string_view>

#include "platform/PropertyList.hpp"

namespace riro::platform {

// The first bytes of every binary property list.
inline constexpr std::string_view binaryPropertyListSignature = "bplist00";

// Parses a whole binary property list, as PropertyList::parse() documents it. Throws
// PropertyListError.
PropertyList readBinaryPropertyList(std::string_view bytes);

}  // namespace riro::platform
