// Base64 (RFC 4648, with padding) for showing opaque bytes as text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace riro {

// The 64 digits in value order.
inline constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encodeBase64(std::span<const std::uint8_t> bytes);
std::string encodeBase64(std::string_view bytes);

// The bytes of padded Base64 text; absent for anything else (a wrong length, a character
// outside the alphabet, misplaced padding, or set bits after the last byte).
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace riro
