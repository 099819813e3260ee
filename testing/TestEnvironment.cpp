/*
 * Test fixtures that restore what they change: a temporary directory removed on destruction,
 * environment variables reset to their earlier value or unset, and whole-file read and write
 * helpers. IsolatedEnvironmentTest points several variables into one temporary tree.
 */
#include "testing/TestEnvironment.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace riro::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "harborlift-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place, so pattern then holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // Tests make read-only directories; give permissions back so everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Permissions are added as each directory is reached, before the iterator descends into it, so
    // an unreadable directory can still be entered; symlinks are skipped so nothing outside the
    // tree is changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // An unset variable leaves previous_ empty, so the destructor unsets it again.
  if (const char* current = std::getenv(name_.c_str())) previous_ = current;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// root_ is declared before the variables, so it exists when their values are built and is removed
// only after they are restored.
IsolatedEnvironmentTest::IsolatedEnvironmentTest()
    : containers_("HARBORLIFT_GROUP_CONTAINERS_ROOT", (root_.path() / "containers").string()),
      notify_("HARBORLIFT_NOTIFY_DIR", (root_.path() / "notify").string()),
      defaults_("HARBORLIFT_DEFAULTS_DIR", (root_.path() / "defaults").string()),
      home_("HOME", (root_.path() / "home").string()) {}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& file, std::string_view contents) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // The check covers a failed open as well as a failed write; parent directories are not created.
  if (!out) throw std::runtime_error("cannot write fixture " + file.string());
}

}  // namespace riro::testing
