// Running many coroutines at once on the caller's executor, at most `width` at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace riro {

// Awaits `work(i)` for every i in [0, count), `width` of them in flight, and returns when all
// have ended. `work` must not throw (it records its own failures): one that does ends only
// its own worker.
inline asio::awaitable<void> forEachInParallel(std::size_t count, std::size_t width,
                                               std::function<asio::awaitable<void>(std::size_t)> work) {
  if (count == 0) co_return;
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer allDone(executor, std::chrono::steady_clock::time_point::max());
  auto next = std::make_shared<std::size_t>(0);
  const std::size_t workers = std::clamp<std::size_t>(width, 1, count);
  auto running = std::make_shared<std::size_t>(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    asio::co_spawn(
        executor,
        [next, count, &work]() -> asio::awaitable<void> {
          while (*next < count) co_await work((*next)++);
        },
        [&allDone, running](std::exception_ptr) {
          if (--*running == 0) allDone.cancel();
        });
  }
  std::error_code ignored;
  co_await allDone.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace riro
