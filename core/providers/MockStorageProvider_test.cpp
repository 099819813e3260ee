/*
 * Tests the in-memory provider through the StorageProvider interface, with a fixed clock so
 * modification times can be compared exactly. Identifiers are predictable because each new item
 * takes the next counter value. Tests build small trees and check listings, searches, metadata and
 * not-found errors. They also cover overwriting an identifier, deletion, folder copies and the
 * empty-file download.
 */
#include "core/providers/MockStorageProvider.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/providers/MockTokenProvider.hpp"
#include "core/providers/StorageError.hpp"
#include "platform/RunBlocking.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro {
namespace {

using platform::runBlocking;

// Every modification time the fixture's provider records equals this value.
const Date kNow = Date::fromUnixSeconds(1777627800);

std::vector<std::string> names(const std::vector<ProviderItem>& items) {
  std::vector<std::string> result;
  for (const ProviderItem& item : items) result.push_back(item.name);
  return result;
}

// Fails the test if nothing is thrown. Exceptions other than StorageError propagate and fail the
// test too.
void expectNotFound(asio::awaitable<void> operation) {
  try {
    runBlocking(std::move(operation));
    ADD_FAILURE() << "no failure";
  } catch (const StorageError& error) {
    EXPECT_EQ(error.kind(), StorageError::Kind::notFound);
  }
}

class MockStorageProviderTest : public ::testing::Test {
 protected:
  MockStorageProvider mock{[] { return kNow; }};
  StorageProvider& provider = mock;  // exercised through the interface, as callers use it
  MockTokenProvider token;

  std::vector<ProviderItem> list(std::optional<std::string> parent) {
    return runBlocking(provider.listChildren(std::move(parent), token));
  }
  // Passes an etag the provider ignores, and checks that progress is reported exactly once with
  // 1.0.
  std::string upload(const std::filesystem::path& local, std::optional<std::string> parent,
                     std::optional<std::string> existing = std::nullopt,
                     std::optional<std::string> remoteName = std::nullopt) {
    std::vector<double> reported;
    std::string id = runBlocking(provider.uploadFile(
        local, std::move(parent), token, [&](double fraction) { reported.push_back(fraction); }, std::move(existing),
        "etag-ignored", std::move(remoteName)));
    EXPECT_EQ(reported, std::vector<double>{1.0});
    return id;
  }
};

TEST_F(MockStorageProviderTest, BuildsATreeWithCountedIdentifiers) {
  EXPECT_TRUE(list(std::nullopt).empty());
  EXPECT_FALSE(runBlocking(provider.validate("mock-1", token)));

  // Identifiers count up from 1 in call order.
  EXPECT_EQ(runBlocking(provider.createFolder("A", std::nullopt, token)), "mock-1");
  EXPECT_EQ(runBlocking(provider.createFolder("B", "mock-1", token)), "mock-2");
  EXPECT_EQ(list(std::nullopt), (std::vector<ProviderItem>{{"mock-1", "A", true, std::nullopt}}));
  EXPECT_EQ(list("mock-1"), (std::vector<ProviderItem>{{"mock-2", "B", true, std::nullopt}}));

  // Without a remote name, the last component of the local path names the item.
  EXPECT_EQ(upload("/home/ana/report.pdf", "mock-1"), "mock-3");
  // B was created before report.pdf, so it is listed first.
  EXPECT_EQ(names(list("mock-1")), (std::vector<std::string>{"B", "report.pdf"}));
  EXPECT_EQ(runBlocking(provider.getFileMetadata("mock-3", token)),
            (FileMetadata{"mock-3", "report.pdf", std::nullopt, kNow, false, std::nullopt}));
  EXPECT_EQ(runBlocking(provider.getFileMetadata("mock-2", token)),
            (FileMetadata{"mock-2", "B", std::nullopt, kNow, true, std::nullopt}));

  EXPECT_EQ(runBlocking(provider.searchFolder("B", "mock-1", token)), "mock-2");
  // searchFile skips folders of the same name.
  EXPECT_EQ(runBlocking(provider.searchFile("B", "mock-1", token)), std::nullopt);
  EXPECT_EQ(runBlocking(provider.searchFile("report.pdf", "mock-1", token)), "mock-3");
  // B lives under mock-1, not at the top level.
  EXPECT_EQ(runBlocking(provider.searchFolder("B", std::nullopt, token)), std::nullopt);
  EXPECT_FALSE(runBlocking(provider.isAppDataFolder("mock-1", token)));
}

TEST_F(MockStorageProviderTest, UploadOverAnExistingIdentifierKeepsItsPlaceAndCounter) {
  runBlocking(provider.createFolder("A", std::nullopt, token));
  runBlocking(provider.createFolder("B", "mock-1", token));
  upload("report.pdf", "mock-1");
  // Reusing mock-3 keeps its parent mock-1 and ignores the "mock-2" given. Only the name changes,
  // to the remote name.
  EXPECT_EQ(upload("/elsewhere/other.pdf", "mock-2", "mock-3", "new.pdf"), "mock-3");
  EXPECT_EQ(names(list("mock-1")), (std::vector<std::string>{"B", "new.pdf"}));
  EXPECT_TRUE(list("mock-2").empty());
  // Reuse did not advance the counter, so the next new identifier is mock-4.
  EXPECT_EQ(runBlocking(provider.createFolder("C", std::nullopt, token)), "mock-4");

  // An identifier the provider never made exists afterwards but has no parent, so no listing
  // shows it, the top level included.
  EXPECT_EQ(upload("x.bin", std::nullopt, "x"), "x");
  // "x" is stored even though the provider never made it.
  EXPECT_TRUE(runBlocking(provider.validate("x", token)));
  EXPECT_EQ(names(list(std::nullopt)), (std::vector<std::string>{"A", "C"}));
  // Without a remote name, the local file's last component names it, even with a trailing "/".
  EXPECT_EQ(upload("/data/photos/", std::nullopt), "mock-5");
  // The trailing "/" is skipped, so the name is "photos".
  EXPECT_EQ(runBlocking(provider.getFileMetadata("mock-5", token)).name, "photos");
}

TEST_F(MockStorageProviderTest, DeletionLeavesChildrenAndNeverReusesIdentifiers) {
  runBlocking(provider.createFolder("A", std::nullopt, token));
  runBlocking(provider.createFolder("B", "mock-1", token));
  upload("f", "mock-1");
  // An identifier never made fails with notFound.
  expectNotFound(provider.delete_("mock-9", token));
  runBlocking(provider.delete_("mock-1", token));
  EXPECT_FALSE(runBlocking(provider.validate("mock-1", token)));
  // B and f still name the deleted mock-1 as their parent and are listed under it.
  EXPECT_EQ(names(list("mock-1")), (std::vector<std::string>{"B", "f"}));
  EXPECT_THROW(runBlocking(provider.getFileMetadata("mock-1", token)), StorageError);
  expectNotFound(provider.delete_("mock-1", token));
  runBlocking(provider.delete_("mock-3", token));
  // mock-3 was deleted, but the next identifier still continues the count.
  EXPECT_EQ(runBlocking(provider.createFolder("D", std::nullopt, token)), "mock-4");
}

TEST_F(MockStorageProviderTest, CopiesAFolderAloneWithRestampedMetadata) {
  // An empty callback; the provider checks for one before calling it.
  MockStorageProvider::UploadProgress none;
  runBlocking(provider.createFolder("A", std::nullopt, token));
  runBlocking(provider.createFolder("B", "mock-1", token));
  runBlocking(provider.uploadFile("inside.txt", "mock-2", token, none));  // mock-3, not copied
  // mock-3 is a file and mock-99 does not exist; both fail with notFound.
  for (const char* source : {"mock-3", "mock-99"}) {
    try {
      runBlocking(provider.copyFolder(source, std::nullopt, token));
      ADD_FAILURE() << source;
    } catch (const StorageError& error) {
      EXPECT_EQ(error.kind(), StorageError::Kind::notFound) << source;
    }
  }
  const std::string copy = runBlocking(provider.copyFolder("mock-2", std::nullopt, token));
  EXPECT_EQ(copy, "mock-4");
  EXPECT_EQ(list(std::nullopt), (std::vector<ProviderItem>{{"mock-1", "A", true, std::nullopt},
                                                            {"mock-4", "B", true, std::nullopt}}));
  // The file under the source folder is not copied.
  EXPECT_TRUE(list(copy).empty());
  // The copy's metadata carries the new identifier, the source's name and the clock's time.
  EXPECT_EQ(runBlocking(provider.getFileMetadata(copy, token)),
            (FileMetadata{"mock-4", "B", std::nullopt, kNow, true, std::nullopt}));
}

TEST_F(MockStorageProviderTest, DownloadWritesAnEmptyFileAtomically) {
  const testing::TemporaryDirectory directory;
  const auto target = directory.path() / "out.bin";
  // Old contents show that the download replaces the file rather than appending to it.
  testing::writeFile(target, "old contents");
  runBlocking(provider.createFolder("A", std::nullopt, token));
  std::vector<std::int64_t> reported;
  runBlocking(provider.downloadFile("mock-1", target, "rev-ignored", token,
                                    [&](std::int64_t bytes) { reported.push_back(bytes); }));
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
  EXPECT_EQ(reported, std::vector<std::int64_t>{0});

  // An unknown item touches nothing; a directory in the way is the platform's error and stays.
  testing::writeFile(target, "kept");
  // The unknown identifier is rejected before any write, so "kept" survives.
  expectNotFound(provider.downloadFile("mock-2", target, std::nullopt, token, {}));
  EXPECT_EQ(testing::readFile(target), "kept");
  const auto folder = directory.path() / "folder";
  std::filesystem::create_directory(folder);
  testing::writeFile(folder / "inside", "x");
  reported.clear();
  // A directory cannot be replaced by the atomic write; the platform's error comes through and
  // progress is never reported.
  EXPECT_THROW(runBlocking(provider.downloadFile("mock-1", folder, std::nullopt, token,
                                                 [&](std::int64_t bytes) { reported.push_back(bytes); })),
               std::system_error);
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(testing::readFile(folder / "inside"), "x");
  // Only out.bin and folder remain, so the failed write left no other file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 2);
}

}  // namespace
}  // namespace riro
