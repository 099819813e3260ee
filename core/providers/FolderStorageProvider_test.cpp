/*
 * Tests that drive FolderStorageProvider on a throwaway directory, each one running its awaitables
 * to completion with runBlocking. The fixture makes a destination and a separate local folder,
 * prepares the destination, and only then builds the provider. The local folder holds the sources
 * to upload and the targets of downloads. The tests cover stable identifiers, revisions that
 * outlive replacement and retirement, identifiers that try to leave the destination, links inside
 * folders, folder copies, the kind of each failure, sparse files, the writers' lock and a
 * destination that was never prepared.
 */
#include "core/providers/FolderStorageProvider.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/providers/MockTokenProvider.hpp"
#include "core/providers/StorageError.hpp"
#include "platform/FileCopy.hpp"
#include "platform/RunBlocking.hpp"
#include "platform/Sha256.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

namespace fs = std::filesystem;
using riro::platform::runBlocking;
using riro::testing::readFile;
using riro::testing::writeFile;

class FolderStorageProviderTest : public ::testing::Test {
 protected:
  // Writes `content` under the local folder and returns its path; reusing a name overwrites the
  // earlier file, which the revision test relies on.
  fs::path localFile(const std::string& name, const std::string& content) {
    writeFile(local_ / name, content);
    return local_ / name;
  }

  // Passes an empty progress callback; `existing` goes in as existingFileID, so leaving it out
  // still replaces a file already holding the name.
  std::string upload(const fs::path& file, std::optional<std::string> parent,
                     std::optional<std::string> existing = std::nullopt) {
    return runBlocking(provider_.uploadFile(file, std::move(parent), tokens_, {}, std::move(existing)));
  }

  // Yields the kind of the StorageError the operation throws; any other exception passes through
  // to the test. Without any throw it records a failure and returns cancelled, which no test here
  // expects, so the caller's own check fails as well.
  template <typename T>
  StorageError::Kind failureOf(asio::awaitable<T> operation) {
    try {
      runBlocking(std::move(operation));
    } catch (const StorageError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no StorageError";
    return StorageError::Kind::cancelled;
  }

  riro::testing::TemporaryDirectory dir_;
  fs::path destination_ = dir_.path() / "destination";
  fs::path local_ = dir_.path() / "local";
  // Members are initialised in declaration order, so this runs before provider_ is built, whose
  // constructor needs an existing directory. The comma operator lets the void prepare() sit in the
  // chain, and && skips it if either directory already existed.
  bool made_ = fs::create_directories(destination_) && fs::create_directories(local_) &&
               (FolderStorageProvider::prepare(destination_), true);
  FolderStorageProvider provider_{destination_};
  MockTokenProvider tokens_;
};

// Names with a space, a newline and a non-ASCII letter pass into identifiers unchanged, joined by
// "/".
TEST_F(FolderStorageProviderTest, UploadsIntoFoldersUnderStableIdentifiers) {
  const std::string docs = runBlocking(provider_.createFolder("Docs é", std::nullopt, tokens_));
  const std::string sub = runBlocking(provider_.createFolder("sub", docs, tokens_));
  std::vector<double> fractions;
  const std::string id = runBlocking(provider_.uploadFile(localFile("a b\n.txt", "hello"), sub, tokens_,
                                                          [&](double f) { fractions.push_back(f); }));
  EXPECT_EQ(id, "Docs é/sub/a b\n.txt");
  EXPECT_EQ(readFile(destination_ / "Docs é/sub/a b\n.txt"), "hello");
  ASSERT_FALSE(fractions.empty());
  // The callback may fire any number of times, but the last fraction reported must be exactly 1.0.
  EXPECT_EQ(fractions.back(), 1.0);

  // A second provider object resolves the same identifiers, so they must be derived from paths
  // alone and never from state held by the first object.
  FolderStorageProvider again(destination_);  // another process, another day
  EXPECT_TRUE(runBlocking(again.validate(id, tokens_)));
  EXPECT_EQ(runBlocking(again.searchFolder("sub", docs, tokens_)), sub);
  EXPECT_EQ(runBlocking(again.searchFile("a b\n.txt", sub, tokens_)), id);
  EXPECT_EQ(runBlocking(again.searchFile("sub", docs, tokens_)), std::nullopt) << "a folder is no file";
  EXPECT_EQ(runBlocking(again.createFolder("sub", docs, tokens_)), sub) << "an existing folder is reused";
  EXPECT_EQ(runBlocking(again.listChildren(std::nullopt, tokens_)),
            (std::vector<ProviderItem>{{docs, "Docs é", true, std::nullopt}}))
      << "the hidden area is not listed";
  const FileMetadata metadata = runBlocking(again.getFileMetadata(id, tokens_));
  EXPECT_EQ(metadata.name, "a b\n.txt");
  EXPECT_EQ(metadata.size, 5);
  EXPECT_FALSE(metadata.isFolder);
  EXPECT_TRUE(runBlocking(again.isAppDataFolder(".harborlift", tokens_)));
  EXPECT_FALSE(runBlocking(again.isAppDataFolder(docs, tokens_)));
}

// Stores "one", then replaces it twice: once by identifier and once by name alone. That leaves two
// revisions, oldest first ("one", "two"), with "three!" as the current content.
TEST_F(FolderStorageProviderTest, ReplacingKeepsTheOldContentAsARevision) {
  const std::string id = upload(localFile("x", "one"), std::nullopt);
  EXPECT_EQ(upload(localFile("x", "two"), std::nullopt, id), id);
  EXPECT_EQ(upload(localFile("x", "three!"), std::nullopt), id) << "same name without the identifier";

  EXPECT_EQ(readFile(destination_ / "x"), "three!");
  const auto revisions = runBlocking(provider_.listRevisions(id, tokens_));
  ASSERT_EQ(revisions.size(), 2u);
  const auto contentOf = [&](const std::optional<std::string>& revision) {
    runBlocking(provider_.downloadFile(id, local_ / "out", revision, tokens_, {}));
    return readFile(local_ / "out");
  };
  EXPECT_EQ(contentOf(revisions[0].id), "one");
  EXPECT_EQ(contentOf(revisions[1].id), "two");
  EXPECT_EQ(contentOf(std::nullopt), "three!");
  EXPECT_EQ(revisions[0].size, 3);
  EXPECT_TRUE(revisions[0].modifiedTime.has_value());

  runBlocking(provider_.deleteRevision(id, revisions[0].id, tokens_));
  EXPECT_EQ(runBlocking(provider_.listRevisions(id, tokens_)).size(), 1u);
  EXPECT_EQ(failureOf(provider_.deleteRevision(id, revisions[0].id, tokens_)), StorageError::Kind::notFound);
  // A revision identifier that climbs out of the revision folder names nothing.
  EXPECT_EQ(failureOf(provider_.downloadFile(id, local_ / "out", "../x", tokens_, {})), StorageError::Kind::notFound);

  // The revision folder is the hex SHA-256 of the file identifier, filed under its first two
  // digits.
  const std::string key = platform::toHex(platform::sha256Of(id));
  ASSERT_TRUE(fs::exists(destination_ / ".harborlift/revisions" / key.substr(0, 2) / key));
  runBlocking(provider_.delete_(id, tokens_));
  EXPECT_FALSE(fs::exists(destination_ / ".harborlift/revisions" / key.substr(0, 2) / key)) << "revisions go with the file";
  // Once the file and its revisions are gone, listRevisions has nothing to list and reports
  // notFound.
  EXPECT_EQ(failureOf(provider_.listRevisions(id, tokens_)), StorageError::Kind::notFound);
}

TEST_F(FolderStorageProviderTest, IdentifiersThatLeaveTheDestinationNameNothing) {
  writeFile(dir_.path() / "outside", "secret");
  fs::create_directory_symlink(dir_.path(), destination_ / "link");
  // Each entry is empty, absolute, climbing, routed through a symbolic link, inside the hidden
  // area's partial folder, holding an empty component, or holding a NUL. The three-argument string
  // keeps the NUL, which a plain literal would cut at.
  for (const std::string& id : std::vector<std::string>{"", "/etc", "..", "../outside", "a/../../outside", "link/outside", "link",
                               ".harborlift/partial", "a//b", std::string("a\0b", 3)}) {
    EXPECT_FALSE(runBlocking(provider_.validate(id, tokens_))) << id;
    EXPECT_EQ(failureOf(provider_.getFileMetadata(id, tokens_)), StorageError::Kind::notFound) << id;
    EXPECT_EQ(failureOf(provider_.downloadFile(id, local_ / "out", std::nullopt, tokens_, {})),
              StorageError::Kind::notFound)
        << id;
  }
  // The link itself is refused as notFound, and the file it would reach stays intact.
  EXPECT_EQ(failureOf(provider_.delete_("link", tokens_)), StorageError::Kind::notFound);
  EXPECT_EQ(readFile(dir_.path() / "outside"), "secret");
  // ".." cannot be a file name at all (invalid_argument), while ".harborlift" is a valid name that
  // the hidden area reserves (forbidden).
  EXPECT_THROW(runBlocking(provider_.createFolder("..", std::nullopt, tokens_)), std::invalid_argument);
  EXPECT_EQ(failureOf(provider_.createFolder(".harborlift", std::nullopt, tokens_)), StorageError::Kind::forbidden);
}

TEST_F(FolderStorageProviderTest, DeletingAFolderNeverFollowsALinkOutOfIt) {
  fs::create_directories(dir_.path() / "outside");
  writeFile(dir_.path() / "outside/keep", "keep");
  const std::string folder = runBlocking(provider_.createFolder("F", std::nullopt, tokens_));
  upload(localFile("inner", "x"), folder);
  // The link is made by hand behind the provider's back; deleting F must remove the link and never
  // descend into it.
  fs::create_directory_symlink(dir_.path() / "outside", destination_ / "F/escape");
  runBlocking(provider_.delete_(folder, tokens_));
  EXPECT_FALSE(fs::exists(destination_ / "F"));
  EXPECT_EQ(readFile(dir_.path() / "outside/keep"), "keep");
  EXPECT_EQ(failureOf(provider_.delete_(folder, tokens_)), StorageError::Kind::notFound);
}

TEST_F(FolderStorageProviderTest, CopiesAFolderWholeUnderAFreeName) {
  const std::string a = runBlocking(provider_.createFolder("A", std::nullopt, tokens_));
  const std::string sub = runBlocking(provider_.createFolder("sub", a, tokens_));
  upload(localFile("f", "content"), sub);
  const std::string target = runBlocking(provider_.createFolder("T", std::nullopt, tokens_));
  // The first copy keeps the source's name; the second finds "A" taken and gets "A (2)".
  EXPECT_EQ(runBlocking(provider_.copyFolder(a, target, tokens_)), "T/A");
  EXPECT_EQ(runBlocking(provider_.copyFolder(a, target, tokens_)), "T/A (2)");
  EXPECT_EQ(readFile(destination_ / "T/A (2)/sub/f"), "content");
  // sub lies inside A, so this copy would land in its own subtree.
  EXPECT_EQ(failureOf(provider_.copyFolder(a, sub, tokens_)), StorageError::Kind::forbidden) << "into itself";
  EXPECT_EQ(failureOf(provider_.copyFolder("A/sub/f", target, tokens_)), StorageError::Kind::notFound);
  // After successful and refused copies alike, the partial area may still hold directories, but no
  // file may be left in it.
  for (const auto& entry : fs::recursive_directory_iterator(destination_ / ".harborlift/partial")) {
    EXPECT_TRUE(entry.is_directory()) << entry.path() << " left behind";
  }
}

TEST_F(FolderStorageProviderTest, LocalAndDestinationFailuresAreTold) {
  EXPECT_THROW(upload(local_ / "missing", std::nullopt), platform::SourceFileError) << "the local side";
  EXPECT_EQ(failureOf(provider_.uploadFile(localFile("x", "1"), "nowhere", tokens_, {})), StorageError::Kind::notFound);
  EXPECT_EQ(failureOf(provider_.uploadFile(localFile("x", "1"), std::nullopt, tokens_, {}, "gone")),
            StorageError::Kind::notFound);
  runBlocking(provider_.createFolder("x", std::nullopt, tokens_));
  EXPECT_EQ(failureOf(provider_.uploadFile(localFile("x", "1"), std::nullopt, tokens_, {})),
            StorageError::Kind::forbidden)
      << "a folder holds the name";
  // Both downloads target a local directory that does not exist. Only the second one, with a real
  // file as its source, fails with the local side's std::system_error.
  EXPECT_THROW(runBlocking(provider_.downloadFile("x", local_ / "no/such/dir/out", std::nullopt, tokens_, {})),
               StorageError)
      << "a folder is not downloadable";
  const std::string file = upload(localFile("y", "1"), std::nullopt);
  EXPECT_THROW(runBlocking(provider_.downloadFile(file, local_ / "no/such/dir/out", std::nullopt, tokens_, {})),
               std::system_error)
      << "the local side";
  // Root ignores directory modes, so this check runs only for other users. The mode is restored
  // afterwards so the temporary directory can still be removed.
  if (::geteuid() != 0) {
    fs::permissions(destination_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(failureOf(provider_.createFolder("z", std::nullopt, tokens_)), StorageError::Kind::forbidden);
    fs::permissions(destination_, fs::perms::owner_all);
  }
}

// What a snapshot relies on: a revision names the same bytes before and after its file is
// replaced or taken out of the tree, holes stay holes, and copies are private.
TEST_F(FolderStorageProviderTest, ARevisionKeepsNamingItsBytesWhateverHappensToItsFile) {
  // Every store writes the top-level name "f". read() collects the bytes in a sink sized 1 << 20
  // (1 MiB).
  const auto store = [&](std::string bytes, std::optional<std::string> existing) {
    return runBlocking(provider_.uploadContent(std::make_shared<MemoryContentSource>(std::move(bytes)), std::nullopt,
                                               "f", std::move(existing), tokens_, {}));
  };
  const auto read = [&](const std::string& id, const std::string& revision) {
    auto sink = std::make_shared<MemoryContentSink>(1 << 20);
    runBlocking(provider_.downloadContent(id, revision, sink, tokens_));
    return sink->takeBytes();
  };
  const StoredRevision first = store("one", std::nullopt);
  EXPECT_EQ(runBlocking(provider_.currentRevision(first.fileID, tokens_)), first.revisionID);
  const StoredRevision second = store("two", first.fileID);
  // Uploaded right after the second one, this revision still gets a time of its own, since
  // revision times are unique among a file's revisions.
  const StoredRevision third = store("three", first.fileID);  // at once: each gets a time of its own
  EXPECT_EQ(second.fileID, first.fileID);
  EXPECT_NE(second.revisionID, first.revisionID);
  EXPECT_NE(third.revisionID, second.revisionID);
  EXPECT_EQ(read(first.fileID, first.revisionID), "one");
  EXPECT_EQ(read(first.fileID, second.revisionID), "two");
  EXPECT_EQ(read(first.fileID, third.revisionID), "three");

  runBlocking(provider_.retire(first.fileID, tokens_));
  EXPECT_FALSE(runBlocking(provider_.validate(first.fileID, tokens_)));
  EXPECT_EQ(read(first.fileID, third.revisionID), "three") << "retired, not lost";
  // Three revisions: "one" and "two" were replaced, and "three" was retired.
  EXPECT_EQ(runBlocking(provider_.listRevisions(first.fileID, tokens_)).size(), 3u);

  const std::string folder = runBlocking(provider_.createFolder("F", std::nullopt, tokens_));
  const StoredRevision inner = runBlocking(provider_.uploadContent(std::make_shared<MemoryContentSource>("in"), folder,
                                                                   "g", std::nullopt, tokens_, {}));
  // 0700 for folders and 0600 for files, masked to the permission bits.
  EXPECT_EQ(fs::status(destination_ / "F").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(destination_ / "F/g").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  runBlocking(provider_.retire(folder, tokens_));
  EXPECT_FALSE(fs::exists(destination_ / "F"));
  EXPECT_EQ(read(inner.fileID, inner.revisionID), "in") << "a folder retired keeps every file in it";
  // No revision "1" exists for this file, so reading it is notFound.
  EXPECT_EQ(failureOf(provider_.downloadContent(inner.fileID, "1", std::make_shared<MemoryContentSink>(16), tokens_)),
            StorageError::Kind::notFound);
}

TEST_F(FolderStorageProviderTest, HolesStayHolesOnTheDestination) {
  const fs::path sparse = local_ / "sparse";
  {
    std::ofstream out(sparse, std::ios::binary);
    // Seeking 32 << 20 bytes (32 MiB) before writing "end" leaves a hole, for a size of 33554435
    // bytes.
    out.seekp(32 << 20);
    out << "end";
  }
  const std::string id = upload(sparse, std::nullopt);
  EXPECT_EQ(fs::file_size(destination_ / id), (32u << 20) + 3);
  struct ::stat info {};
  ASSERT_EQ(::stat((destination_ / id).c_str(), &info), 0);
  // st_blocks counts 512-byte units, so under 1 MiB allocated means the hole was not filled in.
  EXPECT_LT(info.st_blocks * 512, 1 << 20) << "not allocated in full";
}

TEST_F(FolderStorageProviderTest, OneWriterAtATimeHoldsTheLock) {
  // With wait false, a lock that is already held yields a null lease rather than blocking.
  auto held = runBlocking(provider_.lockForWriting(false));
  ASSERT_NE(held, nullptr);
  FolderStorageProvider other(destination_);  // another process, user or container
  EXPECT_EQ(runBlocking(other.lockForWriting(false)), nullptr);
  // Dropping the lease releases the lock, so the other object can now take it.
  held.reset();
  EXPECT_NE(runBlocking(other.lockForWriting(false)), nullptr);
}

TEST_F(FolderStorageProviderTest, NothingIsWrittenWhereTheDestinationWasNeverSetUp) {
  const fs::path mountPoint = dir_.path() / "unmounted";
  fs::create_directories(mountPoint);
  FolderStorageProvider provider(mountPoint);
  EXPECT_FALSE(provider.isPrepared());
  EXPECT_THROW(runBlocking(provider.uploadContent(std::make_shared<MemoryContentSource>("x"), std::nullopt, "x",
                                                  std::nullopt, tokens_, {})),
               StorageError);
  // The failing upload must not have made the hidden area or anything else under the unprepared
  // mount point.
  EXPECT_TRUE(fs::is_empty(mountPoint));
}

}  // namespace
}  // namespace riro
