// Makes new files durable in groups, the way a database commits transactions: callers that
// wait at the same time share the flushes of the file system, however many they are.
//
//   copy into a partial file, without fsync
//   co_await commits.commit([&] { std::filesystem::rename(partial, target); });
//
// A commit flushes everything written on the file system before it was asked for
// (syncfs(2)), then runs its `publish` step, typically a rename into place, then flushes
// again. So a crash at any moment leaves a published name either absent or with its whole
// content, and once the commit completes both are on disk. A batch costs the same flushes
// whether it holds one caller or a thousand, and the flush after one batch's renames is the
// flush before the next batch's: copying 10,000 small files costs a few dozen flushes
// instead of 20,000 fsync(2) calls.
//
// syncfs flushes the whole file system, other programs' writes included; on a backup
// destination those are few. Its failure (EIO, ENOSPC, a vanished device) fails every commit
// of the batch with that error, and `publish` is then not run.
//
// Batches run one at a time on a thread of the committer's own; callers that arrive during a
// batch form the next one. Each commit completes on its caller's executor.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <asio/awaitable.hpp>

#include "platform/FileDescriptor.hpp"

namespace riro::platform {

class GroupCommit {
 public:
  // Commits to the file system that holds `path` (an existing directory, kept open). Throws
  // std::system_error naming it when it cannot be opened.
  explicit GroupCommit(const std::filesystem::path& path);
  // Finishes the batches already asked for, then stops.
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Completes once the caller's earlier writes and what `publish` did are on disk. Rethrows
  // what `publish` threw, or the flush's std::system_error.
  asio::awaitable<void> commit(std::function<void()> publish);

  // The same for a caller on no executor (a worker thread that has just written): `done` is
  // called with the failure, or null, on the committer's thread, so it must be brief.
  using Done = std::function<void(std::exception_ptr)>;
  void commit(std::function<void()> publish, Done done);

 private:
  struct Waiter {
    std::function<void()> publish;
    Done done;
  };

  void runBatches();
  std::exception_ptr flushFailure(const std::error_code& error) const;

  std::string path_;
  FileDescriptor fileSystem_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Waiter> waiting_;  // guarded by mutex_
  bool stopping_ = false;       // guarded by mutex_
  std::thread thread_;          // last: started once everything above exists
};

}  // namespace riro::platform
