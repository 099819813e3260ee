// Runs one coroutine to completion from synchronous code: tests, tools and benchmarks.
//
//   std::string id = riro::platform::runBlocking(provider.createFolder("A", std::nullopt));
//
// The awaitable runs on a private io_context on the calling thread; work it hands to other
// executors (thread pools, the HTTP session's I/O thread) completes there and resumes it here.
// The coroutine's value is returned, and whatever it throws is rethrown with its dynamic type
// intact. Never call this from inside a coroutine or an executor's thread: it blocks.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace riro::platform {

template <typename T>
T runBlocking(asio::awaitable<T> awaitable) {
  asio::io_context context;
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(context, std::move(awaitable), [&](std::exception_ptr error) {
      failure = error;
      value.emplace(true);
    });
  } else {
    asio::co_spawn(context, std::move(awaitable), [&](std::exception_ptr error, T result) {
      failure = error;
      if (!error) value.emplace(std::move(result));
    });
  }
  context.run();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace riro::platform
