/*
 * Tests SerialQueue's guarantees. Work from several threads runs one item at a time, in each
 * submitter's order, on the queue's own thread. sync returns results and rethrows failures, while
 * exceptions from async work are dropped. A nested sync from the queue throws logic_error. The
 * destructor finishes queued work, including work queued during shutdown.
 */
#include "base/SerialQueue.hpp"

#include <atomic>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace riro {
namespace {

TEST(SerialQueueTest, RunsWorkInOrderOneAtATimeOnItsOwnThread) {
  SerialQueue queue("test.queue");
  EXPECT_EQ(queue.label(), "test.queue");
  std::vector<int> order;  // touched only on the queue
  // `running` counts items currently inside their body. Any value above 1 would mean two items ran
  // at once.
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        queue.async([&, t, i] {
          if (++running > 1) overlapped = true;
          // Each item is encoded as submitter times 1000 plus index, which works because the index
          // stays below 1000. For example, submitter 2 item 37 gives 2037, and /1000 and %1000
          // recover 2 and 37.
          order.push_back(t * 1000 + i);
          --running;
        });
      }
    });
  }
  // All 400 items are queued before sync's own item, so the size read inside it is complete.
  // Reading `order` on the queue avoids racing with the worker.
  for (auto& submitter : submitters) submitter.join();

  // sync waits for everything queued before it and hands back its result.
  const auto [count, onQueue] = queue.sync([&] { return std::pair(order.size(), queue.isCurrent()); });
  EXPECT_EQ(count, 400u);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_FALSE(overlapped);
  // Each submitter's items keep their relative order.
  std::vector<int> last(4, -1);
  for (const int item : order) {
    // Items from different submitters may interleave, but each submitter's indices must rise.
    EXPECT_GT(item % 1000, last[static_cast<std::size_t>(item / 1000)]);
    last[static_cast<std::size_t>(item / 1000)] = item % 1000;
  }
}

TEST(SerialQueueTest, FailuresOfWorkDoNotStopTheQueue) {
  SerialQueue queue("test.queue");
  // This exception is dropped on the worker. The two sync calls then show that failures still
  // reach sync's caller and that the worker keeps running.
  queue.async([] { throw std::runtime_error("dropped"); });
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("to the caller"); }), std::runtime_error);
  EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

TEST(SerialQueueTest, SyncFromTheQueueItselfThrowsInsteadOfWaitingForever) {
  SerialQueue queue("test.queue");
  const bool refused = queue.sync([&] {
    try {
      // Here isCurrent is true, so sync throws logic_error before queueing anything.
      queue.sync([] {});
    } catch (const std::logic_error&) {
      return true;
    }
    return false;
  });
  EXPECT_TRUE(refused);
}

TEST(SerialQueueTest, DestructionRunsWhatIsAlreadyQueued) {
  std::vector<int> done;
  std::binary_semaphore bothQueued(0);
  {
    SerialQueue queue("test.queue");
    queue.async([&] {
      // The semaphore holds this item until the second one is queued, so both are pending when the
      // destructor begins.
      bothQueued.acquire();
      done.push_back(1);
      // This item is queued while the destructor waits. The worker leaves only once `pending_` is
      // empty, so it still runs.
      queue.async([&] { done.push_back(3); });  // queued by queued work
    });
    queue.async([&] { done.push_back(2); });
    bothQueued.release();
  }
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace riro
