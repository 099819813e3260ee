#include "platform/FileTreeWalk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/FileDescriptor.hpp"
#include "platform/FileStatusFromStat.hpp"

namespace riro::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// Reads every name of the open directory `fd` (which it keeps open); false on a failure.
bool readNames(int fd, std::vector<std::string>& names, std::error_code& error) {
  const int listing = ::dup(fd);
  if (listing < 0) {
    error = lastError();
    return false;
  }
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    error = lastError();
    ::close(listing);
    return false;
  }
  ::rewinddir(dir);
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  const bool ok = errno == 0;
  if (!ok) error = lastError();
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return ok;
}

// Reports the entry `name` of the open directory `fd`; true when it is a directory to enter.
bool visitEntry(int fd, const std::string& name, const std::string& relative, const FileTreeVisitor& visitor) {
  struct ::stat info {};
  if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;  // gone since it was listed
    // Not even its type is known: a folder that cannot be looked into.
    visitor.unreadableDirectory(relative, lastError());
    return false;
  }
  const FileTreeEntry entry{relative, fileStatusFromStat(info)};
  visitor.entry(entry);
  return entry.status.type == FileStatus::Type::directory;
}

// Walks the directory `name` of the open directory `fd`, whose own entry has been reported.
void enter(int fd, const std::string& name, const std::string& relative, const FileTreeVisitor& visitor);

void walkDirectory(int fd, const std::string& prefix, const FileTreeVisitor& visitor) {
  std::vector<std::string> names;
  std::error_code error;
  if (!readNames(fd, names, error)) {
    visitor.unreadableDirectory(prefix, error);
    return;
  }
  for (const std::string& name : names) {
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    if (visitEntry(fd, name, relative, visitor)) enter(fd, name, relative, visitor);
  }
}

void enter(int fd, const std::string& name, const std::string& relative, const FileTreeVisitor& visitor) {
  FileDescriptor child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!child) {
    if (errno != ENOENT) visitor.unreadableDirectory(relative, lastError());
    return;
  }
  walkDirectory(child.get(), relative, visitor);
}

FileTreeVisitor collectingInto(FileTreeListing& listing) {
  return {[&listing](const FileTreeEntry& entry) { listing.entries.push_back(entry); },
          [&listing](const std::string& relative, const std::error_code& error) {
            listing.unreadableDirectories.emplace_back(relative, error);
          }};
}

void append(FileTreeListing& to, FileTreeListing&& from) {
  to.entries.insert(to.entries.end(), std::make_move_iterator(from.entries.begin()),
                    std::make_move_iterator(from.entries.end()));
  to.unreadableDirectories.insert(to.unreadableDirectories.end(),
                                  std::make_move_iterator(from.unreadableDirectories.begin()),
                                  std::make_move_iterator(from.unreadableDirectories.end()));
}

}  // namespace

void walkFileTree(const std::filesystem::path& root, const FileTreeVisitor& visitor) {
  FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    visitor.unreadableDirectory("", lastError());
    return;
  }
  walkDirectory(fd.get(), "", visitor);
}

FileTreeListing listFileTree(const std::filesystem::path& root, unsigned threads) {
  FileTreeListing listing;
  const FileTreeVisitor collect = collectingInto(listing);
  FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    collect.unreadableDirectory("", lastError());
    return listing;
  }
  std::vector<std::string> names;
  std::error_code error;
  if (!readNames(fd.get(), names, error)) {
    collect.unreadableDirectory("", error);
    return listing;
  }
  // The top level in order, each folder's subtree listed apart and put in after its entry.
  struct Part {
    FileTreeListing top;  // this name's entry, or why it could not be read
    std::string folder;   // empty unless it is a folder to enter
    FileTreeListing below;
  };
  std::vector<Part> parts(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (visitEntry(fd.get(), names[i], names[i], collectingInto(parts[i].top))) parts[i].folder = names[i];
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < parts.size(); i = next++) {
      if (!parts[i].folder.empty()) enter(fd.get(), parts[i].folder, parts[i].folder, collectingInto(parts[i].below));
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
  }
  for (Part& part : parts) {
    append(listing, std::move(part.top));
    append(listing, std::move(part.below));
  }
  return listing;
}

}  // namespace riro::platform
