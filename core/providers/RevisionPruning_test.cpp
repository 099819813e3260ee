/*
 * Tests one pruning run through callbacks that record each call. It checks the order of calls, and
 * that a skip or a failed skip or listing ends the run before any deletion. It also checks that
 * failing, eagerly throwing or empty callbacks never make the run throw.
 */
#include "core/providers/RevisionPruning.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "core/providers/StorageError.hpp"
#include "platform/RunBlocking.hpp"

namespace riro {
namespace {

using RevisionPruning::performPruneIfNeeded;

// Records every callback the run makes; each can be told to fail.
struct Backend {
  // r4's offset puts it one hour after r2, so from newest to oldest the order is r1, r3, r4, r2.
  std::vector<RevisionMetadata> revisions{
      {"r1", "2026-01-03T00:00:00Z", std::nullopt, false},
      {"r2", "2026-01-01T00:00:00Z", std::nullopt, false},
      {"r3", "2026-01-02T00:00:00Z", std::nullopt, false},
      {"r4", "2025-12-31T23:00:00-02:00", std::nullopt, false},  // 2026-01-01T01:00Z
  };
  bool skip = false;
  std::exception_ptr skipFailure;
  std::exception_ptr listFailure;
  std::vector<std::exception_ptr> deleteFailures;  // by call number; null: succeeds
  std::vector<std::string> calls;

  void run(std::int64_t keepRecent) {
    platform::runBlocking(performPruneIfNeeded(
        "file-1", keepRecent,
        [this](std::string fileId) -> asio::awaitable<bool> {
          // Each call is recorded before any failure is raised, so a call that fails still appears
          // in `calls`.
          calls.push_back("skip " + fileId);
          if (skipFailure) std::rethrow_exception(skipFailure);
          co_return skip;
        },
        [this](std::string fileId) -> asio::awaitable<std::vector<RevisionMetadata>> {
          calls.push_back("list " + fileId);
          if (listFailure) std::rethrow_exception(listFailure);
          co_return revisions;
        },
        [this](std::string fileId, std::string revisionId) -> asio::awaitable<void> {
          calls.push_back("delete " + fileId + " " + revisionId);
          // The count of deletion calls in this run picks the entry of deleteFailures; any call
          // past the end of the vector succeeds.
          const std::size_t number = deletions++;
          if (number < deleteFailures.size() && deleteFailures[number]) std::rethrow_exception(deleteFailures[number]);
          co_return;
        }));
  }

 private:
  std::size_t deletions = 0;
};

using Calls = std::vector<std::string>;

TEST(RevisionPruningTest, DeletesAllButTheNewestOneByOneInInputOrder) {
  Backend backend;
  backend.run(2);
  // Keeping two leaves r1 and r3, so r2 and r4 are deleted, in input order rather than by age.
  EXPECT_EQ(backend.calls, (Calls{"skip file-1", "list file-1", "delete file-1 r2", "delete file-1 r4"}));
  Backend keepAll;
  // When the keep count equals the number of revisions, the run still skips and lists but deletes
  // nothing.
  keepAll.run(4);
  EXPECT_EQ(keepAll.calls, (Calls{"skip file-1", "list file-1"}));
}

TEST(RevisionPruningTest, ASkipOrAFailureBeforeDeletingEndsTheRun) {
  // A StorageError stands in here for an ordinary std::exception failure.
  const auto failure = std::make_exception_ptr(StorageError::forbidden());
  const auto oddFailure = std::make_exception_ptr(7);  // not a std::exception
  const struct {
    const char* name;
    bool skip;
    std::exception_ptr skipFailure;
    std::exception_ptr listFailure;
    Calls expected;
  } cases[] = {
      {"skip", true, nullptr, nullptr, {"skip file-1"}},
      {"skip fails", false, failure, nullptr, {"skip file-1"}},
      {"skip throws a non-exception", false, oddFailure, nullptr, {"skip file-1"}},
      {"list fails", false, nullptr, failure, {"skip file-1", "list file-1"}},
      {"list throws a non-exception", false, nullptr, oddFailure, {"skip file-1", "list file-1"}},
  };
  for (const auto& c : cases) {
    Backend backend;
    backend.skip = c.skip;
    backend.skipFailure = c.skipFailure;
    backend.listFailure = c.listFailure;
    // Each run keeps one place, so a run that got past the listing would have deleted something;
    // the expected calls show that it stopped.
    EXPECT_NO_THROW(backend.run(1)) << c.name;
    EXPECT_EQ(backend.calls, c.expected) << c.name;
  }
}

TEST(RevisionPruningTest, FailedDeletionsDoNotStopTheOthers) {
  Backend backend;
  // With one kept, r2, r3 and r4 are due. The first two deletions throw, a runtime_error and then
  // a bare int, and the third still runs.
  backend.deleteFailures = {std::make_exception_ptr(std::runtime_error("gone")), std::make_exception_ptr(7)};
  EXPECT_NO_THROW(backend.run(1));
  EXPECT_EQ(backend.calls,
            (Calls{"skip file-1", "list file-1", "delete file-1 r2", "delete file-1 r3", "delete file-1 r4"}));
}

TEST(RevisionPruningTest, CallbacksThatThrowBeforeYieldingOrAreMissingAreFailuresToo) {
  std::vector<std::string> deleted;
  // With no times, all three rank as the distant past, so input order keeps "a" and leaves "b" and
  // "c" to delete.
  const auto list = [](std::string) -> asio::awaitable<std::vector<RevisionMetadata>> {
    co_return std::vector<RevisionMetadata>{{"a", std::nullopt, std::nullopt, false},
                                            {"b", std::nullopt, std::nullopt, false},
                                            {"c", std::nullopt, std::nullopt, false}};
  };
  const auto noSkip = [](std::string) -> asio::awaitable<bool> { co_return false; };
  // Throws when called, before any awaitable exists.
  const RevisionPruning::DeleteRevision deleteEagerly = [&](std::string, std::string id) -> asio::awaitable<void> {
    deleted.push_back(id);
    // The throw comes from the call itself, so the run must guard the call and not only the
    // co_await; "c" is still attempted afterwards.
    if (id == "b") throw std::logic_error("refused at the call");
    return []() -> asio::awaitable<void> { co_return; }();
  };
  EXPECT_NO_THROW(platform::runBlocking(performPruneIfNeeded("f", 1, noSkip, list, deleteEagerly)));
  EXPECT_EQ(deleted, (std::vector<std::string>{"b", "c"}));

  deleted.clear();
  // Calling an empty std::function throws bad_function_call, which the run treats like any other
  // failure. A missing skip or list ends the run before deletion, and a missing delete fails each
  // deletion in turn.
  EXPECT_NO_THROW(platform::runBlocking(performPruneIfNeeded("f", 1, nullptr, list, deleteEagerly)));
  EXPECT_NO_THROW(platform::runBlocking(performPruneIfNeeded("f", 1, noSkip, nullptr, deleteEagerly)));
  EXPECT_NO_THROW(platform::runBlocking(performPruneIfNeeded("f", 1, noSkip, list, nullptr)));
  // None of these three runs reaches deleteEagerly, so nothing new is recorded.
  EXPECT_TRUE(deleted.empty());
}

}  // namespace
}  // namespace riro
