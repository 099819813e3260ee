/*
 * Tests the searchFile that StorageProvider supplies to back ends that do not override it.
 * ListingOnlyProvider answers listChildren from fields a test sets and records the parent it was
 * asked for; each of its other operations throws a logic_error, so a test passes only if
 * searchFile reaches nothing but the listing.
 */
#include "core/providers/StorageProvider.hpp"

#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "core/providers/MockTokenProvider.hpp"
#include "core/providers/StorageError.hpp"
#include "platform/RunBlocking.hpp"

namespace riro {
namespace {

using platform::runBlocking;

// A back end that supplies only a listing, so searchFile is the interface's own.
class ListingOnlyProvider final : public StorageProvider {
 public:
  std::vector<ProviderItem> listing;
  std::exception_ptr listingFailure;
  // Starts as a text no call passes, so a test can tell a listing of the top level (nullopt) from
  // no listing at all.
  std::optional<std::string> listedParent = "never listed";

  asio::awaitable<std::vector<ProviderItem>> listChildren(std::optional<std::string> parentID,
                                                          TokenProvider&) override {
    listedParent = parentID;
    // Thrown inside the coroutine, so the failure reaches the caller when the listing is awaited.
    if (listingFailure) std::rethrow_exception(listingFailure);
    co_return listing;
  }

  asio::awaitable<std::string> uploadFile(std::filesystem::path, std::optional<std::string>, TokenProvider&,
                                          UploadProgress, std::optional<std::string>, std::optional<std::string>,
                                          std::optional<std::string>) override {
    // These members contain no co_await or co_return, so they are plain functions and throw as
    // soon as they are called.
    throw unused();
  }
  asio::awaitable<std::string> createFolder(std::string, std::optional<std::string>, TokenProvider&) override {
    throw unused();
  }
  asio::awaitable<bool> validate(std::string, TokenProvider&) override { throw unused(); }
  asio::awaitable<void> delete_(std::string, TokenProvider&) override { throw unused(); }
  asio::awaitable<void> downloadFile(std::string, std::filesystem::path, std::optional<std::string>, TokenProvider&,
                                     DownloadProgress) override {
    throw unused();
  }
  asio::awaitable<std::optional<std::string>> searchFolder(std::string, std::optional<std::string>,
                                                           TokenProvider&) override {
    throw unused();
  }
  asio::awaitable<FileMetadata> getFileMetadata(std::string, TokenProvider&) override { throw unused(); }
  asio::awaitable<std::string> copyFolder(std::string, std::optional<std::string>, TokenProvider&) override {
    throw unused();
  }
  asio::awaitable<bool> isAppDataFolder(std::string, TokenProvider&) override { throw unused(); }

 private:
  static std::logic_error unused() { return std::logic_error("not part of this test"); }
};

TEST(StorageProviderTest, DefaultSearchFileLooksThroughTheListingOfTheParent) {
  ListingOnlyProvider provider;
  MockTokenProvider token;
  // Three entries share the name: one with true in its third field, which searchFile passes over,
  // then two with false; the earlier of those, "f1", is the answer.
  provider.listing = {{"d", "a.txt", true, std::nullopt}, {"f1", "a.txt", false, 1}, {"f2", "a.txt", false, 2}};
  EXPECT_EQ(runBlocking(provider.searchFile("a.txt", "parent-7", token)), "f1");
  EXPECT_EQ(provider.listedParent, "parent-7");
  // A name with no match gives nullopt, and a nullopt parent reaches the listing unchanged.
  EXPECT_EQ(runBlocking(provider.searchFile("b.txt", std::nullopt, token)), std::nullopt);
  EXPECT_EQ(provider.listedParent, std::nullopt);
}

TEST(StorageProviderTest, DefaultSearchFilePassesAListingFailureOnUnchanged) {
  ListingOnlyProvider provider;
  MockTokenProvider token;
  provider.listingFailure = std::make_exception_ptr(StorageError::forbidden());
  try {
    runBlocking(provider.searchFile("a.txt", std::nullopt, token));
    ADD_FAILURE() << "no failure";
  } catch (const StorageError& error) {
    EXPECT_EQ(error.kind(), StorageError::Kind::forbidden);
  }
  // A failure that is not a StorageError must also pass through unwrapped.
  provider.listingFailure = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::timed_out)));
  EXPECT_THROW(runBlocking(provider.searchFile("a.txt", std::nullopt, token)), std::system_error);
}

}  // namespace
}  // namespace riro
