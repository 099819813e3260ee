/*
 * Converts bytes to and from padded Base64 text. Encoding packs three bytes into a 24-bit group
 * and emits four 6-bit digits; decoding reverses this four characters at a time and refuses text
 * that is not in the one canonical form.
 */
#include "base/Base64.hpp"

namespace riro {

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kAlphabet = kBase64Digits;
  std::string text;
  // Four characters per started group of three: 4 bytes reserve (6 / 3) * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // One leftover byte gives two digits and "==", two give three digits and "=": "f" (0x66) makes
    // the group 0x660000, read as "Zg==".
    const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::string encodeBase64(std::string_view bytes) {
  return encodeBase64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding is accepted only in the last group, at position 3, or at position 2 when position
      // 3 is also padding; so "Z===" and "Zm=9" fail.
      if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++padding;
        // Shifting keeps the group aligned, so the byte extraction below works the same with or
        // without padding.
        group <<= 6;
        continue;
      }
      const auto digit = kBase64Digits.find(c);
      if (digit == std::string_view::npos || padding > 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(digit);
    }
    bytes += static_cast<char>((group >> 16) & 0xFF);
    if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(group & 0xFF);
    // Canonical only: the bits that padding stands for must be zero.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
  }
  return bytes;
}

}  // namespace riro
