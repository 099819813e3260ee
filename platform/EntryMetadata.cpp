#include "platform/EntryMetadata.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace riro::platform {
namespace {

constexpr std::array<std::pair<EntryKind, std::string_view>, 7> kKindNames{{
    {EntryKind::regular, "file"},
    {EntryKind::directory, "dir"},
    {EntryKind::symbolicLink, "symlink"},
    {EntryKind::fifo, "fifo"},
    {EntryKind::characterDevice, "chardev"},
    {EntryKind::blockDevice, "blockdev"},
    {EntryKind::socket, "socket"},
}};

[[noreturn]] void throwError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

EntryKind kindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return EntryKind::directory;
    case S_IFLNK: return EntryKind::symbolicLink;
    case S_IFIFO: return EntryKind::fifo;
    case S_IFCHR: return EntryKind::characterDevice;
    case S_IFBLK: return EntryKind::blockDevice;
    case S_IFSOCK: return EntryKind::socket;
    default: return EntryKind::regular;
  }
}

std::int64_t nanoseconds(const struct ::timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

struct ::timespec timespecOf(std::int64_t ns) {
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {  // before 1970: tv_nsec is never negative
    rest += 1'000'000'000;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

EntryMetadata metadataFromStat(const struct ::stat& info) {
  EntryMetadata metadata;
  metadata.kind = kindOf(info.st_mode);
  metadata.permissions = info.st_mode & 07777;
  metadata.uid = info.st_uid;
  metadata.gid = info.st_gid;
  metadata.size = metadata.kind == EntryKind::regular ? static_cast<std::int64_t>(info.st_size) : 0;
  metadata.modificationTimeNs = nanoseconds(info.st_mtim);
  metadata.accessTimeNs = nanoseconds(info.st_atim);
  metadata.changeTimeNs = nanoseconds(info.st_ctim);
  metadata.device = info.st_dev;
  metadata.inode = info.st_ino;
  metadata.linkCount = info.st_nlink;
  if (metadata.kind == EntryKind::characterDevice || metadata.kind == EntryKind::blockDevice) {
    metadata.specialDevice = info.st_rdev;
  }
  return metadata;
}

// The entry `name` of `dirFd` as a path: the directory stays the one the descriptor holds
// (the magic link cannot be redirected), and the l*xattr calls do not follow `name` itself.
std::string pathThroughDescriptor(int dirFd, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
}

// The value of one attribute; absent when it vanished since it was listed.
std::optional<std::string> readAttribute(const std::string& path, const std::string& attribute,
                                         const std::string& name) {
  std::string value;
  for (;;) {
    const ssize_t size = ::lgetxattr(path.c_str(), attribute.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) return std::nullopt;
      throwError(errno, "cannot read the attribute " + attribute + " of " + name);
    }
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::lgetxattr(path.c_str(), attribute.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno == ERANGE) continue;  // it grew since its size was asked
    if (errno == ENODATA) return std::nullopt;
    throwError(errno, "cannot read the attribute " + attribute + " of " + name);
  }
}

// Makes `call` (a system call returning 0 or -1) and records its failure, errno read at once.
template <typename Call>
void attempt(std::vector<MetadataProblem>& problems, std::string what, const Call& call) {
  if (call() == 0) return;
  const int error = errno;
  problems.push_back({std::move(what), std::generic_category().message(error)});
}

std::array<struct ::timespec, 2> timesOf(const MetadataToApply& metadata) {
  return {timespecOf(metadata.accessTimeNs), timespecOf(metadata.modificationTimeNs)};
}

}  // namespace

std::string_view toString(EntryKind kind) {
  for (const auto& [candidate, text] : kKindNames) {
    if (candidate == kind) return text;
  }
  return "file";
}

std::optional<EntryKind> entryKindFromString(std::string_view text) {
  for (const auto& [kind, candidate] : kKindNames) {
    if (candidate == text) return kind;
  }
  return std::nullopt;
}

EntryMetadata entryMetadataAt(int dirFd, const std::string& name) {
  struct ::stat info {};
  if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    throwError(errno, "cannot read the metadata of " + name);
  }
  return metadataFromStat(info);
}

std::optional<EntryMetadata> entryMetadataIfExistsAt(int dirFd, const std::string& name) {
  struct ::stat info {};
  if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throwError(errno, "cannot read the metadata of " + name);
  }
  return metadataFromStat(info);
}

EntryMetadata entryMetadataOf(int fd) {
  struct ::stat info {};
  if (::fstat(fd, &info) != 0) throwError(errno, "cannot read the metadata of an open file");
  return metadataFromStat(info);
}

std::string readLinkAt(int dirFd, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
    if (got < 0) throwError(errno, "cannot read the link " + name);
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::vector<ExtendedAttribute> readExtendedAttributesAt(int dirFd, const std::string& name) {
  const std::string path = pathThroughDescriptor(dirFd, name);
  std::string list;
  for (;;) {
    const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      if (unsupported(errno)) return {};
      throwError(errno, "cannot list the attributes of " + name);
    }
    list.resize(static_cast<std::size_t>(size));
    if (size == 0) break;
    const ssize_t got = ::llistxattr(path.c_str(), list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno == ERANGE) continue;  // an attribute was added since the size was asked
    if (unsupported(errno)) return {};
    throwError(errno, "cannot list the attributes of " + name);
  }

  std::vector<ExtendedAttribute> attributes;
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = std::min(list.find('\0', start), list.size());
    std::string attribute = list.substr(start, end - start);
    start = end + 1;
    if (attribute.empty()) continue;
    if (auto value = readAttribute(path, attribute, name)) {
      attributes.push_back({std::move(attribute), std::move(*value)});
    }
  }
  std::sort(attributes.begin(), attributes.end(),
            [](const ExtendedAttribute& a, const ExtendedAttribute& b) { return a.name < b.name; });
  return attributes;
}

std::vector<MetadataProblem> applyMetadata(int fd, const MetadataToApply& metadata) {
  std::vector<MetadataProblem> problems;
  // The owner first: a change of owner clears the setuid and setgid bits the mode sets again.
  if (metadata.setOwner) attempt(problems, "owner", [&] { return ::fchown(fd, metadata.uid, metadata.gid); });
  for (const ExtendedAttribute& attribute : metadata.extendedAttributes) {
    attempt(problems, "attribute " + attribute.name, [&] {
      return ::fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0);
    });
  }
  attempt(problems, "mode", [&] { return ::fchmod(fd, metadata.permissions); });
  // Times last: every change before touches them.
  const auto times = timesOf(metadata);
  attempt(problems, "times", [&] { return ::futimens(fd, times.data()); });
  return problems;
}

std::vector<MetadataProblem> applyMetadataAt(int dirFd, const std::string& name, const MetadataToApply& metadata) {
  std::vector<MetadataProblem> problems;
  struct ::stat info {};
  const bool link = ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
  if (metadata.setOwner) {
    attempt(problems, "owner",
            [&] { return ::fchownat(dirFd, name.c_str(), metadata.uid, metadata.gid, AT_SYMLINK_NOFOLLOW); });
  }
  const std::string path = pathThroughDescriptor(dirFd, name);
  for (const ExtendedAttribute& attribute : metadata.extendedAttributes) {
    attempt(problems, "attribute " + attribute.name, [&] {
      return ::lsetxattr(path.c_str(), attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0);
    });
  }
  // Not following `name` even here: an entry swapped for a link since the check above fails
  // (EOPNOTSUPP) rather than changing the link's target.
  if (!link) {
    attempt(problems, "mode",
            [&] { return ::fchmodat(dirFd, name.c_str(), metadata.permissions, AT_SYMLINK_NOFOLLOW); });
  }
  const auto times = timesOf(metadata);
  attempt(problems, "times", [&] { return ::utimensat(dirFd, name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW); });
  return problems;
}

struct AccountNames::Cache {
  std::mutex mutex;
  // All four guarded by `mutex`; an answer the databases could not give is not remembered.
  std::unordered_map<std::uint32_t, std::string> userNames;
  std::unordered_map<std::uint32_t, std::string> groupNames;
  std::unordered_map<std::string, std::optional<std::uint32_t>> userIDs;
  std::unordered_map<std::string, std::optional<std::uint32_t>> groupIDs;
};

namespace {

// One get*_r call, with a buffer that grows until the record fits, and `take` of the record
// found while the buffer it points into is alive. The second member is false when the
// databases could not answer (not "no such entry").
template <typename Record, typename Result, typename Call, typename Take>
std::pair<Result, bool> lookUp(const Call& call, const Take& take) {
  std::pair<Result, bool> answer{};
  Record record{};
  std::vector<char> buffer(1024);
  for (;;) {
    Record* found = nullptr;
    const int error = call(&record, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == 0 && found != nullptr) {
      answer = {take(record), true};
    } else {
      // The manual lists these for "not found" besides 0 with no record.
      answer.second = error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM;
    }
    return answer;
  }
}

// The remembered answer for `key`, else `compute()`'s, remembered unless it was no answer.
template <typename Key, typename Value, typename Compute>
Value cached(std::mutex& mutex, std::unordered_map<Key, Value>& cache, const Key& key, const Compute& compute) {
  {
    const std::lock_guard lock(mutex);
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
  }
  // The databases may be slow (a directory service): asked without the lock.
  auto [value, known] = compute();
  if (known) {
    const std::lock_guard lock(mutex);
    cache.emplace(key, value);
  }
  return value;
}

}  // namespace

AccountNames::AccountNames() : cache_(std::make_unique<Cache>()) {}
AccountNames::~AccountNames() = default;

std::string AccountNames::userName(std::uint32_t uid) {
  return cached(cache_->mutex, cache_->userNames, uid, [uid] {
    return lookUp<struct ::passwd, std::string>([uid](auto... out) { return ::getpwuid_r(uid, out...); },
                                                [](const struct ::passwd& record) { return std::string(record.pw_name); });
  });
}

std::string AccountNames::groupName(std::uint32_t gid) {
  return cached(cache_->mutex, cache_->groupNames, gid, [gid] {
    return lookUp<struct ::group, std::string>([gid](auto... out) { return ::getgrgid_r(gid, out...); },
                                               [](const struct ::group& record) { return std::string(record.gr_name); });
  });
}

std::optional<std::uint32_t> AccountNames::userID(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return cached(cache_->mutex, cache_->userIDs, name, [&name] {
    return lookUp<struct ::passwd, std::optional<std::uint32_t>>(
        [&name](auto... out) { return ::getpwnam_r(name.c_str(), out...); },
        [](const struct ::passwd& record) { return std::optional<std::uint32_t>(record.pw_uid); });
  });
}

std::optional<std::uint32_t> AccountNames::groupID(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return cached(cache_->mutex, cache_->groupIDs, name, [&name] {
    return lookUp<struct ::group, std::optional<std::uint32_t>>(
        [&name](auto... out) { return ::getgrnam_r(name.c_str(), out...); },
        [](const struct ::group& record) { return std::optional<std::uint32_t>(record.gr_gid); });
  });
}

}  // namespace riro::platform
