#include "platform/SecureRandom.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace riro::platform::SecureRandom {

void fill(std::span<std::byte> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // Large requests may come back short, and a signal may interrupt the wait for the pool.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::uint64_t uint64() {
  std::uint64_t value = 0;
  fill(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

double unitInterval() {
  constexpr std::uint64_t steps = std::uint64_t{1} << 53;
  // 54 random bits are uniform over [0, 2^54); keeping only draws up to 2^53 leaves every one
  // of the 2^53 + 1 values equally likely (about one draw in two is kept).
  for (;;) {
    const std::uint64_t k = uint64() >> 10;
    if (k <= steps) return static_cast<double>(k) / static_cast<double>(steps);
  }
}

}  // namespace riro::platform::SecureRandom
