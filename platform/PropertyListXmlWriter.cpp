/*
 * Turns a PropertyList tree into one complete XML property-list document. writeXmlPropertyList
 * writes the XML declaration, DOCTYPE and <plist> opening, then hands the root to writeValue.
 * writeValue recurses through arrays and dictionaries, putting each value on its own line with one
 * tab per level of depth. It sends strings and keys through appendEscapedText, reals through
 * formatReal and dates through formatDate. A value the format cannot carry raises an internal
 * WriteFailure; each enclosing container prepends its index or key to the failure's path as it
 * unwinds, and the entry point rethrows it as a PropertyListError.
 */
#include "platform/PropertyListXmlWriter.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/Base64.hpp"
#include "platform/PropertyListText.hpp"

namespace riro::platform {
namespace {

using namespace plist;

// Where the writer stopped: the path to the value (innermost last) and what is wrong with it.
struct WriteFailure {
  std::string path;
  std::string message;
};

// decodeUtf8 moves pos past one code point and returns a negative value for a malformed sequence.
// Each character that needs no escape is copied as its original bytes, text[start, pos). The path
// is left empty here because the enclosing array or dictionary fills it in as the failure unwinds.
void appendEscapedText(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t code = decodeUtf8(text, pos);
    if (code < 0) throw WriteFailure{"", "text is not valid UTF-8"};
    if (!isXmlChar(code)) {
      throw WriteFailure{"", "text holds " + describeCodePoint(code) + ", which XML 1.0 cannot carry"};
    }
    switch (code) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // A literal carriage return would come back as a line feed (XML's line-end handling).
      case '\r': out += "&#13;"; break;
      default: out.append(text.substr(start, pos - start));
    }
  }
}

// Without a format argument, to_chars gives the shortest text that parses back to the same double,
// so 0.1 is written as "0.1" and -0.0 as "-0", which keeps its sign through a round trip. The
// reader accepts the spelled-out words for NaN and the infinities.
std::string formatReal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "+infinity" : "-infinity";
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), end);
}

std::string formatDate(Date date) {
  // Flooring moves toward the earlier second rather than toward zero, so -0.5 becomes -1 and is
  // written as 1969-12-31T23:59:59Z; fractional seconds are dropped.
  const double seconds = std::floor(date.unixSeconds());
  // The range check comes before the cast to int64, so a NaN or a huge value never reaches the
  // conversion.
  if (!std::isfinite(seconds) || seconds < kFirstWritableSecond || seconds > kLastWritableSecond) {
    throw WriteFailure{"", "date is outside the years 0 to 9999"};
  }
  const CivilTime t = civilFromUnixSeconds(static_cast<std::int64_t>(seconds));
  std::array<char, 32> buffer{};
  // %04lld pads the year to four digits, so year 0 is written as 0000.
  const int length = std::snprintf(buffer.data(), buffer.size(), "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                                   static_cast<long long>(t.year), t.month, t.day, t.hour,
                                   t.minute, t.second);
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Every value opens with its own indentation and ends with a newline. A container's closing tag
// reuses that same indentation, while its children are one tab deeper.
void writeValue(std::string& out, const PropertyList& value, std::size_t depth) {
  const std::string indent(depth, '\t');
  out += indent;
  switch (value.type()) {
    case PropertyList::Type::string:
      out += "<string>";
      appendEscapedText(out, *value.getIf<std::string>());
      out += "</string>\n";
      break;
    case PropertyList::Type::boolean:
      out += *value.getIf<bool>() ? "<true/>\n" : "<false/>\n";
      break;
    case PropertyList::Type::integer:
      out += "<integer>" + std::to_string(*value.getIf<std::int64_t>()) + "</integer>\n";
      break;
    case PropertyList::Type::real:
      out += "<real>" + formatReal(*value.getIf<double>()) + "</real>\n";
      break;
    case PropertyList::Type::date:
      out += "<date>" + formatDate(*value.getIf<Date>()) + "</date>\n";
      break;
    case PropertyList::Type::data:
      out += "<data>" + encodeBase64(*value.getIf<PropertyList::Data>()) + "</data>\n";
      break;
    case PropertyList::Type::array: {
      const auto& array = *value.getIf<PropertyList::Array>();
      // An empty container becomes a self-closing tag, so its indentation is never needed for a
      // closing line.
      if (array.empty()) {
        out += "<array/>\n";
        break;
      }
      out += "<array>\n";
      for (std::size_t i = 0; i < array.size(); ++i) {
        try {
          writeValue(out, array[i], depth + 1);
        } catch (WriteFailure& failure) {
          // The path is built from the innermost level outward. A bad element 1 inside key "Args"
          // first yields "[1]", and the dictionary then turns it into ["Args"][1].
          failure.path = "[" + std::to_string(i) + "]" + failure.path;
          throw;
        }
      }
      out += indent + "</array>\n";
      break;
    }
    case PropertyList::Type::dictionary: {
      const auto& dictionary = *value.getIf<PropertyList::Dictionary>();
      if (dictionary.empty()) {
        out += "<dict/>\n";
        break;
      }
      out += "<dict>\n";
      // Keys come out in the dictionary's iteration order. The standard-document test expects them
      // in sorted order, which keeps the output deterministic.
      for (const auto& [key, item] : dictionary) {
        try {
          out += indent + "\t<key>";
          appendEscapedText(out, key);
          out += "</key>\n";
          writeValue(out, item, depth + 1);
        } catch (WriteFailure& failure) {
          // The key itself may be what is unprintable; name it in a form that always prints.
          std::string printable;
          // Printable ASCII is kept as it is. Every other byte, and also quote and backslash,
          // becomes \x followed by exactly two hex digits, so 0xFF gives \xff and a backslash
          // gives \x5c; escape[5] holds those four characters plus the terminator.
          for (const unsigned char c : key) {
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
              printable += static_cast<char>(c);
            } else {
              char escape[5];
              std::snprintf(escape, sizeof escape, "\\x%02x", c);
              printable += escape;
            }
          }
          failure.path = "[\"" + printable + "\"]" + failure.path;
          throw;
        }
      }
      out += indent + "</dict>\n";
      break;
    }
  }
}

}  // namespace

// The result is returned only after the whole tree has been written, so a failure never yields a
// partial document.
std::string writeXmlPropertyList(const PropertyList& value) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  try {
    writeValue(out, value, 0);
  } catch (const WriteFailure& failure) {
    // A failure at the root has an empty path, giving "cannot write the property list: date is
    // outside ...".
    throw PropertyListError("cannot write the property list" +
                            (failure.path.empty() ? "" : " at " + failure.path) + ": " +
                            failure.message);
  }
  out += "</plist>\n";
  return out;
}

}  // namespace riro::platform
