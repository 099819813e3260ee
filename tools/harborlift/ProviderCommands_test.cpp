// End-to-end tests of `harborlift mapping-key` and `harborlift revisions`, run as separate
// processes.
#include <gtest/gtest.h>

#include "testing/Subprocess.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

using riro::testing::ProcessResult;

ProcessResult harborlift(std::vector<std::string> args) {
  args.insert(args.begin(), HARBORLIFT_PROGRAM);
  return riro::testing::runProcess(args);
}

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
  const ProcessResult missing = harborlift({"mapping-key"});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_NE(missing.err.find("PATH"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace harborlift
