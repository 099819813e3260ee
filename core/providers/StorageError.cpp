#include "core/providers/StorageError.hpp"

namespace riro {
namespace {

const char* fixedDescription(StorageError::Kind kind) {
  switch (kind) {
    case StorageError::Kind::network: return "Network error.";
    case StorageError::Kind::notFound: return "Item not found.";
    case StorageError::Kind::forbidden: return "Access forbidden.";
    case StorageError::Kind::cancelled: return "Cancelled.";
  }
  return "";
}

}  // namespace

StorageError::StorageError(Kind kind) : kind_(kind), description_(fixedDescription(kind)) {}

StorageError StorageError::network(std::exception_ptr underlying) {
  StorageError error(Kind::network);
  error.underlying_ = underlying;
  if (underlying) {
    try {
      std::rethrow_exception(underlying);
    } catch (const std::exception& wrapped) {
      error.description_ = wrapped.what();
    } catch (...) {
      // Not a std::exception: it has no text of its own, so the kind's fixed one stands.
    }
  }
  return error;
}

}  // namespace riro
