// The XML form of a property list.
#pragma once

#include <string>

#include "platform/PropertyList.hpp"

namespace riro::platform {

// The whole XML document for `value`, as PropertyList::toXML() documents it. Throws
// PropertyListError naming the path to a value the format cannot carry.
std::string writeXmlPropertyList(const PropertyList& value);

}  // namespace riro::platform
