// Small raster images for menu icons: premultiplied ARGB pixels with Porter-Duff compositing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace riro::platform {

// An RGBA colour with straight (not premultiplied) components in 0...1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  static constexpr Color white() { return {1, 1, 1, 1}; }
};

enum class CompositingOperation {
  sourceOver,  // paint the source over what is there
  sourceAtop,  // paint the source only where something already is, keeping its coverage
};

// A pixel as 8-bit straight components, for inspection.
struct Pixel {
  std::uint8_t red, green, blue, alpha;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

// An image of `width` x `height` pixels, fully transparent when created. Copies share nothing;
// a moved-from image may only be assigned to or destroyed. Not synchronised: share an image
// between threads only for reading.
class Image {
 public:
  // Throws std::invalid_argument for a negative side or one above 32767 pixels.
  Image(int width, int height);
  ~Image();
  Image(const Image& other);
  Image& operator=(const Image& other);
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;

  // Absent when the file is missing or not a PNG.
  static std::optional<Image> loadPng(const std::filesystem::path& file);
  // Replaces `file` in one step (platform/AtomicFile.hpp), so a failed write leaves an old
  // file as it was. Throws std::runtime_error naming the file when it cannot be written.
  void writePng(const std::filesystem::path& file) const;

  int width() const;
  int height() const;

  // Draws the whole of `source` scaled into the rectangle (x, y, width, height) of this image,
  // with its coverage multiplied by `opacity` (clamped to 0...1). Nothing outside the
  // rectangle changes; an empty or inverted rectangle draws nothing. `source` may be this.
  void draw(const Image& source, double x, double y, double width, double height,
            CompositingOperation operation, double opacity = 1.0);
  // Fills the rectangle with `color`; an empty or inverted rectangle fills nothing.
  void fill(Color color, double x, double y, double width, double height,
            CompositingOperation operation);

  // Throws std::out_of_range for a position outside the image.
  Pixel pixel(int x, int y) const;

  // Template images are drawn by their host in the current text colour; ours are not.
  bool isTemplate() const { return template_; }
  void setTemplate(bool isTemplate) { template_ = isTemplate; }

 private:
  struct Surface;
  explicit Image(std::unique_ptr<Surface> surface);
  std::unique_ptr<Surface> surface_;
  bool template_ = false;
};

}  // namespace riro::platform
