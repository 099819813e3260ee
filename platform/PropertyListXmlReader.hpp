// Reads the XML form of a property list.
#pragma once

#include <string_view>

#include "platform/PropertyList.hpp"

namespace riro::platform {

// Parses a whole XML property-list document (UTF-8, an optional <plist> root), as
// PropertyList::parse() documents it. Throws PropertyListError naming the line.
PropertyList readXmlPropertyList(std::string_view text);

}  // namespace riro::platform
