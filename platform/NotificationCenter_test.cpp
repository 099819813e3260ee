/*
 * Tests the notification centre's contract. It covers delivery order and thread, exact name
 * matching, removal of unknown or repeated tokens, reentrant post/add/remove from callbacks,
 * removal waiting for a callback running on another thread, exception propagation, and counts
 * under concurrent posting.
 */
#include "platform/NotificationCenter.hpp"

#include <atomic>
#include <chrono>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace riro::platform {
namespace {

TEST(NotificationCenterTest, DeliversByNameInOrderOnThePostingThread) {
  NotificationCenter center;
  std::vector<std::string> calls;
  std::thread::id deliveredOn;
  const auto first = center.addObserver("a", [&] {
    calls.push_back("first");
    deliveredOn = std::this_thread::get_id();
  });
  center.addObserver("a", [&] { calls.push_back("second"); });
  center.addObserver("a.b", [&] { calls.push_back("other name"); });
  EXPECT_EQ(center.observerCount("a"), 2u);

  // Posting from another thread delivers on that thread; posting here delivers on this one.
  std::thread([&] { center.post("a"); }).join();
  EXPECT_NE(deliveredOn, std::this_thread::get_id());
  center.post("a");
  EXPECT_EQ(deliveredOn, std::this_thread::get_id());
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "first", "second"}));

  center.removeObserver(first);
  center.removeObserver(first);  // already gone: ignored
  // Token 12345 was never issued, so it is ignored like an already removed one.
  center.removeObserver(12345);
  center.post("a");
  // "A" differs from "a" in one byte and reaches no observer. The single "second" from the post
  // above brings the count to 5.
  center.post("A");
  EXPECT_EQ(calls.back(), "second");
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_EQ(center.observerCount("a"), 1u);
}

TEST(NotificationCenterTest, CallbacksMayPostAddAndRemoveWithoutDeadlock) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationCenter::ObserverToken victim = 0;
  NotificationCenter::ObserverToken self = 0;
  // Captures `self` and `victim` by reference; both are assigned before the first post.
  self = center.addObserver("go", [&] {
    calls.push_back("remover");
    center.removeObserver(victim);  // a later observer of the same post
    center.removeObserver(self);
    center.addObserver("go", [&] { calls.push_back("added during delivery"); });
    center.post("nested");
  });
  victim = center.addObserver("go", [&] { calls.push_back("victim"); });
  center.addObserver("nested", [&] { calls.push_back("nested"); });

  center.post("go");
  // The victim is removed before its turn and is skipped. The observer added during delivery is
  // not in this post's snapshot, so only "remover" and the nested post's "nested" appear.
  EXPECT_EQ(calls, (std::vector<std::string>{"remover", "nested"}));
  center.post("go");
  EXPECT_EQ(calls.back(), "added during delivery");
}

TEST(NotificationCenterTest, RemovalWaitsForACallbackRunningOnAnotherThread) {
  NotificationCenter center;
  std::binary_semaphore entered(0);
  std::binary_semaphore gate(0);
  std::atomic<bool> removalReturned = false;
  bool removalReturnedDuringCallback = true;
  // `entered` tells the test the callback is running. `gate` keeps it running until after the
  // remover has started and the pause has passed.
  const auto token = center.addObserver("slow", [&] {
    entered.release();
    gate.acquire();
    removalReturnedDuringCallback = removalReturned.load();
  });

  std::thread poster([&] { center.post("slow"); });
  entered.acquire();
  std::thread remover([&] {
    center.removeObserver(token);
    removalReturned = true;
  });
  // A removal that did not wait would return within this pause and be caught below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gate.release();
  remover.join();
  poster.join();
  // The callback read removalReturned while still inside, so false proves the removal was still
  // waiting then.
  EXPECT_FALSE(removalReturnedDuringCallback);
  EXPECT_EQ(center.observerCount("slow"), 0u);
}

TEST(NotificationCenterTest, ACallbackExceptionReachesThePosterAndLeavesTheCentreUsable) {
  NotificationCenter center;
  int later = 0;
  const auto thrower = center.addObserver("x", [] { throw std::runtime_error("observer failed"); });
  center.addObserver("x", [&] { ++later; });
  EXPECT_THROW(center.post("x"), std::runtime_error);
  EXPECT_EQ(later, 0);
  center.removeObserver(thrower);  // must not wait for a call that ended by throwing
  center.post("x");
  EXPECT_EQ(later, 1);
}

// Four posters each post 500 times while this thread adds and removes 500 short-lived observers.
// The steady observer must see exactly 4 × 500 = 2000 deliveries.
TEST(NotificationCenterTest, ConcurrentPostsAndChangesAreSafe) {
  NotificationCenter center;
  std::atomic<int> delivered = 0;
  const auto steady = center.addObserver("n", [&] { ++delivered; });
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 500; ++i) center.post("n");
    });
  }
  for (int i = 0; i < 500; ++i) {
    // The short-lived callback posts a name no one observes, exercising nested delivery under
    // contention.
    center.removeObserver(center.addObserver("n", [&] { center.post("unobserved"); }));
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(delivered.load(), 2000);
  center.removeObserver(steady);
  EXPECT_EQ(center.observerCount("n"), 0u);
}

}  // namespace
}  // namespace riro::platform
