// Running blocking work (file system calls) off the awaiting coroutine's thread.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace riro {

// Runs `work()` on `pool` and resumes the caller on its own executor with the result, or with
// whatever `work` threw. (Built from a plain completion handler, not a coroutine lambda: GCC 12
// destroys a coroutine's by-value class arguments twice in some co_await expressions.)
template <typename Work>
auto runBlockingWork(asio::thread_pool& pool, Work work) {
  using Result = std::invoke_result_t<Work>;
  if constexpr (std::is_void_v<Result>) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [&pool](auto handler, Work job) {
          asio::post(pool, [handler = std::move(handler), job = std::move(job)]() mutable {
            std::exception_ptr failure;
            try {
              job();
            } catch (...) {
              failure = std::current_exception();
            }
            const auto home = asio::get_associated_executor(handler);
            asio::dispatch(home, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
          });
        },
        asio::use_awaitable, std::move(work));
  } else {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
        [&pool](auto handler, Work job) {
          asio::post(pool, [handler = std::move(handler), job = std::move(job)]() mutable {
            std::exception_ptr failure;
            Result result{};
            try {
              result = job();
            } catch (...) {
              failure = std::current_exception();
            }
            const auto home = asio::get_associated_executor(handler);
            asio::dispatch(home, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
              std::move(handler)(failure, std::move(result));
            });
          });
        },
        asio::use_awaitable, std::move(work));
  }
}

}  // namespace riro
