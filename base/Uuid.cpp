/*
 * Converts Uuid to and from the 36-character text form and hashes its bytes for std::hash. Parsing
 * checks length, hyphen positions and hex digits, packing two digits per byte. Printing inserts
 * hyphens between byte groups and uses upper-case digits.
 */
#include "base/Uuid.hpp"

#include <functional>

namespace riro {
namespace {

constexpr std::size_t kTextLength = 36;

// These indices are where the hyphens fall in the 8-4-4-4-12 layout.
constexpr bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::optional<std::uint8_t> hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::optional<Uuid> Uuid::fromString(std::string_view text) {
  // Checking the length first keeps every text[i] below in range.
  if (text.size() != kTextLength) return std::nullopt;
  Bytes bytes{};
  // `nibble` counts only the hex digits, from 0 to 31, so hyphens do not shift the byte index.
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < kTextLength; ++i) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const auto value = hexValue(text[i]);
    if (!value) return std::nullopt;
    // An even nibble fills the high half and an odd one the low half. For "0F", '0' leaves
    // bytes[0] at 0x00, then 'F' ORs in 0x0F. This relies on `bytes` starting zeroed.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? *value << 4 : *value));
    ++nibble;
  }
  return Uuid(bytes);
}

std::string Uuid::toString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kTextLength);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 gives groups of 4, 2, 2, 2 and 6 bytes, which is
    // 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes_[i] >> 4];
    text += kDigits[bytes_[i] & 0xF];
  }
  return text;
}

}  // namespace riro

std::size_t std::hash<riro::Uuid>::operator()(const riro::Uuid& uuid) const noexcept {
  std::size_t seed = 0;
  // Each byte is folded in order with multiplier 131, and unsigned wraparound is defined. For
  // example, bytes ending 0x01, 0x02 after zeros give seed 1×131+2 = 133.
  for (const std::uint8_t byte : uuid.bytes()) seed = seed * 131 + byte;
  return std::hash<std::size_t>{}(seed);
}
