/*
 * Checks runBlocking from plain test code. A value comes back, and an int or std::out_of_range
 * thrown inside the coroutine surfaces with its own type. A coroutine that resumes on a one-thread
 * pool is still waited for.
 */
#include "platform/RunBlocking.hpp"

#include <stdexcept>
#include <string>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace riro::platform {
namespace {

asio::awaitable<std::string> greet(std::string name) { co_return "hello " + name; }

asio::awaitable<int> failWith(int code) {
  throw code;  // not a std::exception: must still come back with its type
  co_return 0;
}

// The 42 is produced on the pool's thread, so it only arrives if run() keeps going until the
// coroutine has come back from there.
asio::awaitable<int> hopThroughPool(asio::thread_pool& pool) {
  co_await asio::post(pool, asio::use_awaitable);
  co_return 42;
}

TEST(RunBlocking, ReturnsTheValueAndRethrowsWithTheDynamicType) {
  EXPECT_EQ(runBlocking(greet("world")), "hello world");
  EXPECT_THROW(runBlocking(failWith(7)), int);
  EXPECT_THROW(runBlocking([]() -> asio::awaitable<void> {
                 throw std::out_of_range("x");
                 co_return;
               }()),
               std::out_of_range);
}

TEST(RunBlocking, WaitsForWorkThatHopsToAnotherExecutor) {
  asio::thread_pool pool(1);
  EXPECT_EQ(runBlocking(hopThroughPool(pool)), 42);
  pool.join();
}

}  // namespace
}  // namespace riro::platform
