// End-to-end tests of `harborlift mapping-key` and `harborlift revisions`, run as separate
// processes.
#include <gtest/gtest.h>

#include "testing/Subprocess.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

using riro::testing::ProcessResult;

// Runs the program as a separate process with `args` after its own path.
ProcessResult harborlift(std::vector<std::string> args) {
  args.insert(args.begin(), HARBORLIFT_PROGRAM);
  return riro::testing::runProcess(args);
}

// Traced from the table: with no --root the path is only normalised; with a root, a path inside it
// becomes relative, prefixed "R1::" when an id is given and "::" when the id is empty, and the
// root itself is "."; a path outside the root, or an id without a root, prints the path as given.
TEST(MappingKeyCommandTest, PrintsTheKeyWithAnEmptyRootIdCountingAsGiven) {
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"/Volumes/Data/Docs/./sub//x/"}, "/Volumes/Data/Docs/sub/x\n"},
      {{"/Volumes/Data/Docs/x.txt", "--root", "/Volumes/Data/Docs", "--root-id", "R1"}, "R1::x.txt\n"},
      {{"/Volumes/Data/Docs", "--root", "/Volumes/Data/Docs/", "--root-id", ""}, "::.\n"},
      {{"/Volumes/Data/Other/x", "--root", "/Volumes/Data/Docs", "--root-id", ""}, "/Volumes/Data/Other/x\n"},
      {{"/Volumes/Data/Docs/sub/x", "--root", "/Volumes/Data/Docs"}, "sub/x\n"},
      {{"/a/x", "--root-id", "R1"}, "/a/x\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"mapping-key"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult result = harborlift(args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, c.out) << c.args.front();
  }
  // No path at all exits with status 2 and names PATH in the error.
  const ProcessResult missing = harborlift({"mapping-key"});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_NE(missing.err.find("PATH"), std::string::npos) << missing.err;
}

// Runs `harborlift revisions prune-plan ARGS...` with `input` on standard input.
ProcessResult prunePlan(const std::string& input, std::vector<std::string> args) {
  const riro::testing::TemporaryDirectory directory;
  const auto file = directory.path() / "revisions.json";
  riro::testing::writeFile(file, input);
  // The shell redirects the file onto standard input; "$0" is the program and "$@" the arguments,
  // and exec leaves the program's exit status as the result.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" revisions prune-plan \"$@\" < \"" + file.string() + "\"",
                                HARBORLIFT_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return riro::testing::runProcess(argv);
}

TEST(RevisionsCommandTest, PrintsTheIdsToDeleteInInputOrder) {
  const std::string revisions = R"([
    {"id": "old", "modifiedTime": "2026-01-01T00:00:00Z", "size": 10, "keepForever": false},
    {"id": "pinned", "modifiedTime": "2025-01-01T00:00:00Z", "keepForever": true},
    {"id": "new", "modifiedTime": "2026-03-01T00:00:00.5+01:00"},
    {"id": "undated", "size": null}
  ])";
  // With one kept the test expects "old" and "undated" printed in input order, while "new", the
  // newest dated revision, and the keepForever "pinned" stay.
  const ProcessResult lines = prunePlan(revisions, {"--keep", "1"});
  EXPECT_EQ(lines.exitStatus, 0) << lines.err;
  EXPECT_EQ(lines.out, "old\nundated\n");
  const ProcessResult json = prunePlan(revisions, {"--keep", "1", "--json"});
  EXPECT_EQ(json.out, "[\"old\",\"undated\"]\n");
  // Nothing to delete still prints an empty JSON array, whereas plain output for an empty input
  // prints nothing.
  const ProcessResult none = prunePlan(revisions, {"--keep", "0", "--json"});
  EXPECT_EQ(none.exitStatus, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_EQ(prunePlan("[]", {"--keep", "3"}).out, "");
}

// Indices are zero-based, and only the first bad element is named: the first case has bad elements
// 1 and 2 but names 1. Each failure exits with status 2 and prints nothing on standard output.
TEST(RevisionsCommandTest, RejectsInputThatIsNotAnArrayOfRevisionsNamingTheFirstBadElement) {
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {R"([{"id":"a"},{"modifiedTime":"2026-01-01T00:00:00Z"},{"id":3}])", "revision 1: \"id\": missing"},
      {R"([{"id":"a","keepForever":"yes"}])", "revision 0: \"keepForever\""},
      {R"([{"id":"a","size":1.5}])", "revision 0: \"size\""},
      {R"([{"id":"a","modifiedTime":12}])", "revision 0: \"modifiedTime\""},
      {R"(["a"])", "revision 0"},
      {R"({"id":"a"})", "expected an array"},
      {"[{\"id\":", "not JSON"},
      {"", "not JSON"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = prunePlan(c.input, {"--keep", "1"});
    EXPECT_EQ(result.exitStatus, 2) << c.input;
    EXPECT_EQ(result.out, "") << c.input;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.input << " -> " << result.err;
  }
  EXPECT_EQ(prunePlan("[]", {}).exitStatus, 2);  // --keep is required
}

}  // namespace
}  // namespace harborlift
