// Mapping keys: no crash on any path; normalising is idempotent (a key computed without a root
// is its own key), and a path relative to itself is ".".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/transfers/MappingKey.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool home = ::setenv("HOME", "/home/fuzz", 1) == 0;
  (void)home;
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const std::string key = riro::MappingKey::computeKey(path, std::nullopt, std::nullopt);
  if (riro::MappingKey::computeKey(key, std::nullopt, std::nullopt) != key) __builtin_trap();
  if (!path.empty()) {
    if (riro::MappingKey::computeKey(path, path, std::nullopt) != ".") __builtin_trap();
    if (riro::MappingKey::computeKey(path, path, "root") != "root::.") __builtin_trap();
  }
  return 0;
}
