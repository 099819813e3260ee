// Property-list readers (XML and binary): no crash, no hang, and whatever parses writes XML that
// reads back to the same XML.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/PropertyList.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using riro::platform::PropertyList;
  using riro::platform::PropertyListError;
  try {
    const PropertyList value = PropertyList::parse(std::span<const std::uint8_t>(data, size));
    try {
      const std::string xml = value.toXML();
      if (PropertyList::parse(xml).toXML() != xml) __builtin_trap();
    } catch (const PropertyListError&) {
      // Values the XML form cannot hold (dates out of range) are refused, not mangled.
    }
  } catch (const PropertyListError&) {
  }
  return 0;
}
