/*
 * Parses one line holding a JSON object whose members are strings or integers into a
 * FlatJsonObject, and returns nothing for anything outside that shape so the caller can fall back
 * to a full parser. A private Reader walks the text with a single cursor. `parse` takes the
 * braces, colons and commas itself and hands each key and value to Reader::string or
 * Reader::integer. Strings with no escape stay as views into the caller's text. Those with escapes
 * are rebuilt into the object's deque, whose elements keep their addresses as more are added, so
 * views taken earlier stay valid.
 */
#include "core/snapshots/FlatJsonObject.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/PropertyListText.hpp"
#include "platform/UnicodeText.hpp"

namespace riro {
namespace {

// A cursor over `text_`. Every token method except `string` first skips JSON whitespace. Each one
// returns false, rather than throwing, at the first byte it does not accept, and leaves the cursor
// wherever it stopped.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char c) {
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool atEnd() {
    skipSpace();
    return at_ == text_.size();
  }
  char peek() {
    skipSpace();
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  // A string after its opening quote has been taken: a view into the text when it holds no
  // escape, else unescaped into `storage`.
  bool string(std::string_view& out, std::deque<std::string>& storage) {
    const std::size_t start = at_;
    bool ascii = true;
    // Fast scan over plain bytes: a quote, a backslash or a control byte below 0x20 stops it, and
    // any byte of 0x80 or more marks the run for a UTF-8 check.
    while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\\' &&
           static_cast<unsigned char>(text_[at_]) >= 0x20) {
      if (static_cast<unsigned char>(text_[at_]) >= 0x80) ascii = false;
      ++at_;
    }
    // The string ended with no escape: the view leaves out both quotes, and UTF-8 is checked only
    // when a non-ASCII byte was seen.
    if (at_ < text_.size() && text_[at_] == '"') {
      out = text_.substr(start, at_++ - start);
      return ascii || platform::isValidUtf8(out);
    }
    // Otherwise the scan restarts from the opening point and copies into a new deque element; a
    // string that runs off the end or holds a raw control byte also lands here and fails in
    // unescape.
    at_ = start;
    std::string& unescaped = storage.emplace_back();
    if (!unescape(unescaped)) return false;
    out = unescaped;
    return true;
  }

 private:
  bool unescape(std::string& out) {
    bool ascii = true;
    while (at_ < text_.size()) {
      // Plain characters are taken a run at a time.
      const std::size_t run = at_;
      while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\\' &&
             static_cast<unsigned char>(text_[at_]) >= 0x20) {
        if (static_cast<unsigned char>(text_[at_]) >= 0x80) ascii = false;
        ++at_;
      }
      out.append(text_.substr(run, at_ - run));
      // The text ended inside the string.
      if (at_ >= text_.size()) return false;
      const char c = text_[at_++];
      if (c == '"') return ascii || platform::isValidUtf8(out);
      if (c != '\\') return false;  // a control character
      if (at_ >= text_.size()) return false;
      switch (text_[at_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {  // a pair's high half: the low half follows
            std::uint32_t low = 0;
            if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') return false;
            at_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            // A low half with no high half before it is refused.
            return false;
          }
          platform::plist::appendUtf8(out, static_cast<std::int32_t>(code));
          break;
        }
        default:
          return false;
      }
    }
    // Reached when the text ends just after an escape, before any closing quote.
    return false;
  }


 public:
  // Reads an optional minus and decimal digits into a uint64, refusing leading zeros, fractions
  // and exponents, so only what a full parser would also read as an integer is accepted.
  bool integer(FlatJsonValue& out) {
    skipSpace();
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t digits = at_;
    std::uint64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[at_++] - '0');
      // The check comes before multiplying: with value 1844674407370955161, digit 5 passes and
      // gives the uint64 maximum, while digit 6 fails, so 18446744073709551616 goes to the full
      // parser.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
    }
    const std::size_t count = at_ - digits;
    // No digits (a bare "-" or a non-number) or a leading zero as in "01" is refused; a lone "0"
    // is accepted.
    if (count == 0 || (count > 1 && text_[digits] == '0')) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    if (!negative) {
      out.kind = FlatJsonValue::Kind::unsignedInteger;
      out.unsignedValue = value;
      return true;
    }
    if (value == 0) {  // "-0" is an integer 0 to a full parser
      out.kind = FlatJsonValue::Kind::negativeInteger;
      out.negativeValue = 0;
      return true;
    }
    // Magnitudes up to 2^63 fit: 0 - value wraps in uint64 and converts to the negative int64, so
    // 9223372036854775808 becomes the int64 minimum.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return false;
    out.kind = FlatJsonValue::Kind::negativeInteger;
    out.negativeValue = static_cast<std::int64_t>(0 - value);
    return true;
  }

 private:
  // Reads exactly four hex digits of either case, shifting each into `code`; callers pass a zero
  // `code`. False means fewer than four bytes remain or a byte is not a hex digit.
  bool hex4(std::uint32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<FlatJsonObject> FlatJsonObject::parse(std::string_view text) {
  Reader reader(text);
  FlatJsonObject object;
  object.members_.reserve(24);  // a tree entry's keys, with room
  // The opening brace may follow whitespace; an empty object is a '}' right after it.
  if (!reader.take('{')) return std::nullopt;
  if (!reader.take('}')) {
    do {
      std::string_view key;
      // Keys must be quoted strings and share the values' storage for unescaped copies.
      if (!reader.take('"') || !reader.string(key, object.unescaped_) || !reader.take(':')) return std::nullopt;
      // A repeated key is left to the full parser; the search is linear over the members read so
      // far.
      if (object.find(key) != nullptr) return std::nullopt;
      FlatJsonValue value;
      // Anything not starting with a quote must be an integer, so true, false, null, arrays and
      // objects fail there.
      if (reader.peek() == '"') {
        reader.take('"');
        if (!reader.string(value.text, object.unescaped_)) return std::nullopt;
      } else if (!reader.integer(value)) {
        return std::nullopt;
      }
      object.members_.emplace_back(key, value);
    } while (reader.take(','));
    if (!reader.take('}')) return std::nullopt;
  }
  // Trailing whitespace is allowed; any other byte after the closing brace refuses the line.
  if (!reader.atEnd()) return std::nullopt;
  return object;
}

// Linear search in member order; keys are unique because parse refuses repeats.
const FlatJsonValue* FlatJsonObject::find(std::string_view key) const {
  const auto found = std::find_if(members_.begin(), members_.end(), [&](const auto& member) { return member.first == key; });
  return found == members_.end() ? nullptr : &found->second;
}

}  // namespace riro
