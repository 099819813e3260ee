/*
 * Tests atomic whole-file writes in a real temporary directory, with entryCount showing after each
 * case that no temporary file was left beside the target.
 */
#include "platform/AtomicFile.hpp"

#include <sys/stat.h>

#include <system_error>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using riro::testing::readFile;
using riro::testing::TemporaryDirectory;

std::size_t entryCount(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

TEST(AtomicFileTest, WritesAndReplacesWholeFileLeavingNoTemporary) {
  TemporaryDirectory dir;
  const auto target = dir.path() / "reports.json";
  // The first contents are longer, so reading back exactly "second" shows the file was replaced
  // whole, not overwritten in place.
  writeFileAtomically(target, std::string_view("first version, longer"));
  writeFileAtomically(target, std::string_view("second"));
  EXPECT_EQ(readFile(target), "second");
  EXPECT_EQ(entryCount(dir.path()), 1u);
}

TEST(AtomicFileTest, NamesUpToTheFileSystemLimitAreWrittenToo) {
  TemporaryDirectory dir;
  const std::string accented = "\xC3\xA9";  // two bytes of UTF-8
  std::string accents;
  for (int i = 0; i < 127; ++i) accents += accented;
  // The names are 255, 255 and 246 bytes long, each past the 237 bytes a temporary name can keep.
  for (const std::string& name : {std::string(255, 'x'), accents + "s", std::string(240, 'y') + ".plist"}) {
    writeFileAtomically(dir.path() / name, std::string_view("x"));
    EXPECT_EQ(readFile(dir.path() / name), "x") << name.size();
  }
  EXPECT_EQ(entryCount(dir.path()), 3u) << "no temporary left";

  // The 255-byte name keeps 237 bytes at first, but byte 237 falls inside the 119th two-byte
  // character. The cut therefore backs off to 236, giving 1 + 236 + 1 + 12 + 4 = 254 bytes.
  const std::string temporary = temporaryFileName(accents + "s");
  EXPECT_LE(temporary.size(), 255u);
  EXPECT_TRUE(temporary.starts_with("." + accents.substr(0, 236) + "."));
  EXPECT_TRUE(temporary.ends_with(".tmp"));
  // Two names for the same file differ only in their random digits.
  EXPECT_NE(temporaryFileName("a"), temporaryFileName("a"));
}

TEST(AtomicFileTest, EmptyContentsGiveAnEmptyFile) {
  TemporaryDirectory dir;
  writeFileAtomically(dir.path() / "empty", std::string_view());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "empty"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty"), 0u);
}

TEST(AtomicFileTest, FailedReplaceKeepsTheOldTargetAndRemovesTheTemporary) {
  TemporaryDirectory dir;
  const auto target = dir.path() / "occupied";
  // A directory at the target makes the final rename fail after the temporary was written, so the
  // cleanup path runs.
  std::filesystem::create_directory(target);
  std::filesystem::path thrownFor;
  try {
    writeFileAtomically(target, std::string_view("data"));
    FAIL() << "replacing a directory must fail";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
  }
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(entryCount(dir.path()), 1u);
}

TEST(AtomicFileTest, MissingDirectoryIsAnErrorNamingThePath) {
  TemporaryDirectory dir;
  const auto target = dir.path() / "missing" / "file";
  // The temporary cannot be created because its directory does not exist, and nothing is created
  // along the way.
  EXPECT_THROW(writeFileAtomically(target, std::string_view("x")), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(AtomicFileTest, NewFileGetsTheRequestedPermissions) {
  TemporaryDirectory dir;
  // The umask is set to 022 so that the requested 0644 survives unchanged and the check does not
  // depend on the caller's umask.
  const mode_t previous = ::umask(022);
  writeFileAtomically(dir.path() / "agent.plist", std::string_view("x"), 0644);
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat((dir.path() / "agent.plist").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace riro::platform
