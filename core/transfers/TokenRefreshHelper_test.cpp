/*
 * Drives performWithRefresh with scripted operations: the first run, the second run and the
 * refresh each either succeed or throw a chosen error. The tests then check how often each ran,
 * which run's value came back and which error escaped. HttpError carries both a description and
 * user info, so the status and text rules can be tested apart, while BareStatus and a thrown int
 * cover errors that are not std::exceptions.
 */
#include "core/transfers/TokenRefreshHelper.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/providers/TokenProvider.hpp"
#include "core/transfers/ErrorUserInfo.hpp"
#include "platform/RunBlocking.hpp"

namespace riro {
namespace {

// Derives from both bases so isAuthorizationFailure sees its status through ErrorUserInfo and its
// text through what().
class HttpError : public std::runtime_error, public ErrorUserInfo {
 public:
  HttpError(const std::string& description, UserInfo info) : std::runtime_error(description), info_(std::move(info)) {}
  UserInfo userInfo() const override { return info_; }

 private:
  UserInfo info_;
};

// An error that is no std::exception: it has user info but no description.
struct BareStatus : ErrorUserInfo {
  std::int64_t status;
  explicit BareStatus(std::int64_t code) : status(code) {}
  // Reports only the status; with no std::exception base there is no text to match.
  UserInfo userInfo() const override { return {{"httpStatus", status}}; }
};

using Failure = std::function<void()>;  // throws the error of one run; empty: the run succeeds

// Captures by value, so the returned Failure outlives its arguments and throws a fresh HttpError
// on each call.
Failure fails(std::string description, UserInfo info = {}) {
  return [=] { throw HttpError(description, info); };
}

UserInfo status(UserInfoValue value) { return {{"httpStatus", std::move(value)}}; }

struct Outcome {
  int operationRuns = 0;
  int refreshRuns = 0;
  std::optional<int> value;  // the number of the run that succeeded
  std::exception_ptr error;
};

// The operation returns its run number, so a value of 2 means the retry after a refresh succeeded.
// Runs after the first use the second Failure. Any escaping error is stored in the outcome rather
// than failing the test.
Outcome perform(const Failure& first, const Failure& second, const Failure& refresh) {
  Outcome outcome;
  try {
    outcome.value = platform::runBlocking(TokenRefreshHelper::performWithRefresh<int>(
        [&]() -> asio::awaitable<int> {
          const int run = ++outcome.operationRuns;
          const Failure& failure = run == 1 ? first : second;
          if (failure) failure();
          co_return run;
        },
        [&]() -> asio::awaitable<void> {
          ++outcome.refreshRuns;
          if (refresh) refresh();
          co_return;
        }));
  } catch (...) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

// Gives what() for a std::exception so that table rows can name the expected error by its text.
std::string description(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "(not a std::exception)";
  }
}

TEST(TokenRefreshHelper, RefreshesOnceForAuthorisationFailuresOnly) {
  // "refresh fails" stops after one operation run because the refresh throws before the retry. In
  // "status 403, 401 in the text" a status other than 401 decides nothing, so the text then
  // matches. A status held as text, and the British spelling, match neither rule.
  const struct {
    const char* name;
    Failure first;
    Failure second;
    Failure refresh;
    int operationRuns;
    int refreshRuns;
    std::optional<int> value;
    std::string error;  // what() of the error that comes back, when none is expected
  } cases[] = {
      {"first run succeeds", {}, {}, {}, 1, 0, 1, ""},
      {"status 401, then success", fails("upload failed", status(401)), {}, {}, 2, 1, 2, ""},
      {"401 twice", fails("first", status(401)), fails("second", status(401)), {}, 2, 1, std::nullopt, "second"},
      {"refresh fails", fails("first", status(401)), {}, fails("refresh"), 1, 1, std::nullopt, "refresh"},
      {"status 403, 401 in the text", fails("proxy said 401", status(403)), {}, {}, 2, 1, 2, ""},
      {"description 401", fails("HTTP 401"), {}, {}, 2, 1, 2, ""},
      {"Unauthorized access", fails("Unauthorized access"), {}, {}, 2, 1, 2, ""},
      {"UNAUTHORIZED", fails("UNAUTHORIZED"), {}, {}, 2, 1, 2, ""},
      {"HTTP 403", fails("HTTP 403"), {}, {}, 1, 0, std::nullopt, "HTTP 403"},
      {"status as text", fails("denied", status(std::string("401"))), {}, {}, 1, 0, std::nullopt, "denied"},
      {"status of another kind", fails("denied", status(OtherUserInfoValue{})), {}, {}, 1, 0, std::nullopt, "denied"},
      {"unauthorised, British", fails("unauthorised"), {}, {}, 1, 0, std::nullopt, "unauthorised"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = perform(c.first, c.second, c.refresh);
    EXPECT_EQ(outcome.operationRuns, c.operationRuns) << c.name;
    EXPECT_EQ(outcome.refreshRuns, c.refreshRuns) << c.name;
    EXPECT_EQ(outcome.value, c.value) << c.name;
    // Rows that expect a value have no error to compare.
    if (!c.value) {
      ASSERT_TRUE(outcome.error) << c.name;
      EXPECT_EQ(description(outcome.error), c.error) << c.name;
    }
  }
}

TEST(TokenRefreshHelper, ErrorsKeepTheirDynamicType) {
  // Not a std::exception and no user info: passed through unrefreshed.
  Outcome outcome = perform([] { throw 401; }, {}, {});
  EXPECT_EQ(outcome.refreshRuns, 0);
  try {
    std::rethrow_exception(outcome.error);
  } catch (int code) {
    EXPECT_EQ(code, 401);
  } catch (...) {
    ADD_FAILURE() << "the int did not come back";
  }

  // Not a std::exception, with user info: the status alone decides.
  outcome = perform([] { throw BareStatus(401); }, {}, {});
  EXPECT_EQ(outcome.refreshRuns, 1);
  EXPECT_EQ(outcome.value, 2);
  outcome = perform([] { throw BareStatus(403); }, {}, {});
  EXPECT_EQ(outcome.refreshRuns, 0);
  EXPECT_THROW(std::rethrow_exception(outcome.error), BareStatus);

  // The refresh's own error, whatever its type.
  outcome = perform(fails("expired", status(401)), {}, [] { throw std::out_of_range("no refresh token"); });
  EXPECT_THROW(std::rethrow_exception(outcome.error), std::out_of_range);
  outcome = perform(fails("expired", status(401)), {}, [] { throw HttpError("refused", status(401)); });
  EXPECT_THROW(std::rethrow_exception(outcome.error), HttpError);
}

// Tokens that a refresh replaces; the service accepts only the newest.
class RotatingTokens final : public TokenProvider {
 public:
  int refreshes = 0;
  // The suffix counts refreshes so far, so the first request below sees token-0 and fails with
  // 401.
  asio::awaitable<std::string> accessToken() override { co_return "token-" + std::to_string(refreshes); }
  asio::awaitable<void> refresh() override {
    ++refreshes;
    co_return;
  }
};

TEST(TokenRefreshHelper, RefreshesThroughATokenProvider) {
  RotatingTokens tokens;
  int requests = 0;
  const std::string answer = platform::runBlocking(TokenRefreshHelper::performWithRefresh<std::string>(
      [&]() -> asio::awaitable<std::string> {
        ++requests;
        const std::string token = co_await tokens.accessToken();
        if (token != "token-1") throw HttpError("401 Unauthorized", status(401));
        co_return "listed with " + token;
      },
      [&] { return tokens.refresh(); }));
  EXPECT_EQ(answer, "listed with token-1");
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(tokens.refreshes, 1);
}

TEST(TokenRefreshHelper, OperationsWithoutValue) {
  int runs = 0;
  platform::runBlocking(TokenRefreshHelper::performWithRefresh<void>(
      [&]() -> asio::awaitable<void> {
        // The empty user info leaves the decision to the description "401".
        if (++runs == 1) throw HttpError("401", {});
        co_return;
      },
      []() -> asio::awaitable<void> { co_return; }));
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace riro
