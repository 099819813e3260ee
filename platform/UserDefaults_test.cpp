/*
 * Tests the typed reads through InMemoryUserDefaults and the file-backed store inside a temporary
 * directory. The fixture points the defaults-directory variable at a not-yet-created subdirectory
 * of a fresh TemporaryDirectory, so each test starts empty. Every one-argument store writes there.
 * The tests cover file layout and permissions, change detection across stores, far-future
 * timestamps, concurrent writers, damaged files, refused values, domain names, directory selection
 * and the global domain.
 */
#include "platform/UserDefaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using riro::testing::readFile;
using riro::testing::ScopedEnvironmentVariable;
using riro::testing::writeFile;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(UserDefaultsAccessorsTest, TypedReadsConvertLikeAPreferencesStore) {
  struct Case {
    std::string_view name;
    std::optional<PropertyList> stored;
    std::optional<std::string> asString;
    std::int64_t asInteger;
    double asDouble;
    bool asBool;
  };
  const std::optional<std::string> none;
  // Each row stores one value, or nothing for "missing", and reads it back through all four typed
  // reads.
  const Case cases[] = {
      {"missing", std::nullopt, none, 0, 0, false},
      {"integer", PropertyList(42), "42", 42, 42, true},
      {"negative integer", PropertyList(-7), "-7", -7, -7, true},
      {"real", PropertyList(-2.75), "-2.75", -2, -2.75, true},
      {"huge real", PropertyList(1e300), "1e+300", kMax, 1e300, true},
      {"NaN", PropertyList(std::nan("")), "nan", 0, std::nan(""), false},
      {"true", PropertyList(true), "1", 1, 1, true},
      {"false", PropertyList(false), "0", 0, 0, false},
      {"numeric text", PropertyList(" -12abc"), " -12abc", -12, -12, true},
      {"decimal text", PropertyList("3.9"), "3.9", 3, 3.9, true},
      {"signed decimal", PropertyList("+2.5x"), "+2.5x", 2, 2.5, true},
      {"overflowing text", PropertyList("99999999999999999999"), "99999999999999999999", kMax,
       1e20, true},
      {"underflowing text", PropertyList("-99999999999999999999"), "-99999999999999999999", kMin,
       -1e20, true},
      {"YES", PropertyList("YES"), "YES", 0, 0, true},
      {"true text", PropertyList("true"), "true", 0, 0, true},
      {"zeros then digit", PropertyList("-007"), "-007", -7, -7, true},
      {"no", PropertyList("no"), "no", 0, 0, false},
      {"zero text", PropertyList("0"), "0", 0, 0, false},
      {"empty text", PropertyList(""), "", 0, 0, false},
      {"date", PropertyList(Date::fromUnixSeconds(60)), none, 0, 0, false},
      {"data", PropertyList(PropertyList::Data{1, 2}), none, 0, 0, false},
      {"array", PropertyList(PropertyList::Array{PropertyList(1)}), none, 0, 0, false},
      {"dictionary", PropertyList(PropertyList::Dictionary{{"a", PropertyList(1)}}), none, 0, 0, false},
  };
  for (const Case& c : cases) {
    InMemoryUserDefaults defaults;
    if (c.stored) defaults.setObject("k", *c.stored);
    EXPECT_EQ(defaults.stringForKey("k"), c.asString) << c.name;
    EXPECT_EQ(defaults.integerForKey("k"), c.asInteger) << c.name;
    // NaN is never equal to itself, so EXPECT_EQ cannot compare it and isnan is checked instead.
    if (std::isnan(c.asDouble)) {
      EXPECT_TRUE(std::isnan(defaults.doubleForKey("k"))) << c.name;
    } else {
      EXPECT_EQ(defaults.doubleForKey("k"), c.asDouble) << c.name;
    }
    EXPECT_EQ(defaults.boolForKey("k"), c.asBool) << c.name;
    // The NaN row is left out of the round-trip check; every other stored value must come back
    // unchanged from objectForKey.
    if (c.name != "NaN") {
      EXPECT_EQ(defaults.objectForKey("k"), c.stored) << c.name;
    }
  }
}

class PersistentUserDefaultsTest : public ::testing::Test {
 protected:
  riro::testing::TemporaryDirectory root_;
  // Two levels below the root and not created, so tests can see the store create it with its
  // parents, or not create it at all.
  std::filesystem::path directory_ = root_.path() / "config" / "defaults";
  // Held for the fixture's lifetime, so defaultsDirectory() returns directory_ in every test.
  ScopedEnvironmentVariable defaultsDir_{"HARBORLIFT_DEFAULTS_DIR", directory_.string()};
};

TEST_F(PersistentUserDefaultsTest, WritesAPrivateXmlPropertyListPerDomain) {
  PersistentUserDefaults defaults("com.quillbeam.Harborlift");
  EXPECT_EQ(defaults.file(), directory_ / "com.quillbeam.Harborlift.plist");
  EXPECT_FALSE(defaults.objectForKey("scheduler.mode")) << "no file yet";
  EXPECT_FALSE(std::filesystem::exists(directory_)) << "reading creates nothing";

  defaults.setObject("scheduler.mode", "Daily");
  defaults.setObject("scheduler.hour", 9);
  defaults.setObject("scheduler.lastRunTimestamp", Date::fromUnixSeconds(1777627800));
  EXPECT_EQ(defaults.stringForKey("scheduler.mode"), "Daily");

  const PropertyList onDisk = PropertyList::readFile(defaults.file());
  EXPECT_EQ(onDisk, PropertyList(PropertyList::Dictionary{
                        {"scheduler.hour", PropertyList(9)},
                        {"scheduler.lastRunTimestamp", PropertyList(Date::fromUnixSeconds(1777627800))},
                        {"scheduler.mode", PropertyList("Daily")}}));
  EXPECT_NE(readFile(defaults.file()).find("<?xml"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat(defaults.file().c_str(), &status), 0);
  // Only permission bits are compared: 0600 for the file and 0700 for the directory made by
  // makePrivateDirectory.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(directory_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  EXPECT_TRUE(defaults.removeObject("scheduler.hour"));
  EXPECT_FALSE(defaults.removeObject("scheduler.hour"));
  // After one removal, two of the three keys remain on disk.
  EXPECT_EQ(PropertyList::readFile(defaults.file()).getIf<PropertyList::Dictionary>()->size(), 2u);
}

TEST_F(PersistentUserDefaultsTest, ReadsSeeWritesMadeThroughAnotherStore) {
  PersistentUserDefaults reader("app");
  PersistentUserDefaults writer("app");
  // The reader's first read caches an empty snapshot; each later write changes the file's stamp,
  // so the reader reparses.
  EXPECT_EQ(reader.integerForKey("n"), 0);
  for (int i = 1; i <= 5; ++i) {
    writer.setObject("n", i);
    EXPECT_EQ(reader.integerForKey("n"), i);
  }
  writer.removeObject("n");
  EXPECT_FALSE(reader.objectForKey("n"));
  // With the file deleted, the next write starts from an empty dictionary, so only "other" remains
  // for the reader to pick up.
  std::filesystem::remove(writer.file());
  writer.setObject("other", true);
  EXPECT_EQ(reader.dictionaryRepresentation(),
            (PropertyList::Dictionary{{"other", PropertyList(true)}}));
}

TEST_F(PersistentUserDefaultsTest, FilesDatedPastTheNanosecondRangeAreStillRead) {
  // 2400-01-01: a count of nanoseconds since 1970 no longer fits 64 bits.
  const timespec far[2] = {{13'569'465'600, 1}, {13'569'465'600, 1}};
  PersistentUserDefaults reader("app");
  PersistentUserDefaults writer("app");
  for (int i = 1; i <= 2; ++i) {
    writer.setObject("n", i);
    ASSERT_EQ(::utimensat(AT_FDCWD, writer.file().c_str(), far, 0), 0);
    EXPECT_EQ(reader.integerForKey("n"), i);
  }
}

TEST_F(PersistentUserDefaultsTest, ConcurrentWritersKeepEachOthersKeys) {
  constexpr int kWriters = 6;
  constexpr int kKeysEach = 15;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // A store per thread, as separate processes would have: only the file lock orders them.
    writers.emplace_back([w] {
      PersistentUserDefaults defaults("shared");
      for (int k = 0; k < kKeysEach; ++k) defaults.setObject("w" + std::to_string(w) + "." + std::to_string(k), k);
    });
  }
  for (auto& writer : writers) writer.join();
  // 6 writers × 15 keys = 90 keys; any update lost between one writer's read and its replace would
  // leave fewer.
  EXPECT_EQ(PersistentUserDefaults("shared").dictionaryRepresentation().size(),
            static_cast<std::size_t>(kWriters * kKeysEach));
}

TEST_F(PersistentUserDefaultsTest, ADamagedFileReadsEmptyAndIsNeverOverwritten) {
  std::filesystem::create_directories(directory_);
  // Two kinds of unusable file: bytes that do not parse at all, and a property list whose root is
  // an array.
  const std::pair<std::string_view, std::string_view> damaged[] = {
      {"not a plist", "user's notes, not a property list"},
      {"array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
  };
  for (const auto& [name, contents] : damaged) {
    PersistentUserDefaults defaults("damaged");
    writeFile(defaults.file(), contents);
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty()) << name;
    try {
      defaults.setObject("k", 1);
      ADD_FAILURE() << name << ": expected PropertyListError";
    } catch (const PropertyListError& error) {
      // The error message must contain the file's path.
      EXPECT_NE(std::string(error.what()).find(defaults.file().string()), std::string::npos) << name;
    }
    EXPECT_THROW(defaults.removeObject("k"), PropertyListError) << name;
    // The file's bytes must be unchanged after both refused writes.
    EXPECT_EQ(readFile(defaults.file()), contents) << name;
  }
}

TEST_F(PersistentUserDefaultsTest, AnUnwritableValueLeavesTheFileAsItWas) {
  PersistentUserDefaults defaults("app");
  defaults.setObject("kept", "yes");
  const std::string before = readFile(defaults.file());
  // Both a value and a key that the writer rejects must throw while the earlier file stays intact.
  EXPECT_THROW(defaults.setObject("bad", std::string("\xFF\xFE")), PropertyListError);
  EXPECT_THROW(defaults.setObject(std::string("\x01"), 1), PropertyListError);
  EXPECT_EQ(readFile(defaults.file()), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory_), {}), 1) << "no temporary left";
}

TEST_F(PersistentUserDefaultsTest, DomainsMustBeFileNames) {
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3),
                                                         std::string(250, 'x')}) {
    EXPECT_THROW(PersistentUserDefaults{bad}, std::invalid_argument) << bad;
  }
  PersistentUserDefaults longest(std::string(249, 'x'));  // a file name of 255 bytes
  longest.setObject("k", 1);
  EXPECT_EQ(longest.integerForKey("k"), 1);
}

TEST_F(PersistentUserDefaultsTest, DirectoryFollowsTheEnvironment) {
  EXPECT_EQ(PersistentUserDefaults::defaultsDirectory(), directory_);
  // With the override cleared and HOME under the root, the XDG and home fallbacks become
  // reachable.
  ScopedEnvironmentVariable noOverride("HARBORLIFT_DEFAULTS_DIR", std::nullopt);
  ScopedEnvironmentVariable home("HOME", (root_.path() / "home").string());
  {
    ScopedEnvironmentVariable xdg("XDG_CONFIG_HOME", (root_.path() / "xdg").string());
    EXPECT_EQ(PersistentUserDefaults::defaultsDirectory(), root_.path() / "xdg/harborlift/defaults");
  }
  // An unset XDG_CONFIG_HOME and a relative one both fall back to HOME/.config.
  for (const auto& xdg : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    ScopedEnvironmentVariable variable("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(PersistentUserDefaults::defaultsDirectory(), root_.path() / "home/.config/harborlift/defaults");
  }
}

TEST_F(PersistentUserDefaultsTest, GlobalValueComesFromTheGlobalDomain) {
  // The fresh directory has no global-domain file yet, so the value is absent.
  EXPECT_FALSE(globalDefaultsValue("AppleInterfaceStyle"));
  PersistentUserDefaults(std::string(UserDefaults::globalDomain)).setObject("AppleInterfaceStyle", "Dark");
  // The global domain's name starts with a dot, so its file is hidden in the directory.
  EXPECT_TRUE(std::filesystem::exists(directory_ / ".GlobalPreferences.plist"));
  EXPECT_EQ(globalDefaultsValue("AppleInterfaceStyle"), PropertyList("Dark"));
}

}  // namespace
}  // namespace riro::platform
