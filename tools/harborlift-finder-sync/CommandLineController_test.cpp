/*
 * Checks that directoryURLs only ever returns one of two whole sets while a second thread keeps
 * swapping between them with setDirectoryURLs.
 */
#include "tools/harborlift-finder-sync/CommandLineController.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace harborlift {
namespace {

using Served = std::set<std::filesystem::path>;

// The platform replaces the served set from its monitor thread while the host prints it.
TEST(CommandLineControllerTest, ServedSetIsReadWholeWhileAnotherThreadReplacesIt) {
  CommandLineController controller(std::nullopt, std::nullopt);
  const Served one = {"/"};
  const Served two = {"/", "/media/usb", "/mnt/nas/share"};
  controller.setDirectoryURLs(one);
  std::atomic<bool> done = false;
  std::thread monitor([&] {
    // The loop alternates two and one until done is set, so reads in the main loop keep
    // overlapping replacements.
    for (int i = 0; !done; ++i) controller.setDirectoryURLs(i % 2 == 0 ? two : one);
  });
  for (int i = 0; i < 20000; ++i) {
    const Served read = controller.directoryURLs();
    // Any set other than the two assigned means a read saw a replacement part-way through.
    if (read != one && read != two) {
      ADD_FAILURE() << "read a set that was never assigned, of " << read.size() << " entries";
      break;
    }
  }
  // The thread captures controller and the sets by reference, so it is stopped and joined before
  // they go out of scope.
  done = true;
  monitor.join();
}

}  // namespace
}  // namespace harborlift
