// SHA-256 of file contents and metadata objects (OpenSSL's libcrypto, which uses the CPU's
// SHA extensions where it has them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace riro::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental hash: update() any number of times, then finish() once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  // As if `count` zero bytes were passed (a hole of a sparse file).
  void updateZeros(std::int64_t count);
  // The digest of everything passed; the object is spent afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest sha256Of(std::string_view bytes);

// 64 lower-case hexadecimal digits.
std::string toHex(const Sha256Digest& digest);
// Absent unless `text` is exactly 64 hexadecimal digits (either case).
std::optional<Sha256Digest> sha256FromHex(std::string_view text);

}  // namespace riro::platform
