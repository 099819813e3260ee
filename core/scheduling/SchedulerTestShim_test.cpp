/*
 * Tests the headless handshake against in-process responders that observe the request and answer
 * at once, from a later thread, in reverse order or not at all. The fixture makes the running
 * identifier kPrefix through an environment variable. After each test it checks that no observer
 * is left on the two names the shim awaits. Time-outs are short where failure is expected and
 * generous where success is, and elapsed time shows which wait ended the call.
 */
#include "core/scheduling/SchedulerTestShim.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/NotificationCenter.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

using platform::NotificationCenter;
using riro::testing::ScopedEnvironmentVariable;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrefix = "com.quillbeam.Harborlift.shimtest";

std::string nameOf(std::string_view prefix, std::string_view suffix) {
  return std::string(prefix) + std::string(suffix);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A responder of this process: it observes the request under `listenPrefix` and answers as
// told under `answerPrefix`. Removed, and its threads joined, when it goes away.
class Responder {
 public:
  // nothing sends no answer. acknowledgeOnly never reconciles. acknowledgeThenReconcileLater
  // acknowledges during the request's delivery and reconciles a second later from another thread.
  // reconcileThenAcknowledge posts both during delivery, reconciliation first, to show that an
  // early notice is counted.
  enum class Answer { nothing, acknowledgeOnly, acknowledgeThenReconcileLater, reconcileThenAcknowledge };

  // A listenPrefix different from answerPrefix lets a test answer under names the shim does not
  // observe.
  Responder(Answer answer, std::string_view listenPrefix, std::string_view answerPrefix)
      : answerPrefix_(answerPrefix) {
    token_ = center().addObserver(nameOf(listenPrefix, SchedulerTestShim::runBackupRequestedSuffix),
                                  [this, answer] { respond(answer); });
  }
  // The observer is removed first because its callback holds this object's address. Joining then
  // waits out a delayed reconciliation, so its post does not outlive the responder.
  ~Responder() {
    center().removeObserver(token_);
    if (later_.joinable()) later_.join();
  }

  int requests = 0;

 private:
  static NotificationCenter& center() { return NotificationCenter::defaultCenter(); }

  void respond(Answer answer) {
    ++requests;
    const std::string ack = nameOf(answerPrefix_, SchedulerTestShim::runBackupHandlerAckSuffix);
    const std::string reconciled = nameOf(answerPrefix_, SchedulerTestShim::uploadsReconciledSuffix);
    switch (answer) {
      case Answer::nothing: break;
      case Answer::acknowledgeOnly: center().post(ack); break;
      // The acknowledgement is posted synchronously, so the first wait ends at once. The
      // reconciliation arrives about a second later on its own thread, well inside the 10 seconds
      // the test allows.
      case Answer::acknowledgeThenReconcileLater:
        center().post(ack);
        later_ = std::thread([reconciled] {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          center().post(reconciled);
        });
        break;
      case Answer::reconcileThenAcknowledge:
        center().post(reconciled);
        center().post(ack);
        break;
    }
  }

  std::string answerPrefix_;
  NotificationCenter::ObserverToken token_ = 0;
  std::thread later_;
};

class SchedulerTestShimTest : public ::testing::Test {
 protected:
  // Only the shim observes these two names here, so a non-zero count means it left an observer
  // behind, even on a thrown or timed-out path.
  void TearDown() override {
    auto& center = NotificationCenter::defaultCenter();
    EXPECT_EQ(center.observerCount(nameOf(kPrefix, SchedulerTestShim::runBackupHandlerAckSuffix)), 0u);
    EXPECT_EQ(center.observerCount(nameOf(kPrefix, SchedulerTestShim::uploadsReconciledSuffix)), 0u);
  }

  ScopedEnvironmentVariable bundleIdentifier_{"HARBORLIFT_BUNDLE_IDENTIFIER", std::string(kPrefix)};
};

TEST_F(SchedulerTestShimTest, PrefixIsTheRunningIdentifierOrTheDefault) {
  EXPECT_EQ(SchedulerTestShim::notificationPrefix(), kPrefix);
  ScopedEnvironmentVariable none("HARBORLIFT_BUNDLE_IDENTIFIER", std::nullopt);
  EXPECT_EQ(SchedulerTestShim::notificationPrefix(), "com.quillbeam.Harborlift");
}

TEST_F(SchedulerTestShimTest, WithoutAResponderTheAcknowledgementTimesOut) {
  const auto start = Clock::now();
  // With no acknowledgement the call gives up after 0.2 seconds and never starts the 30-second
  // reconciliation wait.
  EXPECT_FALSE(SchedulerTestShim::performHeadlessHandshake(0.2, 30));
  EXPECT_GE(secondsSince(start), 0.2);
  EXPECT_LT(secondsSince(start), 30) << "the reconciliation must not be awaited";
}

TEST_F(SchedulerTestShimTest, SynchronousAcknowledgementAndLaterReconciliationSucceed) {
  Responder responder(Responder::Answer::acknowledgeThenReconcileLater, kPrefix, kPrefix);
  EXPECT_TRUE(SchedulerTestShim::performHeadlessHandshake(5, 10));
  EXPECT_EQ(responder.requests, 1);
}

TEST_F(SchedulerTestShimTest, AReconciliationBeforeTheAcknowledgementCounts) {
  Responder responder(Responder::Answer::reconcileThenAcknowledge, kPrefix, kPrefix);
  EXPECT_TRUE(SchedulerTestShim::performHeadlessHandshake(5, 10));
}

TEST_F(SchedulerTestShimTest, WithoutReconciliationTheSecondWaitTimesOut) {
  Responder responder(Responder::Answer::acknowledgeOnly, kPrefix, kPrefix);
  const auto start = Clock::now();
  // The acknowledgement arrives during the post, so the 30-second wait ends at once and the
  // 0.2-second second wait decides the false result.
  EXPECT_FALSE(SchedulerTestShim::performHeadlessHandshake(30, 0.2));
  EXPECT_GE(secondsSince(start), 0.2);
}

TEST_F(SchedulerTestShimTest, AnotherPrefixIsNeitherAskedNorHeard) {
  const std::string other = "org.example.Other";
  // listensElsewhere never receives the request. answersElsewhere receives it but answers under
  // the other prefix, which the shim does not observe, so both 0.1-second waits time out.
  Responder listensElsewhere(Responder::Answer::reconcileThenAcknowledge, other, other);
  Responder answersElsewhere(Responder::Answer::reconcileThenAcknowledge, kPrefix, other);
  EXPECT_FALSE(SchedulerTestShim::performHeadlessHandshake(0.1, 0.1));
  EXPECT_EQ(listensElsewhere.requests, 0);
  EXPECT_EQ(answersElsewhere.requests, 1);
}

TEST_F(SchedulerTestShimTest, NonsenseTimeOutsDoNotWait) {
  Responder responder(Responder::Answer::reconcileThenAcknowledge, kPrefix, kPrefix);
  // For -1 and NaN each wait is a single try_acquire. The responder already released both
  // semaphores while the request was posted, so the call succeeds. The second call's 1e300 is
  // clamped to a century and returns at once for the same reason.
  EXPECT_TRUE(SchedulerTestShim::performHeadlessHandshake(-1, std::nan("")))
      << "notices already counted are taken without waiting";
  EXPECT_TRUE(SchedulerTestShim::performHeadlessHandshake(1e300, 1e300));
}

TEST_F(SchedulerTestShimTest, AFailingRequestObserverLeavesNoObserverBehind) {
  auto& center = NotificationCenter::defaultCenter();
  // The request's only observer throws inside post, after the shim registered its two observers.
  // TearDown then shows they were removed as the exception left the call.
  const auto token = center.addObserver(nameOf(kPrefix, SchedulerTestShim::runBackupRequestedSuffix),
                                        [] { throw std::runtime_error("responder failed"); });
  EXPECT_THROW(SchedulerTestShim::performHeadlessHandshake(0.1, 0.1), std::runtime_error);
  center.removeObserver(token);
}

}  // namespace
}  // namespace riro
