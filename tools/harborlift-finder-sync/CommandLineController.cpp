/*
 * Implements the controller for the host's command line. The selection and the targeted location
 * are stored once by the constructor and returned as copies without locking. The served directory
 * set is assigned and read only while mutex_ is held, so a reader gets one whole assigned set even
 * while another thread replaces it.
 */
#include "tools/harborlift-finder-sync/CommandLineController.hpp"

namespace harborlift {

CommandLineController::CommandLineController(
    std::optional<std::vector<std::filesystem::path>> selected,
    std::optional<std::filesystem::path> targeted)
    : selected_(std::move(selected)), targeted_(std::move(targeted)) {}

std::set<std::filesystem::path> CommandLineController::directoryURLs() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so the caller gets a set that no concurrent
  // setDirectoryURLs can change halfway through.
  return directories_;
}

void CommandLineController::setDirectoryURLs(std::set<std::filesystem::path> urls) {
  std::lock_guard lock(mutex_);
  directories_ = std::move(urls);
}

std::optional<std::vector<std::filesystem::path>> CommandLineController::selectedItemURLs() const {
  return selected_;
}

std::optional<std::filesystem::path> CommandLineController::targetedURL() const { return targeted_; }

}  // namespace harborlift
