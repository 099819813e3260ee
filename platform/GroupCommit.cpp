#include "platform/GroupCommit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/PostedCompletion.hpp"

namespace riro::platform {
namespace {

std::error_code syncFileSystem(int fd) {
  if (::syncfs(fd) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace

GroupCommit::GroupCommit(const std::filesystem::path& path)
    : path_(path.string()), fileSystem_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fileSystem_) throw std::system_error(errno, std::generic_category(), "cannot open " + path_);
  thread_ = std::thread([this] { runBatches(); });
}

GroupCommit::~GroupCommit() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

asio::awaitable<void> GroupCommit::commit(std::function<void()> publish) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [this, &publish](auto handler) { commit(std::move(publish), postedCompletion(std::move(handler))); },
      asio::use_awaitable);
}

void GroupCommit::commit(std::function<void()> publish, Done done) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back({std::move(publish), std::move(done)});
  }
  wake_.notify_one();
}

void GroupCommit::runBatches() {
  // Renamed into place, waiting for a flush to make that durable. The flush that does also
  // makes the next batch's writes durable, so a busy committer flushes once per batch.
  std::deque<Waiter> published;
  for (;;) {
    std::deque<Waiter> batch;
    {
      std::unique_lock lock(mutex_);
      if (published.empty()) wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty() && published.empty()) return;
      batch.swap(waiting_);
    }
    // Every caller in the batch wrote before it asked, so before this flush began.
    const std::error_code flushed = syncFileSystem(fileSystem_.get());
    for (Waiter& waiter : published) waiter.done(flushed ? flushFailure(flushed) : nullptr);
    published.clear();
    for (Waiter& waiter : batch) {
      if (flushed) {
        waiter.done(flushFailure(flushed));
        continue;
      }
      try {
        waiter.publish();
      } catch (...) {
        waiter.done(std::current_exception());
        continue;
      }
      published.push_back(std::move(waiter));
    }
  }
}

// One exception per caller: they are rethrown on several threads at once.
std::exception_ptr GroupCommit::flushFailure(const std::error_code& error) const {
  return std::make_exception_ptr(std::system_error(error, "cannot flush the file system of " + path_));
}

}  // namespace riro::platform
