#include "platform/PropertyListBinaryReader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/PropertyListText.hpp"

namespace riro::platform {
namespace {

using namespace plist;

// Read here rather than through libplist 2.2, whose reader recurses without bound (a small
// crafted file overflows the stack), keeps dates in a 32-bit count of seconds and cannot tell
// large unsigned integers from negative ones. Every offset and count is checked against the
// input; nesting is capped, and so are the number of values and the bytes of decoded strings and
// data, because objects may be shared: a few shared arrays would otherwise expand to an
// astronomical tree, and a million references to one large data object to gigabytes of copies
// from a file of one megabyte.

class BinaryReader {
 public:
  static constexpr std::size_t kMaxValues = std::size_t{1} << 20;
  // No genuine file decodes to more text and data than the largest file read.
  static constexpr std::uint64_t kMaxDecodedBytes = PropertyList::maxFileBytes;

  explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {}

  PropertyList read() {
    constexpr std::size_t kTrailer = 32;
    if (bytes_.size() < binaryPropertyListSignature.size() + kTrailer) fail("too short");
    const std::size_t trailer = bytes_.size() - kTrailer;
    offsetSize_ = byte(trailer + 6);
    refSize_ = byte(trailer + 7);
    const std::uint64_t objectCount = unsignedAt(trailer + 8, 8);
    const std::uint64_t topObject = unsignedAt(trailer + 16, 8);
    const std::uint64_t tableOffset = unsignedAt(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) fail("bad trailer");
    if (objectCount == 0 || topObject >= objectCount || tableOffset < binaryPropertyListSignature.size() ||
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
    if (offset < binaryPropertyListSignature.size() || offset >= tableOffset_) fail("object offset out of range");
    return static_cast<std::size_t>(offset);
  }

  // Counts `bytes` more of decoded strings and data, before they are allocated.
  void charge(std::uint64_t bytes) {
    if (bytes > kMaxDecodedBytes - decodedBytes_) {
      fail("strings and data decode to more than " + std::to_string(kMaxDecodedBytes >> 20) + " MiB");
    }
    decodedBytes_ += bytes;
  }

  std::string string(std::uint64_t ref) {
    std::size_t at = offsetOf(ref);
    const std::uint8_t type = byte(at) >> 4;
    const std::uint64_t length = count(at);
    std::string text;
    if (type == 0x5) {  // ASCII
      require(at, length, 1);
      charge(length);
      text.assign(bytes_.substr(at, static_cast<std::size_t>(length)));
      for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) fail("ASCII string holds a non-ASCII byte");
      }
    } else if (type == 0x6) {  // UTF-16, big-endian
      require(at, length, 2);
      charge(3 * length);  // at most three bytes of UTF-8 per unit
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
      charge(length);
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
        charge(length);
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
        // Never more than the values still allowed: the count alone allocates nothing.
        array.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxValues - values_)));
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
  std::uint64_t decodedBytes_ = 0;
};

}  // namespace

PropertyList readBinaryPropertyList(std::string_view bytes) { return BinaryReader(bytes).read(); }

}  // namespace riro::platform
