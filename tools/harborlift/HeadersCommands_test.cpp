// End-to-end tests of `harborlift headers`, run as separate processes.
#include <gtest/gtest.h>

#include "testing/Subprocess.hpp"

namespace harborlift {
namespace {

using riro::testing::ProcessResult;

// Puts the program and "headers" in front, so each case lists only the subcommand and its
// arguments.
ProcessResult harborlift(std::vector<std::string> args) {
  args.insert(args.begin(), {HARBORLIFT_PROGRAM, "headers"});
  return riro::testing::runProcess(args);
}

TEST(HeadersCommands, PrintTheNumberOrNone) {
  // The first case lists "range:bytes=0-524287" first in lower case with no space, then a later
  // Range that is ignored, so the answer is 524287. "1e999" overflows to infinity and prints
  // "inf". At 07:27:59.75 the HTTP date 07:28:00 is 0.25 s away.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"last-byte-index", "Content-Length: 0", "range:bytes=0-524287", "Range: bytes=0-1"}, 0, "524287\n"},
      {{"last-byte-index", "Range: bytes=0-99, 200-299"}, 1, "none\n"},
      {{"last-byte-index"}, 1, "none\n"},
      {{"retry-after", "Retry-After:   1.5"}, 0, "1.5\n"},
      {{"retry-after", "Retry-After: -5"}, 0, "-5\n"},
      {{"retry-after", "Retry-After: 1e999"}, 0, "inf\n"},
      {{"retry-after", "--now", "2015-10-21T07:27:30Z", "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT"}, 0, "30\n"},
      {{"retry-after", "--now", "2015-10-21T07:27:59.75Z", "Retry-After: Wed Oct 21 07:28:00 2015"}, 0, "0.25\n"},
      {{"retry-after", "Retry-After: tomorrow"}, 1, "none\n"},
      {{"retry-after", "Retry-After:"}, 1, "none\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = harborlift(c.args);
    // `args.back()` is the header line under test, or the subcommand name when none is given,
    // which labels the failing case.
    EXPECT_EQ(result.exitStatus, c.status) << c.args.back() << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.args.back();
  }
}

// Bad input exits with status 2, and the message quotes the offending text so the operator can
// find it.
TEST(HeadersCommands, BadInputIsNamed) {
  ProcessResult result = harborlift({"last-byte-index", "Range bytes=0-5"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.err.find("\"Range bytes=0-5\""), std::string::npos) << result.err;

  result = harborlift({"retry-after", "--now", "yesterday", "Retry-After: 5"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.err.find("yesterday"), std::string::npos) << result.err;

  // --help is handled by the parser and exits 0 without running the subcommand.
  EXPECT_EQ(harborlift({"retry-after", "--help"}).exitStatus, 0);
}

}  // namespace
}  // namespace harborlift
