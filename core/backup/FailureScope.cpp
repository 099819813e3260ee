/*
 * Classifies a failure by rethrowing it and catching by type: only a StorageError of kind network
 * or cancelled reaches past one file, and any other exception, or a kind the switch does not name,
 * counts as that file's own.
 */
#include "core/backup/FailureScope.hpp"

namespace riro {

FailureScope failureScope(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const StorageError& e) {
    switch (e.kind()) {
      case StorageError::Kind::network: return FailureScope::destination;
      case StorageError::Kind::cancelled: return FailureScope::cancelled;
      case StorageError::Kind::notFound:
      case StorageError::Kind::forbidden: return FailureScope::file;
    }
  } catch (...) {
  }
  // The back end's per-file refusals and every failure of the source.
  return FailureScope::file;
}

bool isStorageError(const std::exception_ptr& error, StorageError::Kind kind) {
  try {
    std::rethrow_exception(error);
  } catch (const StorageError& e) {
    return e.kind() == kind;
  } catch (...) {
    return false;
  }
}

}  // namespace riro
