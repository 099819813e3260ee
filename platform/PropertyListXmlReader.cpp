/*
 * Reads the XML form of a property list by recursive descent, with one cursor over one UTF-8 text
 * as its only state. readDocument skips the prolog and accepts either a <plist> wrapper around one
 * value or a bare value. readValue dispatches on the element name: scalar elements go through
 * readText, which resolves references and CDATA, and then a per-type parser, while arrays and
 * dictionaries loop back into readValue one level deeper. Each step leaves the cursor just past
 * what it consumed, and every error goes through fail.
 */
#include "platform/PropertyListXmlReader.hpp"

#include <cctype>
#include <charconv>
#include <limits>
#include <string>

#include "base/Base64.hpp"
#include "platform/PropertyListText.hpp"

namespace riro::platform {
namespace {

using namespace plist;

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  // Byte-order marks are checked first: a UTF-8 mark is skipped, and a UTF-16 mark is refused
  // rather than misread byte by byte. The root is either <plist>, whose single value then sits at
  // depth 1, or the value itself at depth 0.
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
      // A second value inside <plist> fails here, because the end tag must follow the first value.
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

  // Lines are counted only on failure, by scanning for newlines before pos_, so no step needs to
  // track them. Callers that first move pos_ back to the offending character get that character's
  // line.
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
    // Loops because these constructs may come in any order and number. It returns with pos_ on the
    // first character that starts none of them.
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

  // Tracks an open quote and the depth of '[' brackets, so a '>' inside a quoted literal or inside
  // the internal subset does not end the declaration. For example, in <!DOCTYPE plist PUBLIC "a>b"
  // [ <!ENTITY x "y"> ]> only the final '>' ends it. Declared entities are not kept, so a
  // reference to one still fails in readReference.
  void skipDoctype() {
    char quote = 0;
    int brackets = 0;
    for (pos_ += 9; !atEnd(); ++pos_) {
      const char c = text_[pos_];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (brackets > 0 && (lookingAt("<!--") || lookingAt("<?"))) {
        // Comments and processing instructions of the internal subset are free text: an
        // apostrophe or bracket there opens or closes nothing.
        if (lookingAt("<!--")) {
          skipPast("-->", "comment");
        } else {
          skipPast("?>", "processing instruction");
        }
        --pos_;  // the loop steps past the last character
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

  // Leaves pos_ just past the closing '>' or '/>'. The returned name is a view into text_.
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
      // No whitespace came before the next token, so it can neither close the tag nor start
      // another attribute. For example, <dict a="1"b="2"> and <key/ > both fail here.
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
      // A value ends at the first matching quote and must hold no '<'. Its references are never
      // resolved, because the value is discarded.
      if (end == std::string_view::npos || text_.substr(pos_, end - pos_).find('<') != std::string_view::npos) {
        fail("malformed attribute value in <" + std::string(tag.name) + ">");
      }
      pos_ = end + 1;
    }
  }

  // Whitespace is allowed before '>' but not between "</" and the name, and the name must match
  // exactly.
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
    // Stops at the first "</", and readEndTag then requires it to close this very element.
    // Comments and processing instructions are dropped, CDATA is taken literally, and any child
    // element fails.
    for (;;) {
      if (atEnd()) fail("unterminated <" + std::string(tag.name) + ">");
      const char c = text_[pos_];
      if (c == '<') {
        if (lookingAt("</")) break;
        if (lookingAt("<![CDATA[")) {
          pos_ += 9;
          const std::size_t end = text_.find("]]>", pos_);
          if (end == std::string_view::npos) fail("unterminated CDATA section");
          // The section's characters are checked and their line ends folded as in plain text, but
          // '<' and '&' inside it stay literal.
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
    // decodeUtf8 sees the text only up to `end`, so a sequence cut off by the end of the run
    // counts as truncated. Before failing, pos_ is moved back to the first byte of the bad
    // character. Both "a\r\nb" and "a\rb" give "a\nb".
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
    // Called with pos_ on the '&'. The name between '&' and ';' may be at most 11 characters,
    // which is enough for "&#x10FFFF;", so a stray '&' fails instead of running to a distant ';'.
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
      // Only a lowercase 'x' marks hexadecimal; in "&#X41;" the 'X' is left among the digits, and
      // the reference fails. Both "&#233;" and "&#xE9;" give 233, which is written as C3 A9. NUL,
      // surrogates and values beyond int32 are rejected.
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
    // depth is this value's level: 0 for a bare root, 1 inside <plist>, and one more for each
    // enclosing array or dictionary. A value at level 257 fails.
    if (depth > PropertyList::maxNestingDepth) {
      fail("nesting deeper than " + std::to_string(PropertyList::maxNestingDepth) + " levels");
    }
    const std::string_view name = tag.name;
    // String text is kept exactly, surrounding whitespace included. The other scalars are trimmed
    // first, and data skips whitespace itself.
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
    // This is reached, for example, when a dictionary holds two keys in a row.
    if (name == "key") fail("<key> outside a <dict>");
    fail("unknown element <" + std::string(name) + ">");
  }

  PropertyList readArray(const Tag& tag, std::size_t depth) {
    PropertyList::Array array;
    if (tag.selfClosing) return PropertyList(std::move(array));
    // Whitespace, comments and processing instructions may separate the elements; any other text
    // fails in readStartTag.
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
      // Keys are untrimmed, so "<key> a</key>" keeps its space. They are compared after references
      // are resolved, so "&amp;" and "&#38;" collide as duplicates.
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
    // The magnitude is read as unsigned, so a second sign, as in "+-5", fails here. An overlong
    // number still consumes all its digits, so it passes this test and is reported as out of range
    // below.
    if (text.empty() || last != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      fail("not an integer: \"" + original + "\"");
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The negative side reaches one further: "-9223372036854775808" is accepted, but
    // "9223372036854775808" is not.
    if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
      fail("integer out of the signed 64-bit range: " + original);
    }
    if (!negative) return PropertyList(static_cast<std::int64_t>(magnitude));
    // 2^63 cannot be negated as a signed value, so the minimum is returned directly. For example,
    // "-0x10" gives -16.
    return PropertyList(magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude));
  }

  PropertyList parseReal(std::string_view text) {
    std::string lower;
    for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // NaN and infinity are matched case-insensitively, with an optional sign, because from_chars
    // does not accept a leading '+'.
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
    // A value beyond double's range, such as "1e400", gives result_out_of_range and fails instead
    // of becoming infinity.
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
    // The fields sit at fixed offsets. number returns -1 for a missing or non-digit character,
    // which the range checks then reject, so neither a sign nor a five-digit year can be read.
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    std::size_t pos = 19;
    double fraction = 0;
    // The separators are checked first so that text[19] exists. The fraction may have any number
    // of digits, including none.
    if (separatorsMatch() && text[pos] == '.') {
      double scale = 0.1;
      for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10) {
        fraction += (text[pos] - '0') * scale;
      }
    }
    // The day's upper bound depends on the month and on leap years, so a 29th day of February
    // passes only in a leap year. Exactly one 'Z' must end the text.
    if (!separatorsMatch() || year < 0 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || pos + 1 != text.size() || text[pos] != 'Z') {
      fail("not a date of the form YYYY-MM-DDTHH:MM:SSZ: \"" + std::string(text) + "\"");
    }
    const std::int64_t days = daysFromCivil(year, month, day);
    // Whole seconds convert to the reference epoch exactly; the fraction is added after, so it
    // is not rounded at the magnitude of a Unix time first.
    const std::int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
    const auto referenceSeconds = static_cast<double>(
        unixSeconds - static_cast<std::int64_t>(Date::kReferenceDateUnixSeconds));
    return PropertyList(Date::fromReferenceSeconds(referenceSeconds + fraction));
  }

  PropertyList parseBase64(std::string_view text) {
    PropertyList::Data data;
    // group gathers 6 bits per digit, a digit's value being its position in kBase64Digits. Every
    // fourth digit flushes 24 bits as three bytes. Whitespace may fall anywhere, but a digit after
    // any '=' fails.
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
      // Two digits followed by a single '=' fail, and so does any '=' after a complete group.
      fail("malformed base64 in <data>");
    }
    // Two leftover digits hold 12 bits, and their top 8 are group >> 4. Three leftover digits hold
    // 18 bits, giving group >> 10 and then group >> 2 cut to a byte. The low 4 or 2 bits are
    // dropped.
    if (count >= 2) data.push_back(static_cast<std::uint8_t>(group >> (count == 2 ? 4 : 10)));
    if (count == 3) data.push_back(static_cast<std::uint8_t>(group >> 2));
    return PropertyList(std::move(data));
  }

  // The caller's text must outlive the reader, because Tag names point into it.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

PropertyList readXmlPropertyList(std::string_view text) { return XmlReader(text).readDocument(); }

}  // namespace riro::platform
