/*
 * Tests opening bundles built on disk. They cover reading paths and string values, refusing
 * bundles without a dictionary Info.plist, finding a bundle from an executable through links and
 * nested bundles, and the environment fallback for the running program's identifier.
 */
#include "platform/Bundle.hpp"

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using riro::testing::ScopedEnvironmentVariable;
using riro::testing::TemporaryDirectory;
using riro::testing::writeFile;

class BundleTest : public ::testing::Test {
 protected:
  // `<root>/<name>/Contents/{Info.plist, bin/tool}`; no Info.plist when `info` is empty.
  std::filesystem::path makeBundle(const std::string& name, std::string_view info) {
    // Each bundle gets a real file at Contents/bin/tool, so forExecutable has something that
    // canonical can resolve.
    const auto bundle = dir_.path() / name;
    std::filesystem::create_directories(bundle / "Contents" / "bin");
    writeFile(bundle / "Contents" / "bin" / "tool", "#!/bin/sh\n");
    if (!info.empty()) writeFile(bundle / "Contents" / "Info.plist", info);
    return bundle;
  }

  static std::string info(std::string_view identifier) {
    // The integer under AppGroupIdentifier lets the tests check that infoString ignores values
    // that are not strings.
    return PropertyList(PropertyList::Dictionary{{"CFBundleIdentifier", identifier},
                                                 {"AppGroupIdentifier", 7}})
        .toXML();
  }

  TemporaryDirectory dir_;
};

TEST_F(BundleTest, OpensABundleAndReadsItsInformation) {
  const auto path = makeBundle("Harborlift.app", info("com.quillbeam.Harborlift"));
  const auto bundle = Bundle::atPath(path);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->bundlePath(), path);
  EXPECT_EQ(bundle->executablesDirectory(), path / "Contents" / "bin");
  EXPECT_EQ(bundle->resourcesDirectory(), path / "Contents" / "Resources");
  EXPECT_EQ(bundle->plugInsDirectory(), path / "Contents" / "PlugIns");
  EXPECT_EQ(bundle->bundleIdentifier(), "com.quillbeam.Harborlift");
  EXPECT_EQ(bundle->infoString("AppGroupIdentifier"), std::nullopt) << "not a string";
  EXPECT_EQ(bundle->infoString("Missing"), std::nullopt);
}

TEST_F(BundleTest, NoBundleWithoutAUsableInformationDictionary) {
  // In turn: no Info.plist, text that is not a property list, a property list holding an array
  // rather than a dictionary, and no bundle directory at all.
  EXPECT_FALSE(Bundle::atPath(makeBundle("NoInfo.app", "")));
  EXPECT_FALSE(Bundle::atPath(makeBundle("Garbage.app", "not a plist")));
  EXPECT_FALSE(Bundle::atPath(makeBundle("List.app", PropertyList(PropertyList::Array{}).toXML())));
  EXPECT_FALSE(Bundle::atPath(dir_.path() / "Missing.app"));
}

TEST_F(BundleTest, FindsTheBundleOfAnExecutableThroughLinks) {
  const auto app = makeBundle("Harborlift.app", info("com.quillbeam.Harborlift"));
  // The extension lives inside the app's PlugIns, so its executable must resolve to the nearest
  // bundle, the .appex, and not the enclosing .app.
  const auto extension =
      makeBundle("Harborlift.app/Contents/PlugIns/Sync.appex", info("com.quillbeam.Harborlift.FinderSync"));
  std::filesystem::create_symlink(app / "Contents" / "bin" / "tool", dir_.path() / "linked-tool");

  EXPECT_EQ(Bundle::forExecutable(app / "Contents" / "bin" / "tool")->bundlePath(), app);
  // The link sits outside any bundle, and the app is found only because canonical resolves it.
  EXPECT_EQ(Bundle::forExecutable(dir_.path() / "linked-tool")->bundleIdentifier(),
            "com.quillbeam.Harborlift");
  EXPECT_EQ(Bundle::forExecutable(extension / "Contents" / "bin" / "tool")->bundleIdentifier(),
            "com.quillbeam.Harborlift.FinderSync");

  const auto plain = makeBundle("Harborlift", info("com.quillbeam.Harborlift"));
  EXPECT_FALSE(Bundle::forExecutable(plain / "Contents" / "bin" / "tool")) << "not .app/.appex";
  EXPECT_FALSE(Bundle::forExecutable(app / "Contents" / "Info.plist")) << "not in Contents/bin";
  EXPECT_FALSE(Bundle::forExecutable(dir_.path() / "missing"));
}

TEST_F(BundleTest, OutsideABundleTheEnvironmentNamesTheProgram) {
  // The checks below depend on the test binary not sitting in the Contents/bin of a .app or
  // .appex, since a found bundle would take precedence over the variable.
  ASSERT_FALSE(Bundle::main()) << "the test program runs outside a bundle";
  {
    ScopedEnvironmentVariable id("HARBORLIFT_BUNDLE_IDENTIFIER", "com.quillbeam.Harborlift.debug");
    EXPECT_EQ(runningBundleIdentifier(), "com.quillbeam.Harborlift.debug");
  }
  {
    // An empty value counts as none, because runningBundleIdentifier requires a first character
    // that is not the terminator.
    ScopedEnvironmentVariable id("HARBORLIFT_BUNDLE_IDENTIFIER", "");
    EXPECT_EQ(runningBundleIdentifier(), std::nullopt);
  }
  ScopedEnvironmentVariable id("HARBORLIFT_BUNDLE_IDENTIFIER", std::nullopt);
  EXPECT_EQ(runningBundleIdentifier(), std::nullopt);
}

}  // namespace
}  // namespace riro::platform
