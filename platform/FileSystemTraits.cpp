/*
 * Finds whether a directory folds letter case by trying it. It creates a randomly named file
 * exclusively, looks up the upper-cased name, and checks whether that name resolves to the same
 * device and inode. It then closes and unlinks the probe before it reports any error.
 */
#include "platform/FileSystemTraits.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/FileDescriptor.hpp"
#include "platform/SecureRandom.hpp"

namespace riro::platform {
namespace {

// The message is `what`, a space and the path, as in "cannot open /mnt/x".
[[noreturn]] void throwError(int error, const std::string& what, const std::filesystem::path& directory) {
  throw std::system_error(error, std::generic_category(), what + " " + directory.string());
}

// Only ASCII a-z change. The probe's fixed prefix holds lowercase letters, so the upper-cased name
// always differs from the name that was created.
std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

bool isCaseInsensitive(const std::filesystem::path& directory) {
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) throwError(errno, "cannot open", directory);

  std::string name;
  FileDescriptor probe;
  // A random name, so two probes never meet and no real file is mistaken for ours.
  for (int attempt = 0; !probe; ++attempt) {
    char suffix[17];
    // Sixteen hex digits plus the terminating NUL exactly fill `suffix`.
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(SecureRandom::uint64()));
    name = std::string("HarborliftCaseProbe-") + suffix;
    probe = FileDescriptor(::openat(dir.get(), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!probe && (errno != EEXIST || attempt == 3)) throwError(errno, "cannot make a probe file in", directory);
  }
  struct ::stat made {};
  const bool known = ::fstat(probe.get(), &made) == 0;
  // errno is saved here because the fstatat, close and unlinkat calls that follow may overwrite it
  // before the error is thrown.
  const int statError = errno;
  struct ::stat other {};
  // A successful lookup alone would not prove folding, because a separate file might already carry
  // the upper-case name. Only a match on device and inode shows that both names reach the probe.
  const bool insensitive = known && ::fstatat(dir.get(), upperCase(name).c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
                           other.st_dev == made.st_dev && other.st_ino == made.st_ino;
  // Cleanup comes before the throw below, so a failed fstat still leaves no probe behind. The
  // result of unlinkat is ignored.
  probe.close();
  ::unlinkat(dir.get(), name.c_str(), 0);
  if (!known) throwError(statError, "cannot read the probe file in", directory);
  return insensitive;
}

}  // namespace riro::platform
