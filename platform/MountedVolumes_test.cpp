/*
 * Tests the visible-volume filter and the mount monitor. Most cases write synthetic mountinfo
 * lines to a temporary file and compare the result with the expected mount points in table order:
 * a mix of machine mounts, stacked mounts on one point, and unreadable tables. Two cases use the
 * real machine. One reads this process's mount table. The other constructs monitors, and mounts
 * and unmounts a tmpfs when running as root.
 */
#include "platform/MountedVolumes.hpp"

#include <unistd.h>

#include <chrono>
#include <semaphore>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ScopedMount.hpp"
#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using namespace std::chrono_literals;
using riro::testing::ScopedMount;
using riro::testing::TemporaryDirectory;
using riro::testing::writeFile;

// Upper bound for each wait on a monitor report; a report that comes later than this counts as
// missing.
constexpr auto kChangeBound = 10s;

// One mount table entry and whether visibleVolumesInMountTable must list it.
struct Mount {
  std::string target;  // as the kernel writes it: blanks as \040
  std::string type;
  bool visible;
};

// One of each kind of mount a desktop, laptop or container host has, in a plausible order.
const std::vector<Mount> kMachine = {
    {"/", "ext4", true},
    {"/proc", "proc", false},
    {"/proc/sys/fs/binfmt_misc", "autofs", false},
    {"/sys", "sysfs", false},
    {"/sys/fs/cgroup", "cgroup2", false},
    {"/dev", "devtmpfs", false},
    {"/dev/shm", "tmpfs", false},
    {"/dev/pts", "devpts", false},
    {"/run", "tmpfs", false},
    {"/run/user/1000", "tmpfs", false},
    {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", false},
    {"/boot", "ext4", false},
    {"/boot/efi", "vfat", false},
    {"/home", "ext4", false},
    {"/tmp", "tmpfs", false},
    {"/var/lib/docker/overlay2/3f1c/merged", "overlay", false},
    {"/snap/core22/1122", "squashfs", false},
    {"/home/alice/.cache/doc", "fuse.portal", false},
    {"/media/alice/USB", "vfat", true},
    {"/media/alice/My\\040Disk", "exfat", true},
    {"/run/media/bob/Backup", "ext4", true},
    {"/mnt/nas", "nfs4", true},
    {"/home/alice/remote", "fuse.sshfs", true},
    {"/mnt/ramdisk", "tmpfs", false},
    {"/data", "xfs", true},
    {"/media", "tmpfs", false},
};

// Builds one line in mountinfo format whose id, device minor, peer group and source all come from
// `id`. For example, id 20 with {"/", "ext4"} gives "20 1 8:20 / / rw,relatime shared:20 - ext4
// src20 rw".
std::string mountInfoLine(int id, const Mount& mount) {
  return std::to_string(id) + " 1 8:" + std::to_string(id) + " / " + mount.target +
         " rw,relatime shared:" + std::to_string(id) + " - " + mount.type + " src" +
         std::to_string(id) + " rw\n";
}

// The expected list is the visible entries of kMachine in table order. Each target has its kernel
// escape turned back into a blank, so "My\040Disk" is expected as "My Disk".
TEST(MountedVolumes, KeepsDisksMediaAndSharesAndSkipsSystemMounts) {
  TemporaryDirectory dir;
  std::string table;
  std::vector<std::filesystem::path> expected;
  int id = 20;
  for (const Mount& mount : kMachine) {
    table += mountInfoLine(id++, mount);
    if (!mount.visible) continue;
    std::string path = mount.target;
    // Only the first "\040" is replaced; no target in kMachine has more than one.
    if (const auto blank = path.find("\\040"); blank != std::string::npos) path.replace(blank, 4, " ");
    expected.emplace_back(path);
  }
  writeFile(dir.path() / "mountinfo", table);

  const auto volumes = visibleVolumesInMountTable(dir.path() / "mountinfo");
  ASSERT_TRUE(volumes);
  EXPECT_EQ(*volumes, expected);
}

// Traces stacked mounts. USB appears twice, both visible, so it is listed once at its first place.
// /mnt/covered is ext4 and then tmpfs; the later tmpfs decides, so it is dropped. /mnt/uncovered
// is tmpfs and then ext4, so it is kept. The result is "/", USB, "/mnt/uncovered".
TEST(MountedVolumes, TheTopMountOfAStackDecidesAndIsListedOnce) {
  TemporaryDirectory dir;
  writeFile(dir.path() / "mountinfo",
            mountInfoLine(20, {"/", "ext4", true}) +
                mountInfoLine(21, {"/media/alice/USB", "vfat", true}) +
                mountInfoLine(22, {"/mnt/covered", "ext4", true}) +
                mountInfoLine(23, {"/media/alice/USB", "vfat", true}) +
                mountInfoLine(24, {"/mnt/covered", "tmpfs", false}) +
                mountInfoLine(25, {"/mnt/uncovered", "tmpfs", false}) +
                mountInfoLine(26, {"/mnt/uncovered", "ext4", true}));
  const auto volumes = visibleVolumesInMountTable(dir.path() / "mountinfo");
  ASSERT_TRUE(volumes);
  EXPECT_EQ(*volumes, (std::vector<std::filesystem::path>{"/", "/media/alice/USB", "/mnt/uncovered"}));
}

// A missing file, plain text, a valid line followed by an unparsable one, and an fstab-format line
// must each give no result, never a partial list.
TEST(MountedVolumes, UnreadableTableIsAbsent) {
  TemporaryDirectory dir;
  EXPECT_FALSE(visibleVolumesInMountTable(dir.path() / "missing"));
  for (const char* text : {"this is not a mount table\n",
                           "20 1 8:1 / / rw - ext4 /dev/sda1 rw\nnot a mount\n",
                           "/dev/sda1 / ext4 defaults 0 1\n"}) {
    writeFile(dir.path() / "table", text);
    EXPECT_FALSE(visibleVolumesInMountTable(dir.path() / "table")) << text;
  }
}

// Runs against this machine's own mount table. It expects "/" to come first, every listed volume
// to be a directory, and nothing at or under the kernel and per-user runtime trees.
TEST(MountedVolumes, ThisMachineHasRootAndNoSystemMounts) {
  const auto volumes = mountedVisibleVolumes();
  ASSERT_TRUE(volumes);
  ASSERT_FALSE(volumes->empty());
  EXPECT_EQ(volumes->front(), "/");
  for (const auto& volume : *volumes) {
    EXPECT_TRUE(std::filesystem::is_directory(volume)) << volume;
    for (const std::string system : {"/proc", "/sys", "/dev", "/run/user"}) {
      EXPECT_FALSE(volume == system || volume.native().starts_with(system + "/")) << volume;
    }
  }
}

// Each destructor must stop and join the watching thread; if the stop event were not seen, this
// loop would hang.
TEST(MountMonitor, StopsWhenDestroyed) {
  for (int i = 0; i < 3; ++i) {
    MountMonitor monitor([] {});
  }
}

// The semaphore counts reports from the monitor's thread. The test is skipped unless it runs as
// root and a tmpfs mount succeeds.
TEST(MountMonitor, ReportsAMountAndAnUnmount) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TemporaryDirectory dir;
  std::counting_semaphore<> changes(0);
  MountMonitor monitor([&] { changes.release(); });

  ScopedMount mount(dir.path());
  if (const auto result = mount.mount(); result.exitStatus != 0) {
    GTEST_SKIP() << "this machine does not allow a tmpfs mount: " << result.err;
  }
  ASSERT_TRUE(changes.try_acquire_for(kChangeBound)) << "mount not reported";
  // Drains any further reports of the mount, so the next wait can only be satisfied by the
  // unmount.
  while (changes.try_acquire()) {
  }
  ASSERT_EQ(mount.unmount().exitStatus, 0);
  EXPECT_TRUE(changes.try_acquire_for(kChangeBound)) << "unmount not reported";
}

}  // namespace
}  // namespace riro::platform
