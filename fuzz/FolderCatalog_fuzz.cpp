// The folder catalogue: any file loads as its non-empty lines; a folder added to it is then
// both in the file and admitted as known, and the folders it held stay.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "tools/harborlift/Command.hpp"
#include "app/FolderCatalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "harborlift-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern) / "catalog.txt";
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));

  auto catalog = harborlift::FolderCatalog::load(file, true);
  std::size_t lines = 0;
  for (std::size_t start = 0; start < size;) {
    const std::size_t end = std::min(text.find('\n', start), size);
    if (end > start) {
      if (lines >= catalog.paths().size() || catalog.paths()[lines] != text.substr(start, end - start)) {
        __builtin_trap();
      }
      ++lines;
    }
    start = end + 1;
  }
  if (lines != catalog.paths().size()) __builtin_trap();

  // The first line names the folder to add.
  const std::string folder = "/" + std::string(text.substr(0, std::min(text.find('\n'), size)));
  try {
    catalog.add(folder);
  } catch (const harborlift::ToolError&) {
    return 0;
  }
  const auto reloaded = harborlift::FolderCatalog::load(file, true);
  if (reloaded.paths() != catalog.paths() || reloaded.paths().size() != lines + 1) __builtin_trap();
  if (reloaded.decide(folder) != riro::FinderBackupAdmission::selectExisting) __builtin_trap();
  return 0;
}
