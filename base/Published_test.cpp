/*
 * Tests Published and Subscription together. Each test records what callbacks see, then compares
 * the whole sequence. A new subscription first receives the current value. Each set first fires
 * the will-change callbacks while get() still reads the old value, then passes the new value to
 * subscribers. A cancelled subscription hears nothing more, even one cancelled mid-round.
 * Cancelling after the value is destroyed is harmless.
 */
#include "base/Published.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace riro {
namespace {

TEST(PublishedTest, SubscribersGetTheCurrentValueThenEveryAssignmentAfterTheWillChangeSignal) {
  Published<std::string> value("a");
  std::vector<std::string> events;
  // Reading get() inside the will-change callback records the value from before the assignment.
  auto willChange = value.subscribeWillChange([&] { events.push_back("will change from " + value.get()); });
  auto subscription = value.subscribe([&](const std::string& v) {
    events.push_back("got " + v + ", reads " + value.get());
  });
  value.set("b");
  value.set("b");  // every assignment is delivered, equal or not
  // The first event comes from subscribe itself, before any set. Each set then adds the
  // will-change line followed by the delivery.
  EXPECT_EQ(events, (std::vector<std::string>{"got a, reads a", "will change from a", "got b, reads b",
                                              "will change from b", "got b, reads b"}));
}

TEST(PublishedTest, CancelledSubscriptionsHearNothingMore) {
  Published<int> value(0);
  std::vector<int> first;
  std::vector<int> second;
  int willChange = 0;
  Subscription secondSubscription;
  auto firstSubscription = value.subscribe([&](int v) {
    first.push_back(v);
    if (v == 1) secondSubscription.cancel();  // cancelled before its turn in this round
  });
  // The first callback holds a reference to secondSubscription, so assigning it here gives the
  // first callback something to cancel during set(1).
  secondSubscription = value.subscribe([&](int v) { second.push_back(v); });
  {
    // The scoped subscription ends with the block, so only set(1) reaches it and willChange ends
    // at 1.
    auto scoped = value.subscribeWillChange([&] { ++willChange; });
    value.set(1);
  }
  value.set(2);
  firstSubscription = Subscription();  // move-assigning cancels the previous one
  value.set(3);
  EXPECT_EQ(first, (std::vector<int>{0, 1, 2}));
  // The second subscriber has a larger id, so it comes after the first within the round. It is
  // cancelled before its turn and skipped, which leaves only its initial 0.
  EXPECT_EQ(second, (std::vector<int>{0}));
  EXPECT_EQ(willChange, 1);
}

TEST(PublishedTest, ASubscriptionMayOutliveTheValue) {
  Subscription subscription;
  {
    Published<int> value;
    subscription = value.subscribe([](int) {});
  }
  subscription.cancel();  // nothing left to cancel; must not touch the dead value
  SUCCEED();
}

}  // namespace
}  // namespace riro
