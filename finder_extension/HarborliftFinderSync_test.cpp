/*
 * Checks HarborliftFinderSync against a fake controller and a fake platform that answer from
 * public fields and record every call. The tests run inside an isolated environment whose App
 * Group containers root holds the inbox they drain. The fixture marks which sample paths are
 * directories, files or unreadable. Each test then sets the selection, target, volumes, identifier
 * or preferences before constructing the extension or calling it. One test mounts a tmpfs through
 * the real Linux platform, and the last checks uniqueByStandardizedPath on its own.
 */
#include "finder_extension/HarborliftFinderSync.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "core/handoff/FinderBackupInbox.hpp"
#include "finder_extension/LinuxFinderSyncPlatform.hpp"
#include "testing/ScopedMount.hpp"
#include "testing/TestEnvironment.hpp"

namespace harborlift {
namespace {

namespace Inbox = riro::FinderBackupInbox;
using riro::platform::Image;
using riro::platform::Pixel;
using riro::platform::PropertyList;
using Paths = std::vector<std::filesystem::path>;

// Stores the served set and counts its assignments; selection and target are returned as a test
// set them, absent by default.
class FakeController : public FinderSyncController {
 public:
  std::set<std::filesystem::path> directoryURLs() const override { return directories; }
  void setDirectoryURLs(std::set<std::filesystem::path> urls) override {
    directories = std::move(urls);
    ++directoryAssignments;
  }
  std::optional<Paths> selectedItemURLs() const override { return selected; }
  std::optional<std::filesystem::path> targetedURL() const override { return targeted; }

  std::set<std::filesystem::path> directories;
  int directoryAssignments = 0;
  std::optional<Paths> selected;
  std::optional<std::filesystem::path> targeted;
};

// Each method answers from a field below and records what the extension asked for, so tests can
// check the calls without a real system.
class FakePlatform : public FinderSyncPlatform {
 public:
  // Ends the platform's one observation slot when destroyed.
  class Observation : public VolumeChangeObservation {
   public:
    explicit Observation(FakePlatform& platform) : platform_(platform) {}
    // Clears the stored callback, so a test can see that destroying the extension ended the
    // observation.
    ~Observation() override { platform_.volumeObserver = nullptr; }

   private:
    FakePlatform& platform_;
  };

  std::optional<Paths> mountedVolumeURLs() override { return volumes; }
  std::unique_ptr<VolumeChangeObservation> observeVolumeChanges(std::function<void()> onChange) override {
    // Throws with the configured errno and the text "cannot watch mounts", which the extension's
    // log line must carry through what().
    if (observeError) throw std::system_error(*observeError, std::generic_category(), "cannot watch mounts");
    // Only one callback is kept; a later extension on the same fake replaces it.
    volumeObserver = std::move(onChange);
    return std::make_unique<Observation>(*this);
  }
  std::optional<bool> isDirectory(const std::filesystem::path& url) override {
    const auto found = directoryFlags.find(url);
    // Unknown paths give absent, and a stored absent models an unreadable item.
    return found == directoryFlags.end() ? std::nullopt : found->second;
  }
  std::optional<std::string> bundleIdentifier() override { return identifier; }
  std::filesystem::path bundleURL() override { return bundle; }
  std::optional<Image> imageNamed(std::string_view name) override {
    // Only the exact resource name yields the icon, and only when a test has set one.
    return name == HarborliftFinderSync::kIconResourceName ? icon : std::nullopt;
  }
  std::optional<std::filesystem::path> applicationURLForBundleIdentifier(std::string_view id) override {
    // Every lookup is recorded, so tests can tell whether the fallback lookup happened.
    lookedUp.emplace_back(id);
    return registeredApp;
  }
  void openApplication(const std::filesystem::path& application, bool activates,
                       riro::platform::OpenCompletion completion) override {
    opened.push_back(application);
    openedActivating.push_back(activates);
    // Calls the completion at once on the calling thread, so an open failure is logged before
    // backupWithHarborlift returns.
    completion(openError);
  }
  std::optional<PropertyList> globalPreference(std::string_view key) override {
    const auto found = preferences.find(std::string(key));
    return found == preferences.end() ? std::nullopt : std::optional(found->second);
  }
  void postDarwinNotification(const std::string& name) override { posted.push_back(name); }
  void log(std::string_view line) override { logged.emplace_back(line); }

  std::optional<Paths> volumes;
  std::optional<int> observeError;  // errno the volume watch fails with
  std::function<void()> volumeObserver;
  std::map<std::filesystem::path, std::optional<bool>> directoryFlags;
  // Default identifier and bundle location. Three levels above the bundle is an .app, so
  // containingAppURL needs no lookup.
  std::optional<std::string> identifier = "com.quillbeam.Harborlift.FinderSync";
  std::filesystem::path bundle = "/Applications/Harborlift.app/Contents/PlugIns/HarborliftFinderSync.appex";
  std::optional<Image> icon;
  std::optional<std::filesystem::path> registeredApp;
  std::vector<std::string> lookedUp;
  std::optional<std::string> openError;
  std::map<std::string, PropertyList> preferences;
  Paths opened;
  std::vector<bool> openedActivating;
  std::vector<std::string> posted;
  std::vector<std::string> logged;
};

// A 16x16 resource: a half-transparent red disc-ish block in the middle, clear elsewhere.
Image iconResource() {
  // Pixels 4 to 11 in each direction are red at half opacity and the rest stays clear, so (8,8) is
  // covered and (0,0) transparent.
  Image image(16, 16);
  image.fill({1, 0, 0, 0.5}, 4, 4, 8, 8, riro::platform::CompositingOperation::sourceOver);
  return image;
}

class HarborliftFinderSyncTest : public riro::testing::IsolatedEnvironmentTest {
 protected:
  HarborliftFinderSyncTest() {
    // Two folders, one file, one unreadable entry, and the first folder spelled again with a
    // trailing "." to exercise deduplication.
    platform_.directoryFlags = {{"/Users/ana/Docs", true},      {"/Users/ana/Photos", true},
                                {"/Users/ana/notes.txt", false}, {"/Users/ana/locked", std::nullopt},
                                {"/Users/ana/Docs/.", true}};
  }

  std::vector<std::string> drained() {
    // The paths handed over so far, read from the inbox folder in the group container under the
    // fixture's root. Successive calls in one test see only later hand-offs, which
    // ActionFallsBackThroughItsSourcesInOrder relies on.
    return Inbox::drainPaths(containersRoot() / "group.com.quillbeam.Harborlift");
  }

  FakeController controller_;
  FakePlatform platform_;
};

TEST_F(HarborliftFinderSyncTest, ServesTheVolumesOrTheRootAlone) {
  // No answer and an empty list both give "/" alone; a non-empty list is served as given.
  const std::pair<std::optional<Paths>, std::set<std::filesystem::path>> cases[] = {
      {std::nullopt, {"/"}},
      {Paths{}, {"/"}},
      {Paths{"/", "/media/usb"}, {"/", "/media/usb"}},
  };
  for (const auto& [volumes, expected] : cases) {
    platform_.volumes = volumes;
    // Construction alone refreshes the served set; each instance is destroyed at the end of its
    // iteration.
    HarborliftFinderSync sync(controller_, platform_);
    EXPECT_EQ(controller_.directories, expected);
  }
  {
    HarborliftFinderSync sync(controller_, platform_);
    platform_.volumes = Paths{"/", "/media/backup"};
    ASSERT_TRUE(platform_.volumeObserver);
    // Stands in for the platform calling back after a mount.
    platform_.volumeObserver();
    EXPECT_EQ(controller_.directories, (std::set<std::filesystem::path>{"/", "/media/backup"}));
  }
  // The block's end destroyed the extension and with it the observation, which cleared the slot.
  EXPECT_FALSE(platform_.volumeObserver) << "a destroyed extension must stop observing";
}

TEST_F(HarborliftFinderSyncTest, VolumeWatchThatCannotStartIsLoggedAndTheHandOffGoesOn) {
  platform_.volumes = Paths{"/", "/media/usb"};
  // EMFILE is any errno the watch might fail with; the constructor must still serve the volumes it
  // found.
  platform_.observeError = EMFILE;
  controller_.targeted = "/Users/ana/Docs";
  HarborliftFinderSync sync(controller_, platform_);
  EXPECT_EQ(controller_.directories, (std::set<std::filesystem::path>{"/", "/media/usb"}));
  ASSERT_EQ(platform_.logged.size(), 1u);
  EXPECT_TRUE(platform_.logged[0].starts_with("[HarborliftFinderSync] Volume changes cannot be followed: "))
      << platform_.logged[0];
  EXPECT_NE(platform_.logged[0].find("cannot watch mounts"), std::string::npos) << platform_.logged[0];
  // The action does not depend on the watch: the targeted folder is still handed over.
  EXPECT_TRUE(sync.backupWithHarborlift(nullptr));
  EXPECT_EQ(drained(), std::vector<std::string>{"/Users/ana/Docs"});
}

TEST_F(HarborliftFinderSyncTest, MenuOffersTheFoldersOfEachKind) {
  // Among these only Photos and Docs are directories. The file and the unreadable entry are
  // filtered out, and the order is kept.
  controller_.selected = Paths{"/Users/ana/notes.txt", "/Users/ana/Photos", "/Users/ana/locked",
                               "/Users/ana/Docs"};
  controller_.targeted = "/Users/ana/Docs";
  HarborliftFinderSync sync(controller_, platform_);
  // Kinds 0 to 3 are the four named ones. 42 and -1 are values a host may pass outside them, and
  // like the toolbar they give no menu.
  const std::pair<int, std::optional<Paths>> cases[] = {
      {0, Paths{"/Users/ana/Photos", "/Users/ana/Docs"}},
      {1, Paths{"/Users/ana/Docs"}},
      {2, Paths{"/Users/ana/Docs"}},
      {3, std::nullopt},
      {42, std::nullopt},
      {-1, std::nullopt},
  };
  for (const auto& [kind, folders] : cases) {
    const auto menu = sync.menuForMenuKind(static_cast<FinderMenuKind>(kind));
    if (!folders) {
      EXPECT_FALSE(menu.has_value()) << "kind " << kind;
      continue;
    }
    ASSERT_TRUE(menu.has_value()) << "kind " << kind;
    EXPECT_EQ(menu->title, "");
    ASSERT_EQ(menu->items.size(), 1u);
    const MenuItem& item = menu->items[0];
    EXPECT_EQ(item.title, "Send to Harborlift");
    EXPECT_EQ(item.action, "backupWithHarborlift:");
    EXPECT_EQ(item.keyEquivalent, "");
    EXPECT_EQ(item.target, &sync);
    EXPECT_EQ(item.representedObject, folders) << "kind " << kind;
    EXPECT_FALSE(item.image.has_value()) << "no icon resource, no image";
  }

  // With only a file selected and targeted, neither kind finds a folder.
  controller_.selected = Paths{"/Users/ana/notes.txt"};
  controller_.targeted = "/Users/ana/notes.txt";
  EXPECT_FALSE(sync.menuForMenuKind(FinderMenuKind::contextualMenuForItems));
  EXPECT_FALSE(sync.menuForMenuKind(FinderMenuKind::contextualMenuForContainer));
  // No selection and no target reported give no menu either.
  controller_.selected.reset();
  controller_.targeted.reset();
  EXPECT_FALSE(sync.menuForMenuKind(FinderMenuKind::contextualMenuForItems));
  EXPECT_FALSE(sync.menuForMenuKind(FinderMenuKind::contextualMenuForSidebar));
}

TEST_F(HarborliftFinderSyncTest, TitleFollowsTheBuildVariant) {
  controller_.targeted = "/Users/ana/Docs";
  // The title follows the identifier the extension reports; this identifier and an absent one give
  // different titles.
  platform_.identifier = "com.quillbeam.Harborlift.mas.debug.FinderSync";
  HarborliftFinderSync sync(controller_, platform_);
  EXPECT_EQ(sync.menuForMenuKind(FinderMenuKind::contextualMenuForContainer)->items[0].title,
            "Send to Harborlift MAS");
  platform_.identifier.reset();  // no identifier: the empty text stands in
  EXPECT_EQ(sync.menuForMenuKind(FinderMenuKind::contextualMenuForContainer)->items[0].title,
            "Send to Harborlift");
}

TEST_F(HarborliftFinderSyncTest, ChoosingTheItemHandsOverWakesAndOpensOnce) {
  // The third entry is the first folder with a trailing "." and is marked a directory. It passes
  // the filter, and only deduplication removes it.
  controller_.selected = Paths{"/Users/ana/Docs", "/Users/ana/Photos", "/Users/ana/Docs/."};
  HarborliftFinderSync sync(controller_, platform_);
  const auto menu = sync.menuForMenuKind(FinderMenuKind::contextualMenuForItems);
  ASSERT_TRUE(menu.has_value());

  EXPECT_TRUE(sync.backupWithHarborlift(&menu->items[0]));
  auto paths = drained();
  // Sorted so that the check does not depend on the order in which the inbox returns paths.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/Users/ana/Docs", "/Users/ana/Photos"}))
      << "the same folder under two forms is handed over once";
  EXPECT_EQ(platform_.posted, std::vector<std::string>{"com.quillbeam.Harborlift.finderBackupDarwin"});
  // Computed three levels above the default bundle location. The empty log shows the fake
  // completion reported no error.
  EXPECT_EQ(platform_.opened, Paths{"/Applications/Harborlift.app"});
  EXPECT_EQ(platform_.openedActivating, std::vector<bool>{true});
  EXPECT_TRUE(platform_.logged.empty());
}

TEST_F(HarborliftFinderSyncTest, ActionFallsBackThroughItsSourcesInOrder) {
  HarborliftFinderSync sync(controller_, platform_);
  // Without folders of its own, the item leaves the choice to pending, selection and target, in
  // that order.
  MenuItem foreign;  // an item that carries no folders

  // Nothing is pending and nothing is selected yet, so only the target remains.
  controller_.targeted = "/Users/ana/Photos";
  EXPECT_TRUE(sync.backupWithHarborlift(&foreign));
  EXPECT_EQ(drained(), std::vector<std::string>{"/Users/ana/Photos"}) << "targeted URL last";

  // The selection now wins over the target, and the text file in it is dropped.
  controller_.selected = Paths{"/Users/ana/Docs", "/Users/ana/notes.txt"};
  EXPECT_TRUE(sync.backupWithHarborlift(nullptr));
  EXPECT_EQ(drained(), std::vector<std::string>{"/Users/ana/Docs"}) << "selection before target";

  controller_.targeted = "/Users/ana/Docs";
  // Building a container menu remembers Docs as pending.
  ASSERT_TRUE(sync.menuForMenuKind(FinderMenuKind::contextualMenuForContainer));
  controller_.selected = Paths{"/Users/ana/Photos"};
  // A menu without folders leaves the remembered ones in place.
  EXPECT_FALSE(sync.menuForMenuKind(FinderMenuKind::toolbarItemMenu));
  // The pending Docs wins over the newly selected Photos.
  EXPECT_TRUE(sync.backupWithHarborlift(nullptr));
  EXPECT_EQ(drained(), std::vector<std::string>{"/Users/ana/Docs"}) << "pending before selection";

  MenuItem carrying;
  // This path has no entry in the fake's directory flags: carried folders are used without a
  // directory check.
  carrying.representedObject = Paths{"/Volumes/Disk/Carried"};
  EXPECT_TRUE(sync.backupWithHarborlift(&carrying));
  EXPECT_EQ(drained(), std::vector<std::string>{"/Volumes/Disk/Carried"}) << "the item's own folders first";
}

TEST_F(HarborliftFinderSyncTest, NoFolderFromAnySourceIsLoggedAndNothingElse) {
  HarborliftFinderSync sync(controller_, platform_);
  // No item, nothing pending, no selection and no target.
  EXPECT_FALSE(sync.backupWithHarborlift(nullptr));
  EXPECT_EQ(platform_.logged, std::vector<std::string>{"[HarborliftFinderSync] Menu action had no folder"});
  EXPECT_TRUE(platform_.posted.empty());
  EXPECT_TRUE(platform_.opened.empty());
}

TEST_F(HarborliftFinderSyncTest, MissingContainerStopsBeforeWriting) {
  riro::testing::writeFile(root() / "file", "");
  // The containers root lies beneath a plain file, so no container directory can exist there.
  riro::testing::ScopedEnvironmentVariable unusable("HARBORLIFT_GROUP_CONTAINERS_ROOT",
                                                    (root() / "file" / "containers").string());
  controller_.targeted = "/Users/ana/Docs";
  HarborliftFinderSync sync(controller_, platform_);
  EXPECT_FALSE(sync.backupWithHarborlift(nullptr));
  EXPECT_EQ(platform_.logged,
            std::vector<std::string>{"[HarborliftFinderSync] App Group container is unavailable"});
  EXPECT_TRUE(platform_.posted.empty());
  EXPECT_TRUE(platform_.opened.empty());
}

TEST_F(HarborliftFinderSyncTest, EveryWriteFailingLogsEachAndNeitherPostsNorOpens) {
  const auto container = containersRoot() / "group.com.quillbeam.Harborlift";
  std::filesystem::create_directories(container);
  // A plain file where the inbox folder would be makes every write throw.
  riro::testing::writeFile(container / "FinderBackupInbox", "not a directory");
  controller_.selected = Paths{"/Users/ana/Docs", "/Users/ana/Photos"};
  HarborliftFinderSync sync(controller_, platform_);
  EXPECT_FALSE(sync.backupWithHarborlift(nullptr));
  // One line per folder, each with non-empty error text after the fixed prefix.
  ASSERT_EQ(platform_.logged.size(), 2u);
  for (const auto& line : platform_.logged) {
    EXPECT_TRUE(line.starts_with("[HarborliftFinderSync] Path write failed: ")) << line;
    EXPECT_GT(line.size(), std::string("[HarborliftFinderSync] Path write failed: ").size());
  }
  EXPECT_TRUE(platform_.posted.empty());
  EXPECT_TRUE(platform_.opened.empty());
}

TEST_F(HarborliftFinderSyncTest, MainApplicationIsFoundAboveTheExtensionOrByIdentifier) {
  HarborliftFinderSync sync(controller_, platform_);
  // Three levels above the default bundle end in an .app, so no lookup happens.
  EXPECT_EQ(sync.containingAppURL(), "/Applications/Harborlift.app");
  EXPECT_TRUE(platform_.lookedUp.empty());

  // Three levels up goes through plugins and libexec to /opt/harborlift. That is not an .app, so
  // the identifier is looked up.
  platform_.bundle = "/opt/harborlift/libexec/plugins/HarborliftFinderSync.appex";
  EXPECT_EQ(sync.containingAppURL(), "/opt/harborlift") << "nothing registered: the computed location";
  // The lookup uses the main application's identifier, derived from the extension's, not the
  // extension's own.
  EXPECT_EQ(platform_.lookedUp, std::vector<std::string>{"com.quillbeam.Harborlift"});
  // Once something is registered, it replaces the computed location.
  platform_.registeredApp = "/usr/share/applications/com.quillbeam.Harborlift.desktop";
  EXPECT_EQ(sync.containingAppURL(), *platform_.registeredApp);
}

TEST_F(HarborliftFinderSyncTest, OpenFailureIsLoggedAndTheHandOffStands) {
  controller_.targeted = "/Users/ana/Docs";
  // The fake completes at once with this error.
  platform_.openError = "no such application";
  HarborliftFinderSync sync(controller_, platform_);
  // Still true: the writes and the notification happened before the open was requested.
  EXPECT_TRUE(sync.backupWithHarborlift(nullptr));
  EXPECT_EQ(platform_.logged,
            std::vector<std::string>{"[HarborliftFinderSync] Failed to open Harborlift: no such application"});
  EXPECT_EQ(drained(), std::vector<std::string>{"/Users/ana/Docs"});
  EXPECT_EQ(platform_.posted.size(), 1u);
}

TEST_F(HarborliftFinderSyncTest, IconIsDrawnUnchangedInLightStyleAndWhiteInDark) {
  platform_.icon = iconResource();
  HarborliftFinderSync sync(controller_, platform_);
  // (8,8) lies inside the resource's red block.
  const Pixel inside = platform_.icon->pixel(8, 8);
  ASSERT_GT(inside.alpha, 0);

  const auto light = sync.menuItemImage();
  ASSERT_TRUE(light.has_value());
  EXPECT_EQ(light->width(), 16);
  EXPECT_EQ(light->height(), 16);
  EXPECT_FALSE(light->isTemplate());
  // In the light style, drawing at the same size leaves the pixels as they were.
  EXPECT_EQ(light->pixel(8, 8), inside);
  EXPECT_EQ(light->pixel(0, 0).alpha, 0);

  // Lowercase text still counts as dark.
  platform_.preferences["AppleInterfaceStyle"] = PropertyList("dark");
  const auto dark = sync.menuItemImage();
  ASSERT_TRUE(dark.has_value());
  EXPECT_FALSE(dark->isTemplate());
  const Pixel white = dark->pixel(8, 8);
  // Colour is compared with alpha set aside: the covered pixel has turned white.
  EXPECT_EQ((Pixel{white.red, white.green, white.blue, 0}), (Pixel{255, 255, 255, 0}));
  EXPECT_EQ(white.alpha, inside.alpha) << "coverage is kept";
  EXPECT_EQ(dark->pixel(0, 0).alpha, 0) << "transparent stays transparent";
}

TEST_F(HarborliftFinderSyncTest, DarkStyleIsTheTextDarkInAnyCase) {
  HarborliftFinderSync sync(controller_, platform_);
  // Only a string equal to "Dark", ignoring case, counts. A trailing space changes the length, and
  // numbers and booleans are not strings.
  const std::pair<std::optional<PropertyList>, bool> cases[] = {
      {std::nullopt, false},        {PropertyList("Dark"), true},  {PropertyList("DARK"), true},
      {PropertyList("Light"), false}, {PropertyList("Dark "), false}, {PropertyList(1), false},
      {PropertyList(true), false},
  };
  for (const auto& [value, dark] : cases) {
    platform_.preferences.clear();
    if (value) platform_.preferences["AppleInterfaceStyle"] = *value;
    EXPECT_EQ(sync.isDarkInterfaceStyle(), dark);
  }
}

// Counts the refreshes of the served set, which arrive on the platform's monitor thread.
class RefreshCountingController : public FinderSyncController {
 public:
  std::set<std::filesystem::path> directoryURLs() const override {
    std::lock_guard lock(mutex_);
    return directories_;
  }
  void setDirectoryURLs(std::set<std::filesystem::path> urls) override {
    {
      std::lock_guard lock(mutex_);
      directories_ = std::move(urls);
    }
    // Counted after the set is stored; the semaphore lets the test wait for a refresh instead of
    // polling.
    ++refreshes;
    refreshed.release();
  }
  std::optional<Paths> selectedItemURLs() const override { return std::nullopt; }
  std::optional<std::filesystem::path> targetedURL() const override { return std::nullopt; }

  std::atomic<int> refreshes = 0;
  std::counting_semaphore<> refreshed{0};

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> directories_;
};

// A host may keep the platform after the extension is gone (the command-line host waits for
// the launch it asked for): a mount then must not reach the destroyed extension.
TEST(HarborliftFinderSyncOnLinux, MountAfterTheExtensionIsGoneReachesOnlyTheLiving) {
  using namespace std::chrono_literals;
  // Mounting needs root; without it the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  riro::testing::TemporaryDirectory dir;
  LinuxFinderSyncPlatform platform;
  RefreshCountingController gone;
  RefreshCountingController living;
  // Created and destroyed before the living one on the same platform, so its observation has
  // already ended when the mount happens.
  auto departed = std::make_unique<HarborliftFinderSync>(gone, platform);
  departed.reset();
  HarborliftFinderSync sync(living, platform);
  // Each constructor refreshes once, synchronously.
  ASSERT_EQ(gone.refreshes, 1);
  ASSERT_EQ(living.refreshes, 1);
  // Consumes the constructor's release, so the next acquire waits for the mount itself.
  ASSERT_TRUE(living.refreshed.try_acquire());

  riro::testing::ScopedMount mount(dir.path());
  // Machines that refuse a tmpfs mount skip the test rather than fail it.
  if (const auto result = mount.mount(); result.exitStatus != 0) {
    GTEST_SKIP() << "this machine does not allow a tmpfs mount: " << result.err;
  }
  ASSERT_TRUE(living.refreshed.try_acquire_for(10s)) << "the mount did not refresh the served set";
  // Both monitors saw the same change; leave the other one time to misbehave.
  std::this_thread::sleep_for(300ms);
  // The destroyed extension's controller still shows only its construction refresh.
  EXPECT_EQ(gone.refreshes, 1);
}

TEST(UniqueByStandardizedPathTest, KeepsFirstOfEachStandardizedPathAsGiven) {
  const Paths urls = {"/a/b/", "/a/./b", "/a/c/../b", "/a/B", "/a/b/c/..", "/a/c"};
  // "/a/b/", "/a/./b", "/a/c/../b" and "/a/b/c/.." all standardise to "/a/b", so only the first
  // stays. "/a/B" differs in case and "/a/c" is new.
  EXPECT_EQ(uniqueByStandardizedPath(urls), (Paths{"/a/b/", "/a/B", "/a/c"}));
}

}  // namespace
}  // namespace harborlift
