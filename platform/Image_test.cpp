/*
 * Tests Image through its public interface only. Helpers build shapes by filling, and pixels()
 * flattens an image into a row-ordered Pixel vector so whole images can be compared at once. The
 * tests cover initial transparency and size limits, atop and over compositing, exact and scaled
 * draws with opacity, deep copies and drawing an image into itself, PNG round trips in a
 * TemporaryDirectory, rejection of files that are not PNGs, and failed writes that keep the old
 * file.
 */
#include "platform/Image.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TestEnvironment.hpp"

namespace riro::platform {
namespace {

using riro::testing::readFile;
using riro::testing::TemporaryDirectory;
using riro::testing::writeFile;

constexpr Pixel kClear{0, 0, 0, 0};
// Half alpha gives a partial coverage whose exact value survives the premultiplied round trip,
// which the atop and self-draw tests rely on.
constexpr Color kHalfRed{1, 0, 0, 0.5};
constexpr Pixel kBlue{0, 0, 255, 255};

// Left half half-transparent red, right half transparent: a shape with partial coverage.
Image halfRedShape() {
  Image image(4, 4);
  image.fill(kHalfRed, 0, 0, 2, 4, CompositingOperation::sourceOver);
  return image;
}

Image solid(Color color, int width = 1, int height = 1) {
  Image image(width, height);
  image.fill(color, 0, 0, width, height, CompositingOperation::sourceOver);
  return image;
}

// Rows top to bottom and, within each row, left to right, so two images compare equal only if
// every position matches.
std::vector<Pixel> pixels(const Image& image) {
  std::vector<Pixel> all;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) all.push_back(image.pixel(x, y));
  }
  return all;
}

TEST(Image, StartsTransparentAndRejectsImpossibleSizes) {
  const Image image(3, 2);
  EXPECT_EQ(image.width(), 3);
  EXPECT_EQ(image.height(), 2);
  EXPECT_EQ(pixels(image), std::vector<Pixel>(6, kClear));
  // x equal to the width is already outside the image.
  EXPECT_THROW(image.pixel(3, 0), std::out_of_range);
  EXPECT_THROW(image.pixel(0, -1), std::out_of_range);
  EXPECT_THROW(Image(-1, 4), std::invalid_argument);
  // 40000 exceeds the 32767-pixel limit on each side.
  EXPECT_THROW(Image(4, 40000), std::invalid_argument);
}

// Tinting a template: white painted atop a shape takes the shape's coverage, whether filled
// or drawn from another image.
TEST(Image, AtopPaintsOnlyWhereSomethingIsAndKeepsItsCoverage) {
  const Pixel shape = halfRedShape().pixel(0, 0);
  // The shape's alpha must lie strictly between 0 and 255, so the test can tell whether atop kept
  // the coverage or made it opaque.
  ASSERT_GT(shape.alpha, 0);
  ASSERT_LT(shape.alpha, 255);
  // A 2×2 white source, which the draw case scales up to the 4×4 target.
  const Image white = solid(Color::white(), 2, 2);
  const std::vector<std::pair<const char*, void (*)(Image&, const Image&)>> ways = {
      {"fill", [](Image& image, const Image&) {
         image.fill(Color::white(), 0, 0, 4, 4, CompositingOperation::sourceAtop);
       }},
      {"draw", [](Image& image, const Image& source) {
         image.draw(source, 0, 0, 4, 4, CompositingOperation::sourceAtop);
       }},
  };
  for (const auto& [name, paint] : ways) {
    Image image = halfRedShape();
    paint(image, white);
    for (int y = 0; y < 4; ++y) {
      // Columns 0 and 1 turn white with the shape's own alpha. Columns 2 and 3 stay clear because
      // atop paints only where something already is.
      EXPECT_EQ(image.pixel(0, y), (Pixel{255, 255, 255, shape.alpha})) << name;
      EXPECT_EQ(image.pixel(1, y), (Pixel{255, 255, 255, shape.alpha})) << name;
      EXPECT_EQ(image.pixel(2, y), kClear) << name;
      EXPECT_EQ(image.pixel(3, y), kClear) << name;
    }
  }
}

TEST(Image, OverCoversEverythingInTheRectangle) {
  Image image = halfRedShape();
  // White painted over columns 1 and 2: column 0 stays half red, column 1 turns opaque white over
  // the red, column 2 turns opaque white over nothing, and column 3 is untouched.
  image.fill(Color::white(), 1, 0, 2, 4, CompositingOperation::sourceOver);
  EXPECT_EQ(image.pixel(0, 0).red, 255);
  EXPECT_EQ(image.pixel(0, 0).green, 0) << "outside the rectangle";
  EXPECT_EQ(image.pixel(1, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(image.pixel(2, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(image.pixel(3, 0), kClear);
}

TEST(Image, DrawOverCopiesTheSourceUnchangedAtItsSize) {
  Image source(2, 2);
  // Three pixels of different colour and coverage, with the bottom-right pixel left clear, so any
  // misplaced or blended pixel would show.
  source.fill({0, 0, 1, 1}, 0, 0, 1, 1, CompositingOperation::sourceOver);
  source.fill({0, 1, 0, 0.25}, 1, 0, 1, 1, CompositingOperation::sourceOver);
  source.fill(kHalfRed, 0, 1, 1, 1, CompositingOperation::sourceOver);

  Image target(4, 4);
  // The rectangle is the source's own size, so the scale is 1 and target (x, y) must equal source
  // (x − 1, y − 2).
  target.draw(source, 1, 2, 2, 2, CompositingOperation::sourceOver);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 2;
      EXPECT_EQ(target.pixel(x, y), inside ? source.pixel(x - 1, y - 2) : kClear) << x << "," << y;
    }
  }
}

TEST(Image, DrawScalesIntoTheRectangleWithSolidEdgesAndOpacity) {
  const Image blue = solid({0, 0, 1, 1});
  Image target(4, 4);
  // A 1×1 source scaled to 2×2: padding keeps every covered pixel fully blue instead of fading
  // toward transparent at the edges.
  target.draw(blue, 1, 1, 2, 2, CompositingOperation::sourceOver);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
      EXPECT_EQ(target.pixel(x, y), inside ? kBlue : kClear) << x << "," << y;
    }
  }

  Image faded(2, 2);
  faded.draw(blue, 0, 0, 2, 2, CompositingOperation::sourceOver, 0.5);
  // Drawing at opacity 0.5 must match a fill whose alpha is 0.5.
  EXPECT_EQ(faded.pixel(1, 1), solid({0, 0, 1, 0.5}).pixel(0, 0));
}

TEST(Image, CopiesShareNothing) {
  const Image original = halfRedShape();
  Image copy = original;
  Image assigned(1, 1);
  // Assigning to a 1×1 image takes over the original's 4×4 size.
  assigned = original;
  copy.fill(Color::white(), 0, 0, 4, 4, CompositingOperation::sourceOver);
  assigned.fill(Color::white(), 0, 0, 4, 4, CompositingOperation::sourceOver);
  EXPECT_EQ(pixels(original), pixels(halfRedShape()));
  EXPECT_EQ(assigned.width(), 4);

  Image self = halfRedShape();
  // Drawing the image over itself at the same size equals painting the half red over it a second
  // time.
  self.draw(self, 0, 0, 4, 4, CompositingOperation::sourceOver);
  Image twice = halfRedShape();
  twice.fill(kHalfRed, 0, 0, 2, 4, CompositingOperation::sourceOver);
  EXPECT_EQ(pixels(self), pixels(twice)) << "an image drawn over itself";
}

TEST(Image, PngRoundTripKeepsEveryPixel) {
  TemporaryDirectory dir;
  Image image = halfRedShape();
  // An opaque row and a partly transparent green pixel exercise the premultiplied-to-straight
  // conversion through the PNG file.
  image.fill({0.2, 0.6, 0.9, 1}, 0, 3, 4, 1, CompositingOperation::sourceOver);
  image.fill({0, 1, 0, 0.3}, 3, 0, 1, 1, CompositingOperation::sourceOver);
  image.writePng(dir.path() / "icon.png");

  const auto loaded = Image::loadPng(dir.path() / "icon.png");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width(), 4);
  EXPECT_EQ(loaded->height(), 4);
  EXPECT_EQ(pixels(*loaded), pixels(image));
}

TEST(Image, OpaquePngLoadsAsOpaquePixels) {
  TemporaryDirectory dir;
  // An all-opaque image must load back with full alpha and still draw as fully opaque blue.
  solid({0, 0, 1, 1}, 2, 2).writePng(dir.path() / "opaque.png");
  const auto loaded = Image::loadPng(dir.path() / "opaque.png");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->pixel(1, 1), kBlue);
  Image drawn(2, 2);
  drawn.draw(*loaded, 0, 0, 2, 2, CompositingOperation::sourceOver);
  EXPECT_EQ(drawn.pixel(0, 0), kBlue);
}

TEST(Image, LoadingSomethingThatIsNotAPngIsAbsent) {
  TemporaryDirectory dir;
  halfRedShape().writePng(dir.path() / "good.png");
  const std::string png = readFile(dir.path() / "good.png");
  writeFile(dir.path() / "text.png", "not an image");
  // Half of a valid PNG; the list below also tries a missing file and ".", which is a directory.
  writeFile(dir.path() / "truncated.png", png.substr(0, png.size() / 2));
  writeFile(dir.path() / "empty.png", "");
  for (const char* name : {"missing.png", "text.png", "truncated.png", "empty.png", "."}) {
    EXPECT_FALSE(Image::loadPng(dir.path() / name)) << name;
  }
}

TEST(Image, FailedWriteNamesTheFileAndKeepsTheOldOne) {
  TemporaryDirectory dir;
  // The parent directory does not exist, so the write must fail and name the file.
  const auto missingDirectory = dir.path() / "missing" / "icon.png";
  try {
    halfRedShape().writePng(missingDirectory);
    FAIL() << "writing into a missing directory succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(missingDirectory.string()), std::string::npos)
        << error.what();
  }

  const auto existing = dir.path() / "icon.png";
  halfRedShape().writePng(existing);
  const std::string before = readFile(existing);
  // A 0×0 image is expected to fail to write, and the earlier file must then be byte-for-byte
  // unchanged.
  EXPECT_THROW(Image(0, 0).writePng(existing), std::runtime_error);
  EXPECT_EQ(readFile(existing), before);
}

}  // namespace
}  // namespace riro::platform
