#include "platform/DrainFiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {
namespace {

struct Candidate {
  std::string name;
  unsigned char type;  // d_type; DT_UNKNOWN on file systems that do not report it
};

std::vector<Candidate> listMatching(int directoryFd, std::string_view suffix) {
  std::vector<Candidate> found;
  const int listFd = ::dup(directoryFd);
  if (listFd < 0) return found;
  DIR* stream = ::fdopendir(listFd);
  if (stream == nullptr) {
    ::close(listFd);
    return found;
  }
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) continue;
    found.push_back({std::string(name), entry->d_type});
  }
  ::closedir(stream);
  std::sort(found.begin(), found.end(),
            [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
  return found;
}

// Reads at most maxBytes of a regular file; nullopt when it is larger or cannot be read.
std::optional<std::vector<std::uint8_t>> readCapped(int fd, std::int64_t knownSize,
                                                    std::size_t maxBytes) {
  if (knownSize < 0 || static_cast<std::uint64_t>(knownSize) > maxBytes) return std::nullopt;
  // The file may grow after fstat; one byte past the cap tells an oversized file apart.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(knownSize) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > maxBytes) return std::nullopt;
      bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > maxBytes) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

enum class Disposition { kLeaveAlone, kRemove };

struct Taken {
  Disposition disposition;
  std::optional<std::vector<std::uint8_t>> contents;
};

Taken take(int directoryFd, const Candidate& candidate, std::size_t maxBytes) {
  if (candidate.type != DT_REG && candidate.type != DT_LNK && candidate.type != DT_UNKNOWN) {
    return {Disposition::kLeaveAlone, std::nullopt};
  }
  // O_NOFOLLOW turns a link into ELOOP; O_NONBLOCK keeps a FIFO that replaced the file
  // since the listing from blocking the open.
  FileDescriptor file(::openat(directoryFd, candidate.name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) {
    if (errno == ENOENT) return {Disposition::kLeaveAlone, std::nullopt};
    if (errno == ELOOP) return {Disposition::kRemove, std::nullopt};
    // Opening failed for another reason; only a link or a regular file may be removed.
    struct stat status {};
    if (::fstatat(directoryFd, candidate.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))) {
      return {Disposition::kRemove, std::nullopt};
    }
    return {Disposition::kLeaveAlone, std::nullopt};
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return {Disposition::kRemove, std::nullopt};
  if (!S_ISREG(status.st_mode)) return {Disposition::kLeaveAlone, std::nullopt};
  return {Disposition::kRemove, readCapped(file.get(), status.st_size, maxBytes)};
}

}  // namespace

std::vector<std::optional<std::vector<std::uint8_t>>> drainFiles(
    const std::filesystem::path& directory, std::string_view suffix, std::size_t maxBytes) {
  std::vector<std::optional<std::vector<std::uint8_t>>> drained;
  FileDescriptor directoryFd(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directoryFd) return drained;

  for (const Candidate& candidate : listMatching(directoryFd.get(), suffix)) {
    Taken taken = take(directoryFd.get(), candidate, maxBytes);
    if (taken.disposition == Disposition::kLeaveAlone) continue;
    ::unlinkat(directoryFd.get(), candidate.name.c_str(), 0);
    drained.push_back(std::move(taken.contents));
  }
  return drained;
}

}  // namespace riro::platform
