// The failures a storage back end reports.
#pragma once

#include <exception>
#include <string>

namespace riro {

// One exception type for every back end. what() is the text shown to the user: the fixed
// description of the kind, or for `network` the wrapped error's own what() (taken when the
// error is made, so it survives the wrapped object). The wrapped error itself stays reachable
// through underlyingError(), to rethrow or inspect. Errors are not comparable with one another.
class StorageError : public std::exception {
 public:
  enum class Kind { network, notFound, forbidden, cancelled };

  // A transport failure. A wrapped error that is not a std::exception (or a null pointer) is
  // described as "Network error.".
  static StorageError network(std::exception_ptr underlying);
  static StorageError notFound() { return StorageError(Kind::notFound); }     // "Item not found."
  static StorageError forbidden() { return StorageError(Kind::forbidden); }   // "Access forbidden."
  static StorageError cancelled() { return StorageError(Kind::cancelled); }   // "Cancelled."

  Kind kind() const { return kind_; }

  // The wrapped transport error of `network`; null for the other kinds.
  std::exception_ptr underlyingError() const { return underlying_; }

  const char* what() const noexcept override { return description_.c_str(); }

 private:
  explicit StorageError(Kind kind);

  Kind kind_;
  std::exception_ptr underlying_;
  std::string description_;
};

}  // namespace riro
