/*
 * Tests the user-facing text and the kind of each StorageError, and that network() keeps both the
 * wrapped error and its text.
 */
#include "core/providers/StorageError.hpp"

#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace riro {
namespace {

TEST(StorageErrorTest, FixedKindsDescribeThemselves) {
  EXPECT_STREQ(StorageError::notFound().what(), "Item not found.");
  EXPECT_STREQ(StorageError::forbidden().what(), "Access forbidden.");
  EXPECT_STREQ(StorageError::cancelled().what(), "Cancelled.");
  EXPECT_EQ(StorageError::forbidden().kind(), StorageError::Kind::forbidden);
  EXPECT_EQ(StorageError::notFound().underlyingError(), nullptr);
}

TEST(StorageErrorTest, NetworkKeepsTheWrappedErrorAndItsText) {
  std::exception_ptr wrapped;
  {
    const std::system_error transport(std::make_error_code(std::errc::connection_refused), "connect 127.0.0.1:9");
    wrapped = std::make_exception_ptr(transport);
  }
  const StorageError error = StorageError::network(wrapped);
  EXPECT_EQ(error.kind(), StorageError::Kind::network);
  // This is a prefix check, because system_error's what() may add the code's message after the
  // given text.
  EXPECT_EQ(std::string(error.what()).rfind("connect 127.0.0.1:9", 0), 0u) << error.what();
  try {
    // Rethrowing must give back the same system_error type with its code; any other type escapes
    // and fails the test.
    std::rethrow_exception(error.underlyingError());
  } catch (const std::system_error& transport) {
    EXPECT_EQ(transport.code(), std::errc::connection_refused);
  }
  // Something that is not a std::exception has no text; the kind's own stands in.
  EXPECT_STREQ(StorageError::network(std::make_exception_ptr(42)).what(), "Network error.");
  EXPECT_STREQ(StorageError::network(nullptr).what(), "Network error.");
}

}  // namespace
}  // namespace riro
