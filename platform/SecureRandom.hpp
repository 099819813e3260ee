// Random numbers from the kernel's cryptographically secure source (getrandom(2)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace riro::platform::SecureRandom {

// Fills `bytes`. Blocks only while the kernel's pool is not yet initialised (early boot).
// Throws std::system_error when the kernel refuses (a kernel without getrandom(2)).
void fill(std::span<std::byte> bytes);

// A uniformly distributed 64-bit value.
std::uint64_t uint64();

// Uniform over the closed interval [0, 1]: one of the 2^53 + 1 evenly spaced values k / 2^53,
// each equally likely, so both 0 and 1 are possible draws.
double unitInterval();

}  // namespace riro::platform::SecureRandom
