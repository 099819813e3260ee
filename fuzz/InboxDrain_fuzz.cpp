// A drain over an inbox holding one entry of arbitrary bytes: the result is the entry when it is
// non-empty well-formed UTF-8, else nothing, and the entry is gone either way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/handoff/FinderBackupInbox.hpp"
#include "platform/UnicodeText.hpp"

namespace Inbox = riro::FinderBackupInbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path container = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "harborlift-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  const auto inbox = Inbox::inboxDirectory(container);
  std::filesystem::create_directories(inbox);
  std::ofstream(inbox / "ENTRY.path", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto drained = Inbox::drainPaths(container);
  const bool expected = size > 0 && riro::platform::isValidUtf8(bytes);
  if (drained.size() != (expected ? 1u : 0u)) __builtin_trap();
  if (expected && drained[0] != bytes) __builtin_trap();
  if (std::filesystem::exists(inbox / "ENTRY.path")) __builtin_trap();
  return 0;
}
