#include "core/providers/FolderStorageProvider.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core/providers/BlockingWork.hpp"
#include "core/providers/StorageError.hpp"
#include "platform/DateFormatting.hpp"
#include "platform/FileCopy.hpp"
#include "platform/FileStatus.hpp"
#include "platform/GroupCommit.hpp"
#include "platform/PostedCompletion.hpp"
#include "platform/Uuid.hpp"

namespace riro {
namespace {

namespace fs = std::filesystem;
using platform::FileStatus;
using Type = platform::FileStatus::Type;

constexpr std::string_view kPartial = "partial";
constexpr std::string_view kRevisions = "revisions";

// A failure of the caller's local file, to be passed on as it is rather than as the
// destination's.
struct LocalFailure {
  std::exception_ptr error;
};

template <typename Work>
auto localSide(Work&& work) {
  try {
    return work();
  } catch (...) {
    throw LocalFailure{std::current_exception()};
  }
}

StorageError destinationError(const std::system_error& error) {
  const std::error_condition condition = error.code().default_error_condition();
  if (condition == std::errc::no_such_file_or_directory || condition == std::errc::not_a_directory) {
    return StorageError::notFound();
  }
  if (condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted ||
      condition == std::errc::read_only_file_system) {
    return StorageError::forbidden();
  }
  return StorageError::network(std::make_exception_ptr(error));
}

// Runs `work`, turning the destination's failures into StorageError.
template <typename Work>
auto onDestination(Work&& work) {
  try {
    return work();
  } catch (const LocalFailure& local) {
    std::rethrow_exception(local.error);
  } catch (const platform::SourceFileError&) {
    throw;  // the local file to upload
  } catch (const std::system_error& error) {
    throw destinationError(error);
  }
}

bool isValidName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void requireName(const std::string& name) {
  if (!isValidName(name)) throw std::invalid_argument("not a file name: \"" + name + "\"");
}

std::int64_t nanosecondsOf(const fs::path& path) { return platform::fileStatusNoFollow(path).modificationTimeNs; }

Date dateOfNanoseconds(std::int64_t ns) { return Date::fromUnixSeconds(static_cast<double>(ns) / 1e9); }

std::string joinID(const std::optional<std::string>& parentID, const std::string& name) {
  return parentID ? *parentID + "/" + name : name;
}

std::string lastComponent(const std::string& id) {
  const auto slash = id.rfind('/');
  return slash == std::string::npos ? id : id.substr(slash + 1);
}

// The layout of one destination; every path it yields has been checked not to pass through a
// symbolic link.
class Layout {
 public:
  explicit Layout(fs::path root) : root_(std::move(root)) {}

  fs::path hidden() const { return root_ / FolderStorageProvider::hiddenAreaName; }
  fs::path partialDirectory() const { return hidden() / kPartial; }
  fs::path revisionsOf(const std::string& fileID) const { return hidden() / kRevisions / fileID; }

  // The path of an identifier whose components are all valid and whose parents are real
  // directories; notFound otherwise. The hidden area itself is allowed only when asked for.
  fs::path pathOf(const std::string& id, bool allowHidden = false) const {
    if (id.empty()) throw StorageError::notFound();
    fs::path path = root_;
    std::size_t start = 0;
    for (bool first = true;; first = false) {
      const auto slash = id.find('/', start);
      const std::string_view name = std::string_view(id).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (!isValidName(name)) throw StorageError::notFound();
      if (first && name == FolderStorageProvider::hiddenAreaName && !(allowHidden && slash == std::string::npos)) {
        throw StorageError::notFound();
      }
      if (!first) requireDirectory(path);
      path /= name;
      if (slash == std::string::npos) return path;
      start = slash + 1;
    }
  }

  // The folder an absent or given parent identifier names.
  fs::path folderOf(const std::optional<std::string>& parentID) const {
    if (!parentID) return root_;
    fs::path path = pathOf(*parentID);
    requireDirectory(path);
    return path;
  }

  fs::path newPartial() const {
    fs::create_directories(partialDirectory());
    return partialDirectory() / platform::makeUuid().toString();
  }

  struct KeptRevision {
    fs::path path;
    bool moved = false;  // the replaced file itself, where hard links are not supported
  };

  // Keeps the current content of `target` (identifier `id`) as a revision.
  KeptRevision keepRevision(const std::string& id, const fs::path& target) const {
    const fs::path directory = revisionsOf(id);
    fs::create_directories(directory);
    const std::string stamp = std::to_string(nanosecondsOf(target));
    for (int clash = 0;; ++clash) {
      const fs::path revision = directory / (clash == 0 ? stamp : stamp + "-" + std::to_string(clash));
      std::error_code error;
      fs::create_hard_link(target, revision, error);
      if (!error) return {revision, false};
      if (error == std::errc::file_exists) continue;
      // No hard links here: the replaced file itself becomes the revision, and the name is
      // briefly empty until the new content is renamed into place.
      fs::rename(target, revision);
      return {revision, true};
    }
  }

  // Takes back a revision kept for a replacement that then failed.
  static void undo(const KeptRevision& kept, const fs::path& target) {
    std::error_code ignored;
    if (kept.moved) {
      fs::rename(kept.path, target, ignored);
    } else {
      fs::remove(kept.path, ignored);
    }
  }

  static std::optional<FileStatus> statusOf(const fs::path& path) { return platform::fileStatusNoFollowIfExists(path); }

  static void requireDirectory(const fs::path& path) {
    const auto status = statusOf(path);
    if (!status || status->type != Type::directory) throw StorageError::notFound();
  }

  static FileStatus requireItem(const fs::path& path) {
    const auto status = statusOf(path);
    if (!status || (status->type != Type::directory && status->type != Type::regular)) throw StorageError::notFound();
    return *status;
  }

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Copies the folder `source` to the new path `target`, files through whole copies.
void copyTree(const fs::path& source, const fs::path& target) {
  fs::create_directory(target);
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    const auto status = platform::fileStatusNoFollow(entry.path());
    if (status.type == Type::directory) {
      copyTree(entry.path(), target / entry.path().filename());
    } else if (status.type == Type::regular) {
      try {
        platform::copyFileContents(entry.path(), target / entry.path().filename());
      } catch (const platform::SourceFileError& error) {
        throw std::system_error(error.code(), error.what());  // the destination's own file
      }
    }
  }
}

std::string uniqueName(const fs::path& folder, const std::string& name) {
  std::string candidate = name;
  for (int n = 2; Layout::statusOf(folder / candidate); ++n) candidate = name + " (" + std::to_string(n) + ")";
  return candidate;
}

}  // namespace

FolderStorageProvider::FolderStorageProvider(fs::path destination, std::size_t workerThreads)
    : root_(std::move(destination)), pool_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(workerThreads, 1))) {
  onDestination([&] {
    Layout::requireDirectory(root_);
    fs::create_directories(Layout(root_).hidden());
    commits_ = std::make_unique<platform::GroupCommit>(root_);
  });
}

FolderStorageProvider::~FolderStorageProvider() { pool_->join(); }

void FolderStorageProvider::removeLeftoverPartials() {
  // Entry by entry, so that a destination with none is not written at all.
  std::error_code error;
  for (fs::directory_iterator it(Layout(root_).partialDirectory(), error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

asio::awaitable<std::string> FolderStorageProvider::uploadFile(fs::path localURL, std::optional<std::string> parentID,
                                                               TokenProvider&, UploadProgress progress,
                                                               std::optional<std::string> existingFileID,
                                                               std::optional<std::string>,
                                                               std::optional<std::string> remoteFileName) {
  const std::string name = remoteFileName.value_or(localURL.filename().string());
  if (!existingFileID) requireName(name);
  struct Staged {
    std::string id;
    fs::path target;
    fs::path partial;
  };
  // The content goes to a partial file, left for the group commit to flush with others.
  auto copy = [this, localURL, parentID, existingFileID, name, progress] {
    return onDestination([&] {
      const Layout layout(root_);
      Staged staged;
      if (existingFileID) {
        staged.id = *existingFileID;
        staged.target = layout.pathOf(staged.id);
        const auto status = Layout::statusOf(staged.target);
        if (!status || status->type != Type::regular) throw StorageError::notFound();
      } else {
        if (!parentID && name == hiddenAreaName) throw StorageError::forbidden();
        staged.target = layout.folderOf(parentID) / name;
        staged.id = joinID(parentID, name);
        const auto status = Layout::statusOf(staged.target);
        if (status && status->type != Type::regular) throw StorageError::forbidden();
      }
      staged.partial = layout.newPartial();
      std::int64_t total = 1;
      try {
        total = std::max<std::int64_t>(platform::fileStatusNoFollow(localURL).size, 1);
      } catch (const std::system_error& error) {
        throw platform::SourceFileError(error.code(), error.what());
      }
      platform::copyFileContents(
          localURL, staged.partial,
          [&](std::int64_t done) {
            if (progress) progress(std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
          },
          platform::CopyFlush::byCaller);
      if (progress) progress(1.0);
      return staged;
    });
  };
  // Published by rename once its content is on disk; the replaced content becomes a revision.
  auto publish = [this](const Staged& staged) {
    return [this, staged] {
      onDestination([&] {
        std::optional<Layout::KeptRevision> kept;
        if (Layout::statusOf(staged.target)) kept = Layout(root_).keepRevision(staged.id, staged.target);
        try {
          fs::rename(staged.partial, staged.target);
        } catch (...) {
          if (kept) Layout::undo(*kept, staged.target);
          throw;
        }
      });
    };
  };
  // The worker that copied hands the copy straight to the committer, and the committer hands
  // the outcome to the caller: one trip out and one back per upload.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::string)>(
      [this, &copy, &publish](auto handler) {
        auto finish = platform::postedCompletion(std::move(handler));
        asio::post(*pool_, [this, copy = std::move(copy), publish = std::move(publish),
                            finish = std::move(finish)]() mutable {
          Staged staged;
          try {
            staged = copy();
          } catch (...) {
            finish(std::current_exception(), std::string());
            return;
          }
          commits_->commit(publish(staged), [staged, finish](std::exception_ptr failure) mutable {
            if (!failure) {
              finish(std::exception_ptr(), staged.id);
              return;
            }
            std::error_code ignored;
            fs::remove(staged.partial, ignored);
            try {
              std::rethrow_exception(failure);
            } catch (const std::system_error& error) {
              failure = std::make_exception_ptr(destinationError(error));  // the flush's
            } catch (...) {
            }
            finish(failure, std::string());
          });
        });
      },
      asio::use_awaitable);
}

asio::awaitable<std::string> FolderStorageProvider::createFolder(std::string name, std::optional<std::string> parentID,
                                                                 TokenProvider&) {
  requireName(name);
  auto work = [this, name, parentID] {
    return onDestination([&] {
      if (!parentID && name == hiddenAreaName) throw StorageError::forbidden();
      const fs::path folder = Layout(root_).folderOf(parentID) / name;
      if (!fs::create_directory(folder) && Layout::statusOf(folder)->type != Type::directory) {
        throw StorageError::forbidden();
      }
      return joinID(parentID, name);
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<bool> FolderStorageProvider::validate(std::string remoteID, TokenProvider&) {
  auto work = [this, remoteID] {
    return onDestination([&] {
      try {
        Layout::requireItem(Layout(root_).pathOf(remoteID));
        return true;
      } catch (const StorageError& error) {
        if (error.kind() == StorageError::Kind::notFound) return false;
        throw;
      }
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<std::vector<ProviderItem>> FolderStorageProvider::listChildren(std::optional<std::string> parentID,
                                                                               TokenProvider&) {
  auto work = [this, parentID] {
    return onDestination([&] {
      const fs::path folder = Layout(root_).folderOf(parentID);
      std::vector<ProviderItem> items;
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!parentID && name == hiddenAreaName) continue;
        const auto status = Layout::statusOf(entry.path());
        if (!status || (status->type != Type::regular && status->type != Type::directory)) continue;
        const bool isFolder = status->type == Type::directory;
        items.push_back(ProviderItem{joinID(parentID, name), name, isFolder,
                                     isFolder ? std::nullopt : std::optional<std::int64_t>(status->size)});
      }
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      return items;
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<void> FolderStorageProvider::delete_(std::string remoteID, TokenProvider&) {
  auto work = [this, remoteID] {
    onDestination([&] {
      const Layout layout(root_);
      const fs::path path = layout.pathOf(remoteID);
      Layout::requireItem(path);
      // remove_all removes links themselves and never descends through them.
      fs::remove_all(path);
      std::error_code ignored;
      fs::remove_all(layout.revisionsOf(remoteID), ignored);
      platform::syncDirectory(path.parent_path());
    });
  };
  co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<void> FolderStorageProvider::downloadFile(std::string fileID, fs::path to,
                                                          std::optional<std::string> revisionID, TokenProvider&,
                                                          DownloadProgress progress) {
  auto work = [this, fileID, to, revisionID, progress] {
    onDestination([&] {
      const Layout layout(root_);
      fs::path source = layout.pathOf(fileID);
      if (revisionID) {
        if (!isValidName(*revisionID)) throw StorageError::notFound();
        source = layout.revisionsOf(fileID) / *revisionID;
      }
      const auto status = Layout::statusOf(source);
      if (!status || status->type != Type::regular) throw StorageError::notFound();
      const fs::path partial = localSide([&] {
        return to.parent_path() / ("." + to.filename().string() + "." + platform::makeUuid().toString() + ".download");
      });
      try {
        platform::copyFileContents(source, partial, progress);
      } catch (const platform::SourceFileError& error) {
        throw std::system_error(error.code(), error.what());  // the destination's side
      } catch (const platform::SourceChangedError&) {
        throw;
      } catch (...) {
        throw LocalFailure{std::current_exception()};
      }
      localSide([&] {
        try {
          fs::rename(partial, to);
        } catch (...) {
          std::error_code ignored;
          fs::remove(partial, ignored);
          throw;
        }
        platform::syncDirectory(to.parent_path());
      });
    });
  };
  co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<std::optional<std::string>> FolderStorageProvider::searchFolder(std::string named,
                                                                                std::optional<std::string> parentID,
                                                                                TokenProvider&) {
  auto work = [this, named, parentID]() -> std::optional<std::string> {
    return onDestination([&]() -> std::optional<std::string> {
      if (!isValidName(named) || (!parentID && named == hiddenAreaName)) return std::nullopt;
      const auto status = Layout::statusOf(Layout(root_).folderOf(parentID) / named);
      if (!status || status->type != Type::directory) return std::nullopt;
      return joinID(parentID, named);
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<std::optional<std::string>> FolderStorageProvider::searchFile(std::string named,
                                                                              std::optional<std::string> parentID,
                                                                              TokenProvider&) {
  auto work = [this, named, parentID]() -> std::optional<std::string> {
    return onDestination([&]() -> std::optional<std::string> {
      if (!isValidName(named)) return std::nullopt;
      const auto status = Layout::statusOf(Layout(root_).folderOf(parentID) / named);
      if (!status || status->type != Type::regular) return std::nullopt;
      return joinID(parentID, named);
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<FileMetadata> FolderStorageProvider::getFileMetadata(std::string fileID, TokenProvider&) {
  auto work = [this, fileID] {
    return onDestination([&] {
      const FileStatus status = Layout::requireItem(Layout(root_).pathOf(fileID, /*allowHidden=*/true));
      const bool isFolder = status.type == Type::directory;
      return FileMetadata{fileID, lastComponent(fileID),
                          isFolder ? std::nullopt : std::optional<std::int64_t>(status.size),
                          dateOfNanoseconds(status.modificationTimeNs), isFolder, std::nullopt};
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<std::string> FolderStorageProvider::copyFolder(std::string sourceID,
                                                               std::optional<std::string> targetParentID,
                                                               TokenProvider&) {
  auto work = [this, sourceID, targetParentID] {
    return onDestination([&] {
      const Layout layout(root_);
      const fs::path source = layout.pathOf(sourceID);
      layout.requireDirectory(source);
      const fs::path folder = layout.folderOf(targetParentID);
      if (targetParentID && (*targetParentID == sourceID || targetParentID->starts_with(sourceID + "/"))) {
        throw StorageError::forbidden();
      }
      const fs::path partial = layout.newPartial();
      try {
        copyTree(source, partial);
        const std::string name = uniqueName(folder, lastComponent(sourceID));
        fs::rename(partial, folder / name);
        platform::syncDirectory(folder);
        return joinID(targetParentID, name);
      } catch (...) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        throw;
      }
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<bool> FolderStorageProvider::isAppDataFolder(std::string fileID, TokenProvider&) {
  co_return fileID == hiddenAreaName;
}

asio::awaitable<std::vector<RevisionMetadata>> FolderStorageProvider::listRevisions(std::string fileID,
                                                                                     TokenProvider&) {
  auto work = [this, fileID] {
    return onDestination([&] {
      const Layout layout(root_);
      const auto current = Layout::statusOf(layout.pathOf(fileID));
      if (!current || current->type != Type::regular) throw StorageError::notFound();
      std::vector<std::pair<std::int64_t, RevisionMetadata>> found;
      std::error_code error;
      for (fs::directory_iterator it(layout.revisionsOf(fileID), error), end; !error && it != end; it.increment(error)) {
        const auto status = Layout::statusOf(it->path());
        if (!status || status->type != Type::regular) continue;
        found.emplace_back(status->modificationTimeNs,
                           RevisionMetadata{it->path().filename().string(),
                                            platform::DateFormatting::iso8601(dateOfNanoseconds(status->modificationTimeNs)),
                                            status->size, /*keepForever=*/false});
      }
      std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<RevisionMetadata> revisions;
      for (auto& [time, revision] : found) revisions.push_back(std::move(revision));
      return revisions;
    });
  };
  co_return co_await runBlockingWork(*pool_, std::move(work));
}

asio::awaitable<void> FolderStorageProvider::deleteRevision(std::string fileID, std::string revisionID, TokenProvider&) {
  auto work = [this, fileID, revisionID] {
    onDestination([&] {
      const Layout layout(root_);
      layout.pathOf(fileID);
      if (!isValidName(revisionID)) throw StorageError::notFound();
      const fs::path revision = layout.revisionsOf(fileID) / revisionID;
      const auto status = Layout::statusOf(revision);
      if (!status || status->type != Type::regular) throw StorageError::notFound();
      fs::remove(revision);
    });
  };
  co_await runBlockingWork(*pool_, std::move(work));
}

}  // namespace riro
