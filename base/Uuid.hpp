// A 128-bit universally unique identifier as a value.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace riro {

// Only the 16 bytes matter: the text form is a presentation, so identifiers read in lower case
// equal those written in upper case. New random identifiers come from the platform layer.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil identifier, all zero
  explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // The canonical text form, 8-4-4-4-12 hexadecimal digits separated by hyphens, in either
  // case (mixed included); nothing else (no braces, no "urn:uuid:", no surrounding space).
  static std::optional<Uuid> fromString(std::string_view text);

  // Canonical form with upper-case digits.
  std::string toString() const;

  const Bytes& bytes() const { return bytes_; }

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace riro

template <>
struct std::hash<riro::Uuid> {
  std::size_t operator()(const riro::Uuid& uuid) const noexcept;
};
