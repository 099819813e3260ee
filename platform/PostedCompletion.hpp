// An Asio completion handler made callable from any thread: the work that completes an
// operation on a thread of its own (a worker, a committer) hands its results to this, and the
// handler runs on its own executor, posted, never inline.
//
//   auto done = postedCompletion(std::move(handler));
//   std::thread([done]() mutable { done(std::exception_ptr(), 42); }).detach();
#pragma once

#include <memory>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

namespace riro::platform {

// A copyable callable, to be called once, that keeps the handler's executor busy until then.
template <typename Handler>
auto postedCompletion(Handler handler) {
  auto executor = asio::get_associated_executor(handler);
  auto held = std::make_shared<Handler>(std::move(handler));
  return [held, work = asio::make_work_guard(executor)](auto... results) mutable {
    asio::post(work.get_executor(),
               [held, ... results = std::move(results)]() mutable { std::move(*held)(std::move(results)...); });
    work.reset();
  };
}

}  // namespace riro::platform
