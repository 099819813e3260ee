// Base64 (RFC 4648, with padding) for showing opaque bytes as text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace harborlift {

std::string encodeBase64(std::span<const std::uint8_t> bytes);

}  // namespace harborlift
