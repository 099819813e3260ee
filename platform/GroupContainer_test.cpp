/*
 * Checks groupContainerDirectory inside an isolated environment fixture. It covers mapping under
 * the root with private mode, reuse on a second lookup, the fallback to XDG_DATA_HOME, rejected
 * identifiers, and a root that cannot be created.
 */
#include "platform/GroupContainer.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using riro::testing::IsolatedEnvironmentTest;
using riro::testing::ScopedEnvironmentVariable;

using GroupContainerTest = IsolatedEnvironmentTest;

TEST_F(GroupContainerTest, MapsGroupUnderTheRootAndCreatesItPrivate) {
  const auto container = groupContainerDirectory("group.com.quillbeam.Harborlift");
  ASSERT_TRUE(container.has_value());
  EXPECT_EQ(*container, containersRoot() / "group.com.quillbeam.Harborlift");
  struct stat status {};
  ASSERT_EQ(::stat(container->c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // Masking keeps only the permission bits, which must be owner-only.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // A second lookup finds the same, now existing, directory.
  EXPECT_EQ(groupContainerDirectory("group.com.quillbeam.Harborlift"), container);
}

TEST_F(GroupContainerTest, DefaultsToTheUserDataDirectory) {
  // With the root variable unset, the container comes from XDG_DATA_HOME.
  ScopedEnvironmentVariable noRoot("HARBORLIFT_GROUP_CONTAINERS_ROOT", std::nullopt);
  ScopedEnvironmentVariable data("XDG_DATA_HOME", (root() / "data").string());
  EXPECT_EQ(groupContainerDirectory("group.x"),
            root() / "data" / "harborlift" / "group-containers" / "group.x");
}

TEST_F(GroupContainerTest, RejectsIdentifiersThatAreNotOneDirectoryName) {
  for (const std::string_view identifier :
       {std::string_view(""), std::string_view("."), std::string_view("a/b"), std::string_view(".."),
        std::string_view("group..x"), std::string_view("group\0x", 7)}) {
    EXPECT_FALSE(groupContainerDirectory(identifier).has_value()) << identifier;
  }
  // The rejected "a/b" left no "a" directory behind.
  EXPECT_FALSE(std::filesystem::exists(containersRoot() / "a"));
}

TEST_F(GroupContainerTest, RootThatCannotBeMadeGivesNoContainer) {
  // The root lies beneath a regular file, so creating it fails and no container is given.
  riro::testing::writeFile(root() / "file", "not a directory");
  ScopedEnvironmentVariable badRoot("HARBORLIFT_GROUP_CONTAINERS_ROOT", (root() / "file" / "sub").string());
  EXPECT_FALSE(groupContainerDirectory("group.com.quillbeam.Harborlift").has_value());
}

}  // namespace
}  // namespace riro::platform
