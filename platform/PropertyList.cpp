#include "platform/PropertyList.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/Base64.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/FileDescriptor.hpp"

namespace riro::platform {

// --- The value ---

PropertyList::PropertyList() : value_(Boxed<Dictionary>()) {}
PropertyList::PropertyList(std::string value) : value_(std::move(value)) {}
PropertyList::PropertyList(std::string_view value) : value_(std::string(value)) {}
PropertyList::PropertyList(const char* value) : value_(std::string(value)) {}
PropertyList::PropertyList(bool value) : value_(value) {}
PropertyList::PropertyList(double value) : value_(value) {}
PropertyList::PropertyList(Date value) : value_(value) {}
PropertyList::PropertyList(Data value) : value_(std::move(value)) {}
PropertyList::PropertyList(Array value) : value_(Boxed<Array>(std::move(value))) {}
PropertyList::PropertyList(Dictionary value) : value_(Boxed<Dictionary>(std::move(value))) {}

PropertyList::Type PropertyList::type() const { return static_cast<Type>(value_.index()); }

const PropertyList* PropertyList::find(std::string_view key) const {
  const Dictionary* dictionary = getIf<Dictionary>();
  if (dictionary == nullptr) return nullptr;
  const auto found = dictionary->find(key);
  return found == dictionary->end() ? nullptr : &found->second;
}

bool operator==(const PropertyList& a, const PropertyList& b) {
  if (a.type() != b.type()) return false;
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        const auto& right = std::get<T>(b.value_);
        if constexpr (std::is_same_v<T, PropertyList::Boxed<PropertyList::Array>> ||
                      std::is_same_v<T, PropertyList::Boxed<PropertyList::Dictionary>>) {
          return left.get() == right.get();
        } else {
          return left == right;
        }
      },
      a.value_);
}

std::string_view toString(PropertyList::Type type) {
  switch (type) {
    case PropertyList::Type::string: return "string";
    case PropertyList::Type::boolean: return "boolean";
    case PropertyList::Type::integer: return "integer";
    case PropertyList::Type::real: return "real";
    case PropertyList::Type::date: return "date";
    case PropertyList::Type::data: return "data";
    case PropertyList::Type::array: return "array";
    case PropertyList::Type::dictionary: return "dictionary";
  }
  return "unknown";
}

namespace {

// --- Text ---

// Decodes one UTF-8 sequence at `pos`, advancing it; -1 for an ill-formed one (overlong,
// surrogate, above U+10FFFF or truncated).
std::int32_t decodeUtf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  std::int32_t code = 0;
  std::int32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  if (pos + length > text.size()) return -1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return -1;
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  pos += length;
  return code;
}

// XML 1.0's Char production.
bool isXmlChar(std::int32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

void appendUtf8(std::string& out, std::int32_t code) {
  const auto put = [&out](std::int32_t byte) { out += static_cast<char>(byte); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6)), put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12)), put(0x80 | ((code >> 6) & 0x3F)), put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18)), put(0x80 | ((code >> 12) & 0x3F)), put(0x80 | ((code >> 6) & 0x3F)),
        put(0x80 | (code & 0x3F));
  }
}

std::string describeCodePoint(std::int32_t code) {
  std::array<char, 16> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), code, 16);
  std::string hex(buffer.data(), end);
  while (hex.size() < 4) hex.insert(hex.begin(), '0');
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "U+" + hex;
}

// --- Dates: proleptic Gregorian calendar in UTC, whole seconds ---

struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm, exact for every year here).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilTime civilFromUnixSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
  return {year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
          static_cast<int>(rest % 60)};
}

bool isLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Seconds of 0000-01-01 and of 9999-12-31T23:59:59 since the Unix epoch: the four-digit
// years, including the year 0 where the distant past falls.
constexpr double kFirstWritableSecond = -62167219200.0;
constexpr double kLastWritableSecond = 253402300799.0;

// --- XML writer ---

// Where the writer stopped: the path to the value (innermost last) and what is wrong with it.
struct WriteFailure {
  std::string path;
  std::string message;
};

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

std::string formatReal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "+infinity" : "-infinity";
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), end);
}

std::string formatDate(Date date) {
  const double seconds = std::floor(date.unixSeconds());
  if (!std::isfinite(seconds) || seconds < kFirstWritableSecond || seconds > kLastWritableSecond) {
    throw WriteFailure{"", "date is outside the years 0 to 9999"};
  }
  const CivilTime t = civilFromUnixSeconds(static_cast<std::int64_t>(seconds));
  std::array<char, 32> buffer{};
  const int length = std::snprintf(buffer.data(), buffer.size(), "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                                   static_cast<long long>(t.year), t.month, t.day, t.hour,
                                   t.minute, t.second);
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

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
      if (array.empty()) {
        out += "<array/>\n";
        break;
      }
      out += "<array>\n";
      for (std::size_t i = 0; i < array.size(); ++i) {
        try {
          writeValue(out, array[i], depth + 1);
        } catch (WriteFailure& failure) {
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
      for (const auto& [key, item] : dictionary) {
        try {
          out += indent + "\t<key>";
          appendEscapedText(out, key);
          out += "</key>\n";
          writeValue(out, item, depth + 1);
        } catch (WriteFailure& failure) {
          // The key itself may be what is unprintable; name it in a form that always prints.
          std::string printable;
          for (const unsigned char c : key) {
            printable += c >= 0x20 && c < 0x7F && c != '"' ? std::string(1, static_cast<char>(c))
                                                           : "\\x" + std::to_string(c);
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

// --- XML reader ---

constexpr std::string_view kBinarySignature = "bplist00";

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  PropertyList readDocument() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (text_.starts_with("\xFE\xFF") || text_.starts_with("\xFF\xFE")) {
      fail("only UTF-8 property lists are read; this one is UTF-16");
    }
    skipMisc(/*allowDoctype=*/true);
    if (atEnd()) fail("no property list found");
    const Tag root = readStartTag();
    PropertyList value;
    if (root.name == "plist") {
      if (root.selfClosing) fail("<plist> holds no value");
      skipMisc(false);
      if (lookingAt("</")) fail("<plist> holds no value");
      value = readValue(readStartTag(), 1);
      skipMisc(false);
      readEndTag("plist");
    } else {
      value = readValue(root, 0);
    }
    skipMisc(false);
    if (!atEnd()) fail("unexpected content after the property list");
    return value;
  }

 private:
  struct Tag {
    std::string_view name;
    bool selfClosing = false;
  };

  [[noreturn]] void fail(const std::string& message) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
    throw PropertyListError("line " + std::to_string(line) + ": " + message);
  }

  bool atEnd() const { return pos_ >= text_.size(); }
  bool lookingAt(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skipSpace() {
    while (!atEnd() && isSpace(text_[pos_])) ++pos_;
  }

  // Skips up to and including `terminator`.
  void skipPast(std::string_view terminator, std::string_view what) {
    const std::size_t end = text_.find(terminator, pos_);
    if (end == std::string_view::npos) fail("unterminated " + std::string(what));
    pos_ = end + terminator.size();
  }

  // Whitespace, comments and processing instructions (and a document type declaration, whose
  // internal subset is skipped, never interpreted).
  void skipMisc(bool allowDoctype) {
    for (;;) {
      skipSpace();
      if (lookingAt("<!--")) {
        skipPast("-->", "comment");
      } else if (lookingAt("<?")) {
        skipPast("?>", "processing instruction");
      } else if (lookingAt("<!DOCTYPE")) {
        if (!allowDoctype) fail("misplaced <!DOCTYPE>");
        skipDoctype();
      } else {
        return;
      }
    }
  }

  void skipDoctype() {
    char quote = 0;
    int brackets = 0;
    for (pos_ += 9; !atEnd(); ++pos_) {
      const char c = text_[pos_];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        ++pos_;
        return;
      }
    }
    fail("unterminated <!DOCTYPE>");
  }

  static bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.' || c == ':';
  }

  std::string_view readName() {
    const std::size_t start = pos_;
    while (!atEnd() && isNameChar(text_[pos_])) ++pos_;
    if (pos_ == start) fail("expected an element name");
    return text_.substr(start, pos_ - start);
  }

  Tag readStartTag() {
    if (atEnd()) fail("unexpected end of input");
    if (text_[pos_] != '<' || lookingAt("</")) fail("expected an element");
    ++pos_;
    Tag tag{readName()};
    // Attributes carry nothing a property list needs; check their form and pass over them.
    for (;;) {
      const std::size_t before = pos_;
      skipSpace();
      if (atEnd()) fail("unterminated <" + std::string(tag.name) + ">");
      if (lookingAt("/>")) {
        pos_ += 2;
        tag.selfClosing = true;
        return tag;
      }
      if (text_[pos_] == '>') {
        ++pos_;
        return tag;
      }
      if (pos_ == before) fail("malformed <" + std::string(tag.name) + ">");
      readName();
      skipSpace();
      if (atEnd() || text_[pos_] != '=') fail("malformed attribute in <" + std::string(tag.name) + ">");
      ++pos_;
      skipSpace();
      if (atEnd() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
        fail("unquoted attribute value in <" + std::string(tag.name) + ">");
      }
      const char quote = text_[pos_++];
      const std::size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos || text_.substr(pos_, end - pos_).find('<') != std::string_view::npos) {
        fail("malformed attribute value in <" + std::string(tag.name) + ">");
      }
      pos_ = end + 1;
    }
  }

  void readEndTag(std::string_view name) {
    if (!lookingAt("</")) fail("expected </" + std::string(name) + ">");
    pos_ += 2;
    if (readName() != name) fail("expected </" + std::string(name) + ">");
    skipSpace();
    if (atEnd() || text_[pos_] != '>') fail("malformed </" + std::string(name) + ">");
    ++pos_;
  }

  // The character data of an element up to its end tag, references resolved.
  std::string readText(const Tag& tag) {
    std::string text;
    if (tag.selfClosing) return text;
    for (;;) {
      if (atEnd()) fail("unterminated <" + std::string(tag.name) + ">");
      const char c = text_[pos_];
      if (c == '<') {
        if (lookingAt("</")) break;
        if (lookingAt("<![CDATA[")) {
          pos_ += 9;
          const std::size_t end = text_.find("]]>", pos_);
          if (end == std::string_view::npos) fail("unterminated CDATA section");
          appendCharacters(text, end);
          pos_ = end + 3;
        } else if (lookingAt("<!--")) {
          skipPast("-->", "comment");
        } else if (lookingAt("<?")) {
          skipPast("?>", "processing instruction");
        } else {
          fail("unexpected element inside <" + std::string(tag.name) + ">");
        }
      } else if (c == '&') {
        readReference(text);
      } else {
        std::size_t end = pos_;
        while (end < text_.size() && text_[end] != '<' && text_[end] != '&') ++end;
        appendCharacters(text, end);
      }
    }
    readEndTag(tag.name);
    return text;
  }

  // Copies the raw characters up to `end`, checking them and folding line ends to "\n".
  void appendCharacters(std::string& out, std::size_t end) {
    while (pos_ < end) {
      const std::size_t start = pos_;
      const std::int32_t code = decodeUtf8(text_.substr(0, end), pos_);
      if (code < 0) {
        pos_ = start;
        fail("text is not valid UTF-8");
      }
      if (!isXmlChar(code)) {
        pos_ = start;
        fail("text holds " + describeCodePoint(code) + ", which XML 1.0 does not allow");
      }
      if (code == '\r') {
        out += '\n';
        if (pos_ < end && text_[pos_] == '\n') ++pos_;
      } else {
        out.append(text_.substr(start, pos_ - start));
      }
    }
  }

  void readReference(std::string& out) {
    const std::size_t end = text_.find(';', pos_);
    if (end == std::string_view::npos || end - pos_ > 12) fail("malformed character reference");
    const std::string_view name = text_.substr(pos_ + 1, end - pos_ - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.starts_with('#')) {
      const bool hex = name.size() > 1 && name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::int32_t code = -1;
      const auto [last, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (digits.empty() || ec != std::errc() || last != digits.data() + digits.size() ||
          !isXmlChar(code)) {
        fail("invalid character reference &" + std::string(name) + ";");
      }
      appendUtf8(out, code);
    } else {
      fail("unknown entity &" + std::string(name) + ";");
    }
    pos_ = end + 1;
  }

  static std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
  }

  PropertyList readValue(const Tag& tag, std::size_t depth) {
    if (depth > PropertyList::maxNestingDepth) {
      fail("nesting deeper than " + std::to_string(PropertyList::maxNestingDepth) + " levels");
    }
    const std::string_view name = tag.name;
    if (name == "string") return PropertyList(readText(tag));
    if (name == "integer") return parseInteger(trimmed(readText(tag)));
    if (name == "real") return parseReal(trimmed(readText(tag)));
    if (name == "true" || name == "false") {
      if (!trimmed(readText(tag)).empty()) fail("<" + std::string(name) + "> must be empty");
      return PropertyList(name == "true");
    }
    if (name == "date") return parseDate(trimmed(readText(tag)));
    if (name == "data") return parseBase64(readText(tag));
    if (name == "array") return readArray(tag, depth);
    if (name == "dict") return readDictionary(tag, depth);
    if (name == "key") fail("<key> outside a <dict>");
    fail("unknown element <" + std::string(name) + ">");
  }

  PropertyList readArray(const Tag& tag, std::size_t depth) {
    PropertyList::Array array;
    if (tag.selfClosing) return PropertyList(std::move(array));
    for (;;) {
      skipMisc(false);
      if (lookingAt("</")) break;
      array.push_back(readValue(readStartTag(), depth + 1));
    }
    readEndTag("array");
    return PropertyList(std::move(array));
  }

  PropertyList readDictionary(const Tag& tag, std::size_t depth) {
    PropertyList::Dictionary dictionary;
    if (tag.selfClosing) return PropertyList(std::move(dictionary));
    for (;;) {
      skipMisc(false);
      if (lookingAt("</")) break;
      const Tag keyTag = readStartTag();
      if (keyTag.name != "key") fail("expected <key> in <dict>, found <" + std::string(keyTag.name) + ">");
      std::string key = readText(keyTag);
      skipMisc(false);
      if (lookingAt("</")) fail("key \"" + key + "\" has no value");
      PropertyList value = readValue(readStartTag(), depth + 1);
      if (!dictionary.emplace(key, std::move(value)).second) fail("duplicate key \"" + key + "\"");
    }
    readEndTag("dict");
    return PropertyList(std::move(dictionary));
  }

  PropertyList parseInteger(std::string_view text) {
    const std::string original(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
      base = 16;
      text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [last, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || last != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      fail("not an integer: \"" + original + "\"");
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
      fail("integer out of the signed 64-bit range: " + original);
    }
    if (!negative) return PropertyList(static_cast<std::int64_t>(magnitude));
    return PropertyList(magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude));
  }

  PropertyList parseReal(std::string_view text) {
    std::string lower;
    for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "nan" || lower == "+nan" || lower == "-nan") {
      return PropertyList(std::numeric_limits<double>::quiet_NaN());
    }
    for (const std::string_view infinity : {"inf", "infinity"}) {
      if (lower == infinity || lower == "+" + std::string(infinity)) {
        return PropertyList(std::numeric_limits<double>::infinity());
      }
      if (lower == "-" + std::string(infinity)) {
        return PropertyList(-std::numeric_limits<double>::infinity());
      }
    }
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0;
    const auto [last, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || last != digits.data() + digits.size() ||
        digits.starts_with('+') || digits.starts_with("-+")) {
      fail("not a real number: \"" + std::string(text) + "\"");
    }
    return PropertyList(value);
  }

  PropertyList parseDate(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z
    const auto number = [&](std::size_t at, std::size_t width) {
      int value = 0;
      for (std::size_t i = at; i < at + width; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
      }
      return value;
    };
    const auto separatorsMatch = [&] {
      return text.size() >= 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
             text[13] == ':' && text[16] == ':';
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    std::size_t pos = 19;
    double fraction = 0;
    if (separatorsMatch() && text[pos] == '.') {
      double scale = 0.1;
      for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10) {
        fraction += (text[pos] - '0') * scale;
      }
    }
    if (!separatorsMatch() || year < 0 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || pos + 1 != text.size() || text[pos] != 'Z') {
      fail("not a date of the form YYYY-MM-DDTHH:MM:SSZ: \"" + std::string(text) + "\"");
    }
    const std::int64_t days = daysFromCivil(year, month, day);
    const double seconds = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
    return PropertyList(Date::fromUnixSeconds(seconds + fraction));
  }

  PropertyList parseBase64(std::string_view text) {
    PropertyList::Data data;
    std::uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (const char c : text) {
      if (isSpace(c)) continue;
      if (c == '=') {
        ++padding;
        continue;
      }
      const std::size_t digit = kBase64Digits.find(c);
      if (digit == std::string_view::npos || padding > 0) fail("malformed base64 in <data>");
      group = (group << 6) | static_cast<std::uint32_t>(digit);
      if (++count == 4) {
        data.push_back(static_cast<std::uint8_t>(group >> 16));
        data.push_back(static_cast<std::uint8_t>(group >> 8));
        data.push_back(static_cast<std::uint8_t>(group));
        group = 0;
        count = 0;
      }
    }
    // A final group of two or three digits, padded or not; one digit cannot encode a byte.
    if (count == 1 || (padding > 0 && count + padding != 4) || (count == 0 && padding > 0)) {
      fail("malformed base64 in <data>");
    }
    if (count >= 2) data.push_back(static_cast<std::uint8_t>(group >> (count == 2 ? 4 : 10)));
    if (count == 3) data.push_back(static_cast<std::uint8_t>(group >> 2));
    return PropertyList(std::move(data));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// --- Binary property lists ---
//
// Read here rather than through libplist 2.2, whose reader recurses without bound (a small
// crafted file overflows the stack), keeps dates in a 32-bit count of seconds and cannot tell
// large unsigned integers from negative ones. Every offset and count is checked against the
// input; nesting is capped, and so is the number of values, because objects may be shared and
// a few shared arrays would otherwise expand to an astronomical tree.

class BinaryReader {
 public:
  static constexpr std::size_t kMaxValues = std::size_t{1} << 20;

  explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {}

  PropertyList read() {
    constexpr std::size_t kTrailer = 32;
    if (bytes_.size() < kBinarySignature.size() + kTrailer) fail("too short");
    const std::size_t trailer = bytes_.size() - kTrailer;
    offsetSize_ = byte(trailer + 6);
    refSize_ = byte(trailer + 7);
    const std::uint64_t objectCount = unsignedAt(trailer + 8, 8);
    const std::uint64_t topObject = unsignedAt(trailer + 16, 8);
    const std::uint64_t tableOffset = unsignedAt(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) fail("bad trailer");
    if (objectCount == 0 || topObject >= objectCount || tableOffset < kBinarySignature.size() ||
        tableOffset > trailer || objectCount > (trailer - tableOffset) / offsetSize_) {
      fail("bad trailer");
    }
    objectCount_ = objectCount;
    tableOffset_ = static_cast<std::size_t>(tableOffset);
    return object(topObject, 0);
  }

 private:
  [[noreturn]] static void fail(const std::string& message) {
    throw PropertyListError("binary property list: " + message);
  }

  std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }

  // A big-endian unsigned number of `size` bytes (1 to 8) at `at`, inside the object area.
  std::uint64_t unsignedAt(std::size_t at, std::size_t size) const {
    if (at > bytes_.size() || size > bytes_.size() - at) fail("truncated");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | byte(at + i);
    return value;
  }

  // Checks that `count` items of `size` bytes from `at` lie before the offset table.
  void require(std::size_t at, std::uint64_t count, std::size_t size) const {
    if (at > tableOffset_ || count > (tableOffset_ - at) / size) fail("object runs past its end");
  }

  // The count in a marker's low nibble, or in the integer that follows when it is 0xF.
  std::uint64_t count(std::size_t& at) const {
    const std::uint8_t marker = byte(at);
    ++at;
    if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
    require(at, 1, 1);
    const std::uint8_t intMarker = byte(at);
    if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) fail("bad count");
    const std::size_t size = std::size_t{1} << (intMarker & 0x0F);
    require(at + 1, 1, size);
    const std::uint64_t value = unsignedAt(at + 1, size);
    at += 1 + size;
    return value;
  }

  std::size_t offsetOf(std::uint64_t ref) const {
    if (ref >= objectCount_) fail("reference to a missing object");
    const std::uint64_t offset =
        unsignedAt(tableOffset_ + static_cast<std::size_t>(ref) * offsetSize_, offsetSize_);
    if (offset < kBinarySignature.size() || offset >= tableOffset_) fail("object offset out of range");
    return static_cast<std::size_t>(offset);
  }

  std::string string(std::uint64_t ref) {
    std::size_t at = offsetOf(ref);
    const std::uint8_t type = byte(at) >> 4;
    const std::uint64_t length = count(at);
    std::string text;
    if (type == 0x5) {  // ASCII
      require(at, length, 1);
      text.assign(bytes_.substr(at, static_cast<std::size_t>(length)));
      for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) fail("ASCII string holds a non-ASCII byte");
      }
    } else if (type == 0x6) {  // UTF-16, big-endian
      require(at, length, 2);
      for (std::uint64_t i = 0; i < length; ++i) {
        std::int32_t unit = static_cast<std::int32_t>(unsignedAt(at + 2 * i, 2));
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
          const auto low = static_cast<std::int32_t>(unsignedAt(at + 2 * (i + 1), 2));
          if (low >= 0xDC00 && low <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
          }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) fail("string holds an unpaired surrogate");
        appendUtf8(text, unit);
      }
    } else if (type == 0x7) {  // UTF-8
      require(at, length, 1);
      text.assign(bytes_.substr(at, static_cast<std::size_t>(length)));
      for (std::size_t pos = 0; pos < text.size();) {
        if (decodeUtf8(text, pos) < 0) fail("string is not valid UTF-8");
      }
    } else {
      fail("dictionary key is not a string");
    }
    return text;
  }

  PropertyList object(std::uint64_t ref, std::size_t depth) {
    if (depth > PropertyList::maxNestingDepth) {
      fail("nesting deeper than " + std::to_string(PropertyList::maxNestingDepth) + " levels");
    }
    if (++values_ > kMaxValues) fail("more than " + std::to_string(kMaxValues) + " values");
    std::size_t at = offsetOf(ref);
    const std::uint8_t marker = byte(at);
    const std::uint8_t info = marker & 0x0F;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) return PropertyList(marker == 0x09);
        fail("null and fill objects are not property-list values");
      case 0x1: {
        if (info > 4) fail("bad integer size");
        const std::size_t size = std::size_t{1} << info;
        require(at + 1, 1, size);
        if (size == 16) {
          // 128 bits: only values that fit the signed 64-bit range are read.
          const std::uint64_t high = unsignedAt(at + 1, 8);
          const std::uint64_t low = unsignedAt(at + 9, 8);
          const bool fits = (high == 0 && low >> 63 == 0) || (high == ~std::uint64_t{0} && low >> 63 == 1);
          if (!fits) fail("integer out of the signed 64-bit range");
          return PropertyList(static_cast<std::int64_t>(low));
        }
        // 8-byte integers are signed; shorter ones are unsigned.
        return PropertyList(static_cast<std::int64_t>(unsignedAt(at + 1, size)));
      }
      case 0x2: {
        if (info != 2 && info != 3) fail("bad real size");
        const std::size_t size = std::size_t{1} << info;
        require(at + 1, 1, size);
        const std::uint64_t raw = unsignedAt(at + 1, size);
        if (size == 4) {
          float value = 0;
          const auto bits = static_cast<std::uint32_t>(raw);
          std::memcpy(&value, &bits, sizeof value);
          return PropertyList(static_cast<double>(value));
        }
        double value = 0;
        std::memcpy(&value, &raw, sizeof value);
        return PropertyList(value);
      }
      case 0x3: {
        if (marker != 0x33) fail("bad date");
        require(at + 1, 1, 8);
        const std::uint64_t raw = unsignedAt(at + 1, 8);
        double seconds = 0;
        std::memcpy(&seconds, &raw, sizeof seconds);
        return PropertyList(Date::fromReferenceSeconds(seconds));
      }
      case 0x4: {
        const std::uint64_t length = count(at);
        require(at, length, 1);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at);
        return PropertyList(PropertyList::Data(begin, begin + length));
      }
      case 0x5:
      case 0x6:
      case 0x7:
        return PropertyList(string(ref));
      case 0x8:
        fail("object references (UID) are not property-list values");
      case 0xA: {
        const std::uint64_t length = count(at);
        require(at, length, refSize_);
        PropertyList::Array array;
        array.reserve(static_cast<std::size_t>(length));
        for (std::uint64_t i = 0; i < length; ++i) {
          array.push_back(object(unsignedAt(at + i * refSize_, refSize_), depth + 1));
        }
        return PropertyList(std::move(array));
      }
      case 0xD: {
        const std::uint64_t length = count(at);
        require(at, length, 2 * std::size_t{refSize_});
        PropertyList::Dictionary dictionary;
        for (std::uint64_t i = 0; i < length; ++i) {
          std::string key = string(unsignedAt(at + i * refSize_, refSize_));
          PropertyList value = object(unsignedAt(at + (length + i) * refSize_, refSize_), depth + 1);
          if (!dictionary.emplace(key, std::move(value)).second) fail("duplicate key \"" + key + "\"");
        }
        return PropertyList(std::move(dictionary));
      }
      default:
        fail("object of unknown type (marker " + std::to_string(marker) + ")");
    }
  }

  std::string_view bytes_;
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::size_t tableOffset_ = 0;
  std::size_t values_ = 0;
};

[[noreturn]] void throwFileError(const std::string& what, const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

}  // namespace

// --- Serialisation ---

std::string PropertyList::toXML() const {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  try {
    writeValue(out, *this, 0);
  } catch (const WriteFailure& failure) {
    throw PropertyListError("cannot write the property list" +
                            (failure.path.empty() ? "" : " at " + failure.path) + ": " +
                            failure.message);
  }
  out += "</plist>\n";
  return out;
}

PropertyList PropertyList::parse(std::string_view bytes) {
  if (bytes.starts_with(kBinarySignature)) return BinaryReader(bytes).read();
  return XmlReader(bytes).readDocument();
}

PropertyList PropertyList::parse(std::span<const std::uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

PropertyList PropertyList::readFile(const std::filesystem::path& file) {
  // Non-blocking, so a FIFO in the file's place cannot hang the reader.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throwFileError("cannot read the property list", file, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throwFileError("cannot read the property list", file, errno);
  if (S_ISDIR(status.st_mode)) throwFileError("cannot read the property list", file, EISDIR);
  if (!S_ISREG(status.st_mode)) throwFileError("not a regular file", file, EINVAL);
  if (static_cast<std::uintmax_t>(status.st_size) > maxFileBytes) {
    throwFileError("property list larger than " + std::to_string(maxFileBytes >> 20) + " MiB", file, EFBIG);
  }

  std::string bytes;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throwFileError("cannot read the property list", file, errno);
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    if (bytes.size() > maxFileBytes) {
      throwFileError("property list larger than " + std::to_string(maxFileBytes >> 20) + " MiB", file, EFBIG);
    }
  }

  try {
    return parse(bytes);
  } catch (const PropertyListError& error) {
    throw PropertyListError(file.string() + ": " + error.what());
  }
}

void PropertyList::writeFile(const std::filesystem::path& file, unsigned permissions) const {
  writeFileAtomically(file, toXML(), permissions);
}

}  // namespace riro::platform
