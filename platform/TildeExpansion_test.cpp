/*
 * Checks tilde expansion against a fixed HOME, and checks named users and a missing HOME against
 * the current user's own password entry, so the expected values hold on whatever machine runs the
 * test.
 */
#include "platform/TildeExpansion.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using testing::ScopedEnvironmentVariable;

TEST(TildeExpansionTest, ALoneTildeIsHome) {
  const ScopedEnvironmentVariable home("HOME", "/home/ana");
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"~", "/home/ana"},
      {"~/", "/home/ana/"},
      {"~/Docs/x.txt", "/home/ana/Docs/x.txt"},
      {"/abs/~/x", "/abs/~/x"},
      {"rel/~", "rel/~"},
      {"", ""},
      {"~no-such-user-here/x", "~no-such-user-here/x"},
      {"~no-such-user-here", "~no-such-user-here"},
  };
  // The table shows that "~" counts only at the very start, that the empty path stays empty, and
  // that an unknown user leaves the path untouched.
  for (const auto& c : cases) EXPECT_EQ(expandTildeInPath(c.path), c.expected) << c.path;
}

TEST(TildeExpansionTest, NamedUsersAndAMissingHomeUseThePasswordDatabase) {
  // The test uses the running user's entry, because that is the only account certain to exist.
  const passwd* self = ::getpwuid(::getuid());
  ASSERT_NE(self, nullptr);
  // The fields are copied at once, because getpwuid returns static storage that a later lookup,
  // such as the one inside expandTildeInPath, may overwrite.
  const std::string name = self->pw_name;
  const std::string dir = self->pw_dir;
  // HOME points somewhere else, which proves that "~name" ignores HOME.
  const ScopedEnvironmentVariable home("HOME", "/elsewhere");
  EXPECT_EQ(expandTildeInPath("~" + name + "/x"), dir + "/x");
  EXPECT_EQ(expandTildeInPath("~" + name), dir);
  // Both an unset HOME and an empty one must fall back to the password database.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const ScopedEnvironmentVariable noHome("HOME", unset);
    EXPECT_EQ(expandTildeInPath("~/x"), dir + "/x");
  }
}

}  // namespace
}  // namespace riro::platform
