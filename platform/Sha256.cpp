/*
 * Wraps an OpenSSL EVP digest context for incremental SHA-256, and adds one-shot hashing and hex
 * conversion of the 32-byte digest. The context lives behind the private State, so moves just hand
 * over that pointer. A Sha256 is initialised when built, is fed by update() or updateZeros(), and
 * is read once with finish(). Each OpenSSL failure becomes a std::runtime_error.
 */
#include "platform/Sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace riro::platform {
namespace {

// 64 KiB bounds the static zero buffer, and updateZeros loops over it for larger counts: 65,537
// zeros go in as 65,536 and then 1.
constexpr std::size_t kZeroBlockBytes = 64 * 1024;
// Zero-initialised static storage: a hole is hashed from it without allocating.
constexpr std::array<std::uint8_t, kZeroBlockBytes> kZeroBlock{};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("SHA-256: ") + what); }

}  // namespace

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* spent) const { EVP_MD_CTX_free(spent); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    fail("cannot start a digest");
  }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
  // Empty input returns before OpenSSL is called, so an empty span's data pointer is never passed
  // on.
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) fail("cannot update the digest");
}

void Sha256::update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

void Sha256::updateZeros(std::int64_t count) {
  while (count > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, kZeroBlockBytes));
    update(std::as_bytes(std::span(kZeroBlock.data(), chunk)));
    count -= static_cast<std::int64_t>(chunk);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // Besides the return code, the reported length must equal the array's 32 bytes, or the digest
  // counts as failed.
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    fail("cannot finish the digest");
  }
  return digest;
}

Sha256Digest sha256Of(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string toHex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

std::optional<Sha256Digest> sha256FromHex(std::string_view text) {
  // The length is checked first so that the reads of text[2 * i + 1] stay in range; a wrong length
  // gives nullopt, not an exception.
  if (text.size() != 64) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

}  // namespace riro::platform
