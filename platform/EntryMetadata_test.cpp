/*
 * Tests for reading and applying entry metadata, all run in a fresh temporary directory reached
 * through an open descriptor. They check metadata values against fstat, link targets as raw bytes,
 * and extended attributes and ACLs, skipping where the temporary file system refuses them. They
 * also check the order of applying: owner before mode, with failures reported while the rest is
 * still applied. Finally, the account-name cache is checked against the databases and under
 * concurrent use.
 */
#include "platform/EntryMetadata.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/FileDescriptor.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

// Nanoseconds per second, used to build the int64 nanosecond times that EntryMetadata holds.
constexpr std::int64_t kSecond = 1'000'000'000;

// dir_ is declared before dirFd_, so it is constructed first, and dirFd_'s initializer can open
// its path.
class EntryMetadataTest : public ::testing::Test {
 protected:
  int dirFd() const { return dirFd_.get(); }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // EXPECT rather than ASSERT, because ASSERT only works in functions returning void.
  FileDescriptor makeFile(const std::string& name, std::string_view content = "") const {
    riro::testing::writeFile(dir_.path() / name, content);
    FileDescriptor fd(::openat(dirFd(), name.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fd) << name;
    return fd;
  }

  // Splitting with / and % is only right for non-negative values. For example, 1'234'567'890 *
  // kSecond + 123'456'789 gives {1234567890, 123456789}. AT_SYMLINK_NOFOLLOW sets a link's own
  // times.
  void setTimes(const std::string& name, std::int64_t accessNs, std::int64_t modificationNs) const {
    const struct ::timespec times[2] = {{accessNs / kSecond, accessNs % kSecond},
                                        {modificationNs / kSecond, modificationNs % kSecond}};
    ASSERT_EQ(::utimensat(dirFd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << std::strerror(errno);
  }

  // Sets user.* attributes on `name`; false when the file system refuses them.
  bool setUserAttribute(const std::string& name, const std::string& attribute, std::string_view value) const {
    if (::lsetxattr(path(name).c_str(), attribute.c_str(), value.data(), value.size(), 0) == 0) return true;
    // Any failure other than "unsupported" fails the test, but still reports false.
    EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
    return false;
  }

  riro::testing::TemporaryDirectory dir_;
  FileDescriptor dirFd_{::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

TEST(EntryKindTest, NamesRoundTripAndNothingElseParses) {
  for (const EntryKind kind : {EntryKind::regular, EntryKind::directory, EntryKind::symbolicLink, EntryKind::fifo,
                               EntryKind::characterDevice, EntryKind::blockDevice, EntryKind::socket}) {
    EXPECT_EQ(entryKindFromString(toString(kind)), kind) << toString(kind);
  }
  EXPECT_EQ(toString(EntryKind::regular), "file");
  EXPECT_EQ(toString(EntryKind::directory), "dir");
  EXPECT_EQ(toString(EntryKind::symbolicLink), "symlink");
  EXPECT_EQ(toString(EntryKind::characterDevice), "chardev");
  EXPECT_EQ(toString(EntryKind::blockDevice), "blockdev");
  // Matching is exact and case-sensitive, so a trailing space or another spelling is not a kind.
  for (const char* text : {"", "File", "directory", "link", "file "}) EXPECT_FALSE(entryKindFromString(text)) << text;
}

TEST_F(EntryMetadataTest, AFileReadsBackItsModeTimesAndSize) {
  const FileDescriptor fd = makeFile("file", "12345");
  // 04640 includes the setuid bit, which must survive because permissions keep the mode's low 12
  // bits.
  ASSERT_EQ(::fchmod(fd.get(), 04640), 0);
  // The two times differ in both seconds and nanoseconds, so a swapped field or lost precision
  // shows.
  setTimes("file", 1'600'000'000 * kSecond + 987'654'321, 1'234'567'890 * kSecond + 123'456'789);

  const EntryMetadata metadata = entryMetadataAt(dirFd(), "file");
  struct ::stat info {};
  ASSERT_EQ(::fstat(fd.get(), &info), 0);
  EXPECT_EQ(metadata.kind, EntryKind::regular);
  EXPECT_EQ(metadata.permissions, 04640u);
  EXPECT_EQ(metadata.size, 5);
  EXPECT_EQ(metadata.accessTimeNs, 1'600'000'000 * kSecond + 987'654'321);
  EXPECT_EQ(metadata.modificationTimeNs, 1'234'567'890 * kSecond + 123'456'789);
  // The change time cannot be set, so it is compared with what fstat reports.
  EXPECT_EQ(metadata.changeTimeNs, info.st_ctim.tv_sec * kSecond + info.st_ctim.tv_nsec);
  EXPECT_EQ(metadata.uid, ::geteuid());
  EXPECT_EQ(metadata.gid, info.st_gid);
  EXPECT_EQ(metadata.device, info.st_dev);
  EXPECT_EQ(metadata.inode, info.st_ino);
  EXPECT_EQ(metadata.linkCount, 1u);
  EXPECT_EQ(metadata.specialDevice, 0u);
  // The descriptor and the name reach the same inode, and == compares every field.
  EXPECT_EQ(entryMetadataOf(fd.get()), metadata);
}

TEST_F(EntryMetadataTest, KindsOfOtherEntriesAndOnlyFilesHaveASize) {
  ASSERT_EQ(::mkdirat(dirFd(), "dir", 0700), 0);
  // The link's own size would be its target's length, 23 bytes, but size must still be 0 because
  // only regular files keep one.
  ASSERT_EQ(::symlinkat("a target of some length", dirFd(), "link"), 0);
  ASSERT_EQ(::mkfifoat(dirFd(), "fifo", 0600), 0);
  // mknodat with S_IFSOCK creates a socket entry without binding one.
  ASSERT_EQ(::mknodat(dirFd(), "socket", S_IFSOCK | 0600, 0), 0);
  const struct {
    const char* name;
    EntryKind kind;
  } cases[] = {{"dir", EntryKind::directory},
               {"link", EntryKind::symbolicLink},
               {"fifo", EntryKind::fifo},
               {"socket", EntryKind::socket}};
  for (const auto& c : cases) {
    const EntryMetadata metadata = entryMetadataAt(dirFd(), c.name);
    EXPECT_EQ(metadata.kind, c.kind) << c.name;
    EXPECT_EQ(metadata.size, 0) << c.name;
  }
  // Linux reports a symbolic link's mode as 0777.
  EXPECT_EQ(entryMetadataAt(dirFd(), "link").permissions, 0777u);

  // /dev/null is the character device used, and its device number must land in specialDevice.
  FileDescriptor dev(::open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const EntryMetadata null = entryMetadataAt(dev.get(), "null");
  EXPECT_EQ(null.kind, EntryKind::characterDevice);
  EXPECT_EQ(null.specialDevice, ::makedev(1, 3));
  EXPECT_EQ(null.size, 0);
}

TEST_F(EntryMetadataTest, FailuresNameTheEntry) {
  try {
    entryMetadataAt(dirFd(), "missing entry");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    // The errno of the failed fstatat is kept as the error code.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find("missing entry"), std::string::npos) << error.what();
  }
  makeFile("plain");
  // readlinkat fails on anything that is not a link.
  EXPECT_THROW(readLinkAt(dirFd(), "plain"), std::system_error) << "not a link";
  // A missing entry is not "unsupported", so listing its attributes throws.
  EXPECT_THROW(readExtendedAttributesAt(dirFd(), "missing entry"), std::system_error);
}

TEST_F(EntryMetadataTest, LinkTargetsAreReadAsExactBytes) {
  // 3000 bytes makes the 256-byte buffer double to 512, 1024, 2048 and then 4096, where the target
  // fits. 255 bytes fits the first buffer with one byte to spare. The non-UTF-8 bytes must come
  // back unchanged.
  const std::string targets[] = {"t", "../somewhere/else", "caf\xc3\xa9 \xff\xfe not UTF-8", std::string(3000, 'x'),
                                 std::string(255, 'y')};
  int i = 0;
  for (const std::string& target : targets) {
    const std::string name = "link" + std::to_string(i++);
    ASSERT_EQ(::symlinkat(target.c_str(), dirFd(), name.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(readLinkAt(dirFd(), name), target);
  }
}

TEST_F(EntryMetadataTest, UserAttributesAreReadSortedWithBinaryValues) {
  makeFile("file");
  // The length is given because the value starts with a NUL byte, which a plain literal would stop
  // at; the 15 bytes are the whole literal.
  const std::string binary("\0\x01\xff zero inside", 15);
  // The first attribute doubles as a probe: a file system without user attributes skips the test.
  if (!setUserAttribute("file", "user.zeta", "last")) GTEST_SKIP() << "the temporary file system holds no user attributes";
  ASSERT_TRUE(setUserAttribute("file", "user.alpha", binary));
  ASSERT_TRUE(setUserAttribute("file", "user.empty", ""));

  std::vector<ExtendedAttribute> user;
  // Only user.* names are compared, since the list holds every attribute the file carries.
  for (ExtendedAttribute& attribute : readExtendedAttributesAt(dirFd(), "file")) {
    if (attribute.name.starts_with("user.")) user.push_back(std::move(attribute));
  }
  // user.zeta was set first but comes last, because the result is sorted by name.
  EXPECT_EQ(user, (std::vector<ExtendedAttribute>{{"user.alpha", binary}, {"user.empty", ""}, {"user.zeta", "last"}}));

  // A link is not followed: its target's attributes are not its own.
  ASSERT_EQ(::symlinkat("file", dirFd(), "link"), 0);
  for (const ExtendedAttribute& attribute : readExtendedAttributesAt(dirFd(), "link")) {
    EXPECT_FALSE(attribute.name.starts_with("user.")) << attribute.name;
  }
}

TEST_F(EntryMetadataTest, AppliedMetadataReadsBack) {
  makeFile("file", "content");
  ASSERT_EQ(::mkdirat(dirFd(), "dir", 0700), 0);
  // Without user attributes, none are asked for, so an empty problem list is still expected.
  const bool userAttributes = setUserAttribute("file", "user.probe", "x");
  // The directory also carries setgid (02000), which must read back.
  const std::pair<std::string, std::uint32_t> entries[] = {{"file", 0750}, {"dir", 02750}};
  for (const auto& [name, permissions] : entries) {
    MetadataToApply wanted;
    wanted.permissions = permissions;
    wanted.modificationTimeNs = 1'500'000'000 * kSecond + 1;
    // timespecOf turns this into {-2, 499'999'999}, because -1 second with -500'000'001 remaining
    // is normalized to a non-negative tv_nsec. Reading it back gives -2 * kSecond + 499'999'999 =
    // -1'500'000'001.
    wanted.accessTimeNs = -1'500'000'001;  // before 1970: the nanoseconds part is still positive
    if (userAttributes) wanted.extendedAttributes = {{"user.kept", std::string("v\0w", 3)}};
    FileDescriptor fd(::openat(dirFd(), name.c_str(), O_RDONLY | O_CLOEXEC));
    // An empty list means every step succeeded.
    EXPECT_EQ(applyMetadata(fd.get(), wanted), std::vector<MetadataProblem>{}) << name;

    const EntryMetadata metadata = entryMetadataAt(dirFd(), name);
    EXPECT_EQ(metadata.permissions, permissions) << name;
    EXPECT_EQ(metadata.modificationTimeNs, wanted.modificationTimeNs) << name;
    EXPECT_EQ(metadata.accessTimeNs, wanted.accessTimeNs) << name;
    if (userAttributes) {
      const auto attributes = readExtendedAttributesAt(dirFd(), name);
      EXPECT_NE(std::find(attributes.begin(), attributes.end(), wanted.extendedAttributes[0]), attributes.end()) << name;
    }
  }
}

TEST_F(EntryMetadataTest, OwnerComesBeforeTheModeSoSetuidSurvives) {
  // A change of owner clears setuid, even to the same owner and even for root.
  const FileDescriptor fd = makeFile("program");
  MetadataToApply wanted;
  wanted.permissions = 04755;
  wanted.setOwner = true;
  // Root may give the file to other ids, while any other user can only give it to itself. Either
  // way, the owner change clears setuid before the mode sets it again.
  wanted.uid = ::geteuid() == 0 ? 4242 : ::geteuid();
  wanted.gid = ::geteuid() == 0 ? 4343 : ::getegid();
  EXPECT_EQ(applyMetadata(fd.get(), wanted), std::vector<MetadataProblem>{});
  const EntryMetadata metadata = entryMetadataOf(fd.get());
  EXPECT_EQ(metadata.permissions, 04755u);
  EXPECT_EQ(metadata.uid, wanted.uid);
  EXPECT_EQ(metadata.gid, wanted.gid);
}

TEST_F(EntryMetadataTest, EachFailureIsAProblemAndTheRestIsStillApplied) {
  const FileDescriptor fd = makeFile("file");
  MetadataToApply wanted;
  wanted.permissions = 0604;
  wanted.modificationTimeNs = 1'000'000'000 * kSecond;
  wanted.accessTimeNs = 1'000'000'000 * kSecond;
  // No file system knows this namespace.
  wanted.extendedAttributes = {{"nonsense.attribute", "x"}};
  // Root may chown to any id, so its owner step cannot be made to fail here.
  if (::geteuid() != 0) {
    wanted.setOwner = true;
    wanted.uid = ::geteuid() + 1;
    wanted.gid = ::getegid();
  }
  const std::vector<MetadataProblem> problems = applyMetadata(fd.get(), wanted);
  std::vector<std::string> what;
  for (const MetadataProblem& problem : problems) {
    what.push_back(problem.what);
    EXPECT_FALSE(problem.reason.empty());
  }
  if (::geteuid() != 0) {
    // Problems come in the order applyMetadata attempts the steps: owner, then attributes.
    EXPECT_EQ(what, (std::vector<std::string>{"owner", "attribute nonsense.attribute"}));
  } else {
    EXPECT_EQ(what, std::vector<std::string>{"attribute nonsense.attribute"});
  }
  const EntryMetadata metadata = entryMetadataOf(fd.get());
  // Mode and times were still applied after the failures above.
  EXPECT_EQ(metadata.permissions, 0604u);
  EXPECT_EQ(metadata.modificationTimeNs, wanted.modificationTimeNs);
}

TEST_F(EntryMetadataTest, ApplyingToALinkChangesTheLinkNotItsTarget) {
  makeFile("target");
  // Setting the target's mode and times first makes any change through the link visible.
  ASSERT_EQ(::fchmodat(dirFd(), "target", 0600, 0), 0);
  setTimes("target", 100 * kSecond, 100 * kSecond);
  ASSERT_EQ(::symlinkat("target", dirFd(), "link"), 0);
  MetadataToApply wanted;
  wanted.permissions = 0777;
  wanted.modificationTimeNs = 200 * kSecond + 5;
  wanted.accessTimeNs = 300 * kSecond + 7;
  // The owner is set to the process's own ids, which fchownat allows without privilege.
  wanted.setOwner = true;
  wanted.uid = ::geteuid();
  wanted.gid = ::getegid();
  // Mode is skipped for a link, so asking for 0777 brings no problem.
  EXPECT_EQ(applyMetadataAt(dirFd(), "link", wanted), std::vector<MetadataProblem>{});
  const EntryMetadata link = entryMetadataAt(dirFd(), "link");
  EXPECT_EQ(link.modificationTimeNs, wanted.modificationTimeNs);
  EXPECT_EQ(link.accessTimeNs, wanted.accessTimeNs);
  const EntryMetadata target = entryMetadataAt(dirFd(), "target");
  // The target kept its mode and times: nothing followed the link.
  EXPECT_EQ(target.permissions, 0600u);
  EXPECT_EQ(target.modificationTimeNs, 100 * kSecond);

  // Other entries by name get their mode too.
  ASSERT_EQ(::mkfifoat(dirFd(), "fifo", 0600), 0);
  wanted.permissions = 0640;
  // A FIFO is applied to by name, because opening it read-only would block without a writer.
  EXPECT_EQ(applyMetadataAt(dirFd(), "fifo", wanted), std::vector<MetadataProblem>{});
  EXPECT_EQ(entryMetadataAt(dirFd(), "fifo").permissions, 0640u);
  EXPECT_EQ(entryMetadataAt(dirFd(), "fifo").modificationTimeNs, wanted.modificationTimeNs);
}

// The extended attribute form of an access ACL (version 2, then tag, permissions, id per
// entry, in tag order), as the kernel stores it.
std::string accessAcl(std::uint32_t namedUser) {
  // put appends `value` low byte first, in `bytes` bytes.
  std::string blob;
  const auto put = [&blob](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) blob += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  const struct {
    std::uint16_t tag, permissions;
    std::uint32_t id;
  } entries[] = {{0x01, 7, 0xffffffff}, {0x02, 6, namedUser}, {0x04, 5, 0xffffffff}, {0x10, 7, 0xffffffff},
                 {0x20, 0, 0xffffffff}};
  // Each entry takes 8 bytes (2 tag, 2 permissions, 4 id), so five entries and the 4-byte version
  // give 44 bytes.
  for (const auto& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return blob;
}

TEST_F(EntryMetadataTest, AnAclIsCopiedAsAnAttribute) {
  const FileDescriptor original = makeFile("original");
  const std::string acl = accessAcl(4242);
  // The ACL is set as a raw attribute; a file system that refuses it skips the test.
  if (::fsetxattr(original.get(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the temporary file system holds no ACLs: " << std::strerror(errno);
  }
  const EntryMetadata source = entryMetadataOf(original.get());
  EXPECT_EQ(source.permissions & 070, 070u) << "the group bits show the ACL's mask";
  MetadataToApply wanted;
  wanted.permissions = source.permissions;
  // Every attribute of the original is copied, the ACL among them.
  wanted.extendedAttributes = readExtendedAttributesAt(dirFd(), "original");
  const ExtendedAttribute expected{"system.posix_acl_access", acl};
  ASSERT_NE(std::find(wanted.extendedAttributes.begin(), wanted.extendedAttributes.end(), expected),
            wanted.extendedAttributes.end());

  const FileDescriptor copy = makeFile("copy");
  EXPECT_EQ(applyMetadata(copy.get(), wanted), std::vector<MetadataProblem>{});
  // The copy must end with exactly the original's attribute list, in the same sorted order.
  EXPECT_EQ(readExtendedAttributesAt(dirFd(), "copy"), wanted.extendedAttributes);
  EXPECT_EQ(entryMetadataOf(copy.get()).permissions, source.permissions);
}

TEST(AccountNamesTest, NamesAndIdsOfThisProcessMatchTheDatabases) {
  AccountNames names;
  // getpwuid and getgrgid may reuse static storage, so their names are copied to strings right
  // away.
  const struct ::passwd* user = ::getpwuid(::getuid());
  const struct ::group* group = ::getgrgid(::getgid());
  if (user == nullptr || group == nullptr) GTEST_SKIP() << "this process's ids have no names";
  const std::string userName = user->pw_name;
  const std::string groupName = group->gr_name;
  // The second pass must give the same answers from the cache.
  for (int pass = 0; pass < 2; ++pass) {  // the second from the cache
    EXPECT_EQ(names.userName(::getuid()), userName);
    EXPECT_EQ(names.groupName(::getgid()), groupName);
    EXPECT_EQ(names.userID(userName), ::getuid());
    EXPECT_EQ(names.groupID(groupName), ::getgid());
  }
  // Assumes no account has this id; the answer is then an empty name.
  EXPECT_EQ(names.userName(3'999'999'999u), "");
  EXPECT_EQ(names.groupName(3'999'999'999u), "");
  // An empty name returns absent before any lookup.
  EXPECT_EQ(names.userID(""), std::nullopt);
  EXPECT_EQ(names.userID("no-such-user-harborlift"), std::nullopt);
  EXPECT_EQ(names.groupID("no-such-group-harborlift"), std::nullopt);
}

TEST(AccountNamesTest, ThreadsShareOneObject) {
  AccountNames names;
  const std::string expected = names.userName(::getuid());
  // jthread joins on destruction, so every thread ends before `names` and `expected`, which they
  // capture by reference, go away.
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&names, &expected, t] {
      // A per-thread object answers uncached, to compare with the shared cache. The ids i * 7 + t
      // (0 to 346) differ across threads, so they insert different keys at the same time.
      AccountNames fresh;
      for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(names.userName(::getuid()), expected);
        EXPECT_EQ(names.groupName(static_cast<std::uint32_t>(i * 7 + t)), fresh.groupName(static_cast<std::uint32_t>(i * 7 + t)));
        // The user may have no name, and an empty name is never looked up.
        if (!expected.empty()) {
          EXPECT_EQ(names.userID(expected), ::getuid());
        }
      }
    });
  }
}

}  // namespace
}  // namespace riro::platform
