/*
 * Tests the MainQueue contract as seen from a caller. Posting from another thread only queues a
 * task. runPending runs the tasks queued when it starts, in post order, on the calling thread, and
 * returns how many it ran. runUntil drains until its condition holds or its deadline passes. A
 * task that throws passes its exception to the caller and leaves the later tasks queued.
 */
#include "base/MainQueue.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace riro {
namespace {

using namespace std::chrono_literals;

TEST(MainQueueTest, TasksRunOnlyWhenDrainedInPostOrderOnTheDrainingThread) {
  MainQueue queue;
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      queue.post([&, i] {
        ran.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  // Joining first means all three posts are queued before the check, so an empty `ran` shows that
  // posting alone runs nothing.
  poster.join();
  EXPECT_TRUE(ran.empty());

  // The outer task posts the inner one during the drain, so the expected count is 4: three plus
  // the outer one, with 99 left for the next drain.
  queue.post([&] { queue.post([&] { ran.push_back(99); }); });
  EXPECT_EQ(queue.runPending(), 4u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2})) << "a task posted by a task waits for the next drain";
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(queue.runPending(), 1u);
  EXPECT_EQ(ran.back(), 99);
  EXPECT_EQ(queue.runPending(), 0u);
}

TEST(MainQueueTest, RunUntilStopsAsSoonAsDoneHolds) {
  MainQueue queue;
  int value = 0;
  std::thread poster([&] {
    for (int i = 1; i <= 5; ++i) queue.post([&, i] { value = i; });
  });
  // The 30s only bounds a hang. The expectation is that runUntil stops right after the task
  // setting 3, while the poster may still be queueing 4 and 5.
  EXPECT_TRUE(queue.runUntil([&] { return value == 3; }, 30s));
  poster.join();
  EXPECT_EQ(value, 3) << "tasks after the one that made it true stay queued";
  // No deadline is given here. The call returns once the queued tasks have set 5.
  queue.runUntil([&] { return value == 5; });
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(queue.runUntil([] { return false; }, 20ms)) << "gives up at the deadline";
}

TEST(MainQueueTest, AFailingTaskReachesTheCallerAndKeepsTheRestQueued) {
  MainQueue queue;
  std::vector<int> ran;
  queue.post([&] { ran.push_back(1); });
  queue.post([] { throw std::runtime_error("task failed"); });
  queue.post([&] { ran.push_back(3); });
  // The second task's exception leaves runPending, so the third is still queued and the next drain
  // counts exactly one.
  EXPECT_THROW(queue.runPending(), std::runtime_error);
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_EQ(queue.runPending(), 1u);
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace riro
