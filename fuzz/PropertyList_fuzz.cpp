// Property-list readers (XML and binary): no crash, no hang, and whatever parses writes XML that
// reads back to the same value (dates to the whole second the XML form keeps), and that XML
// writes again unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/PropertyList.hpp"

namespace {

using riro::platform::PropertyList;

bool sameValue(const PropertyList& a, const PropertyList& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case PropertyList::Type::real: {
      const double x = *a.getIf<double>(), y = *b.getIf<double>();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case PropertyList::Type::date:
      return std::floor(a.getIf<riro::Date>()->unixSeconds()) == b.getIf<riro::Date>()->unixSeconds();
    case PropertyList::Type::array: {
      const auto& x = *a.getIf<PropertyList::Array>();
      const auto& y = *b.getIf<PropertyList::Array>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!sameValue(x[i], y[i])) return false;
      }
      return true;
    }
    case PropertyList::Type::dictionary: {
      const auto& x = *a.getIf<PropertyList::Dictionary>();
      const auto& y = *b.getIf<PropertyList::Dictionary>();
      if (x.size() != y.size()) return false;
      for (auto left = x.begin(), right = y.begin(); left != x.end(); ++left, ++right) {
        if (left->first != right->first || !sameValue(left->second, right->second)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using riro::platform::PropertyListError;
  try {
    const PropertyList value = PropertyList::parse(std::span<const std::uint8_t>(data, size));
    std::string xml;
    try {
      xml = value.toXML();
    } catch (const PropertyListError&) {
      return 0;  // values the XML form cannot hold (control characters, far dates) are refused
    }
    const PropertyList reread = PropertyList::parse(xml);
    if (!sameValue(value, reread)) __builtin_trap();
    if (reread.toXML() != xml) __builtin_trap();
  } catch (const PropertyListError&) {
  }
  return 0;
}
