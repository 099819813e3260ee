#include "core/backup/BackupMappingCodec.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "platform/PropertyListText.hpp"

namespace riro::BackupMappingCodec {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of `s` (which is not empty and
// does not start with ASCII), or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view s) {
  // Each lead range fixes the length, and low/high narrow the second byte. For example,
  // "\xE0\x80\xAF" returns 0 because 0x80 < 0xA0 (overlong), "\xED\xA0\x80" returns 0 because 0xA0
  // > 0x9F (surrogate), and "\xF4\x90\x80\x80" returns 0 because 0x90 > 0x8F. Leads 0xC0, 0xC1 and
  // 0xF5 and above never start a sequence.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte, which rules out overlong forms,
                              // surrogates and values past U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is checked before the second byte is read, and || stops there, so a sequence cut
  // short at the end of `s` returns 0 without reading past it.
  if (s.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(at(i))) return 0;
  }
  return length;
}

void appendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of printable ASCII go in whole.
    std::size_t plain = i;
    while (plain < s.size()) {
      const auto c = static_cast<unsigned char>(s[plain]);
      // DEL (0x7F) counts as plain here, which JSON allows unescaped.
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++plain;
    }
    out.append(s, i, plain - i);
    i = plain;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (const std::size_t length = utf8SequenceLength(s.substr(i)); length > 0) {
        out.append(s, i, length);
        i += length;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:  // another control character, or a byte outside UTF-8
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
  }
  out += '"';
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  // 24 characters hold any 64-bit value, whose longest form is 20 characters including a minus
  // sign.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The order here is the array order that fileFields reads back, shared by the "files" values and
// the "f" journal lines.
void appendFileFields(std::string& out, const MappedFile& file) {
  appendString(out, file.remoteID);
  out += ',';
  appendInteger(out, file.size);
  out += ',';
  appendInteger(out, file.modificationTimeNs);
  out += ',';
  appendInteger(out, file.changeTimeNs);
  out += ',';
  appendInteger(out, file.inode);
}

void appendRoot(std::string& out, const MappedRoot& root) {
  out += "{\"id\":";
  appendString(out, root.rootID);
  // An absent remote folder is left out entirely; the reader also accepts an explicit null for it.
  if (root.remoteFolderID) {
    out += ",\"remoteFolderID\":";
    appendString(out, *root.remoteFolderID);
  }
  out += '}';
}

// A cursor over JSON text that reads exactly the shapes the mapping uses.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Every reading error goes through here, so every message ends with " at byte " and the cursor
  // position.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("not a backup mapping: " + what + " at byte " + std::to_string(position_));
  }

  void skipSpace() {
    while (position_ < text_.size()) {
      const char c = text_[position_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++position_;
    }
  }

  bool atEnd() {
    skipSpace();
    return position_ == text_.size();
  }

  // Consumes `c` after any white space when it is next.
  bool take(char c) {
    skipSpace();
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }

  void expect(char c) {
    if (!take(c)) fail(std::string("expected '") + c + "'");
  }

  // Reads one JSON string. Raw bytes of 0x80 and above are copied unchecked, so non-UTF-8 names
  // written raw are also accepted, and only raw control characters below 0x20 are refused.
  std::string string() {
    expect('"');
    std::string value;
    for (;;) {
      std::size_t plain = position_;
      while (plain < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[plain]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++plain;
      }
      value.append(text_, position_, plain - position_);
      position_ = plain;
      if (position_ == text_.size()) fail("unterminated string");
      const char c = text_[position_++];
      if (c == '"') return value;
      if (c != '\\') fail("control character in a string");
      escape(value);
    }
  }

  template <typename Integer>
  Integer integer() {
    skipSpace();
    Integer value{};
    const char* begin = text_.data() + position_;
    const auto [end, error] = std::from_chars(begin, text_.data() + text_.size(), value);
    if (error != std::errc() || end == begin) fail("expected an integer");
    position_ += static_cast<std::size_t>(end - begin);
    // from_chars stops at a fraction or exponent, so "1.5" would otherwise read as 1 and leave
    // ".5" behind; this rejects it.
    if (position_ < text_.size() && (text_[position_] == '.' || text_[position_] == 'e' || text_[position_] == 'E')) {
      fail("expected an integer");
    }
    return value;
  }

  // Reads `{ "key": value, … }`, calling onMember(key) with the cursor on each value.
  template <typename OnMember>
  void object(OnMember&& onMember) {
    expect('{');
    if (take('}')) return;
    do {
      const std::string key = string();
      expect(':');
      onMember(key);
    } while (take(','));
    expect('}');
  }

  std::optional<std::string> stringOrNull() {
    skipSpace();
    if (text_.substr(position_).starts_with("null")) {
      position_ += 4;
      return std::nullopt;
    }
    return string();
  }

  // Consumes one value of any shape so unknown members can be ignored. A number is checked only
  // for being made of number characters, not for valid number syntax.
  void skipValue() {
    skipSpace();
    if (position_ == text_.size()) fail("expected a value");
    const char c = text_[position_];
    if (c == '"') {
      string();
    } else if (c == '{') {
      object([this](const std::string&) { skipValue(); });
    } else if (c == '[') {
      ++position_;
      if (take(']')) return;
      do skipValue(); while (take(','));
      expect(']');
    } else {
      // A number or a literal: everything up to the next delimiter.
      const std::size_t start = position_;
      while (position_ < text_.size() && std::string_view(",]} \n\r\t").find(text_[position_]) == std::string_view::npos) {
        ++position_;
      }
      const std::string_view token = text_.substr(start, position_ - start);
      if (token != "true" && token != "false" && token != "null" &&
          token.find_first_not_of("+-.0123456789eE") != std::string_view::npos) {
        fail("expected a value");
      }
    }
  }

  MappedFile fileFields() {
    MappedFile file;
    file.remoteID = string();
    expect(',');
    file.size = integer<std::int64_t>();
    expect(',');
    file.modificationTimeNs = integer<std::int64_t>();
    expect(',');
    file.changeTimeNs = integer<std::int64_t>();
    expect(',');
    file.inode = integer<std::uint64_t>();
    return file;
  }

  // Members may come in any order and unknown ones are skipped; "id" is the only required member.
  MappedRoot root() {
    MappedRoot root;
    bool hasID = false;
    object([&](const std::string& key) {
      if (key == "id") {
        root.rootID = string();
        hasID = true;
      } else if (key == "remoteFolderID") {
        root.remoteFolderID = stringOrNull();
      } else {
        skipValue();
      }
    });
    if (!hasID) fail("a root without \"id\"");
    return root;
  }

 private:
  unsigned hexDigits() {
    // position_ never exceeds text_.size(), so the subtraction cannot wrap.
    if (text_.size() - position_ < 4) fail("short \\u escape");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[position_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("bad \\u escape");
      }
    }
    return value;
  }

  void escape(std::string& value) {
    if (position_ == text_.size()) fail("unterminated string");
    switch (const char c = text_[position_++]) {
      case '"': value += '"'; return;
      case '\\': value += '\\'; return;
      case '/': value += '/'; return;
      case 'b': value += '\b'; return;
      case 'f': value += '\f'; return;
      case 'n': value += '\n'; return;
      case 'r': value += '\r'; return;
      case 't': value += '\t'; return;
      case 'u': break;
      default: fail(std::string("bad escape \\") + c);
    }
    const unsigned unit = hexDigits();
    if (unit >= 0x80 && unit <= 0xFF) {
      value += static_cast<char>(unit);  // a byte of a name that is not UTF-8
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (!text_.substr(position_).starts_with("\\u")) fail("unpaired surrogate");
      position_ += 2;
      const unsigned low = hexDigits();
      if (low < 0xDC00 || low > 0xDFFF) fail("unpaired surrogate");
      platform::plist::appendUtf8(value, static_cast<std::int32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      fail("unpaired surrogate");
    } else {
      platform::plist::appendUtf8(value, static_cast<std::int32_t>(unit));
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

// Roots come out sorted by path (std::map), while folders and files follow unordered_map iteration
// order, so two equal mappings may be written in different member orders. The reserve is only an
// allocation estimate.
std::string encode(const BackupMapping& mapping) {
  std::string out;
  out.reserve(64 + 128 * (mapping.files.size() + mapping.folders.size()));
  out += "{\"version\":1,\"roots\":{";
  const char* separator = "";
  for (const auto& [path, root] : mapping.roots) {
    out += separator;
    appendString(out, path);
    out += ':';
    appendRoot(out, root);
    separator = ",";
  }
  out += "},\"folders\":{";
  separator = "";
  for (const auto& [key, id] : mapping.folders) {
    out += separator;
    appendString(out, key);
    out += ':';
    appendString(out, id);
    separator = ",";
  }
  out += "},\"files\":{";
  separator = "";
  for (const auto& [key, file] : mapping.files) {
    out += separator;
    appendString(out, key);
    out += ":[";
    appendFileFields(out, file);
    out += ']';
    separator = ",";
  }
  out += "}}";
  return out;
}

// The top-level members may come in any order and unknown ones are skipped. All four listed
// members must be present, the version must be exactly 1, and nothing but white space may follow
// the object.
BackupMapping decode(std::string_view text) {
  Reader reader(text);
  BackupMapping mapping;
  bool hasVersion = false, hasRoots = false, hasFolders = false, hasFiles = false;
  reader.object([&](const std::string& key) {
    if (key == "version") {
      if (reader.integer<std::int64_t>() != 1) reader.fail("an unknown version");
      hasVersion = true;
    } else if (key == "roots") {
      reader.object([&](const std::string& path) { mapping.roots.insert_or_assign(path, reader.root()); });
      hasRoots = true;
    } else if (key == "folders") {
      reader.object([&](const std::string& folderKey) { mapping.folders.insert_or_assign(folderKey, reader.string()); });
      hasFolders = true;
    } else if (key == "files") {
      reader.object([&](const std::string& fileKey) {
        reader.expect('[');
        mapping.files.insert_or_assign(fileKey, reader.fileFields());
        reader.expect(']');
      });
      hasFiles = true;
    } else {
      reader.skipValue();
    }
  });
  if (!reader.atEnd()) reader.fail("text after the mapping");
  if (!hasVersion || !hasRoots || !hasFolders || !hasFiles) reader.fail("a missing member");
  return mapping;
}

std::string fileLine(const std::string& key, const MappedFile& file) {
  std::string out = "[\"f\",";
  appendString(out, key);
  out += ',';
  appendFileFields(out, file);
  out += ']';
  return out;
}

std::string folderLine(const std::string& key, const std::string& remoteID) {
  std::string out = "[\"d\",";
  appendString(out, key);
  out += ',';
  appendString(out, remoteID);
  out += ']';
  return out;
}

std::string rootLine(const std::string& path, const MappedRoot& root) {
  std::string out = "[\"r\",";
  appendString(out, path);
  out += ',';
  appendRoot(out, root);
  out += ']';
  return out;
}

// Every part is parsed, including the check that nothing follows the closing bracket, before the
// single insert_or_assign. So any line that throws or returns false leaves `mapping` unchanged.
bool replay(BackupMapping& mapping, std::string_view line) {
  try {
    Reader reader(line);
    reader.expect('[');
    const std::string kind = reader.string();
    reader.expect(',');
    std::string key = reader.string();
    reader.expect(',');
    if (kind == "f") {
      MappedFile file = reader.fileFields();
      reader.expect(']');
      if (!reader.atEnd()) return false;
      mapping.files.insert_or_assign(std::move(key), std::move(file));
    } else if (kind == "d") {
      std::string id = reader.string();
      reader.expect(']');
      if (!reader.atEnd()) return false;
      mapping.folders.insert_or_assign(std::move(key), std::move(id));
    } else if (kind == "r") {
      MappedRoot root = reader.root();
      reader.expect(']');
      if (!reader.atEnd()) return false;
      mapping.roots.insert_or_assign(std::move(key), std::move(root));
    } else {
      return false;
    }
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace riro::BackupMappingCodec
