/*
 * Implements Image on a cairo ARGB32 image surface held behind the private Surface struct, so the
 * header needs no cairo types. createSurface validates sizes. copyOf repaints any surface into a
 * new ARGB32 one, which backs copying, PNG loading of other formats and drawing an image into
 * itself. draw and fill each build a short-lived cairo context, shape or clip a rectangle and
 * paint with the mapped operator. pixel reads the premultiplied memory back as straight 8-bit
 * components, and writePng encodes into memory before handing the bytes to writeFileAtomically.
 */
#include "platform/Image.hpp"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/AtomicFile.hpp"

namespace riro::platform {
namespace {

// cairo's own limit for image surfaces.
constexpr int kMaxSide = 32767;

// These deleters let unique_ptr release cairo objects on every return or throw.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePointer = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct ContextDeleter {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using ContextPointer = std::unique_ptr<cairo_t, ContextDeleter>;

SurfacePointer createSurface(int width, int height) {
  // Each side may range from 0 to 32767, and a zero-sized image is allowed.
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
    throw std::invalid_argument("an image of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels is not possible (each side 0..." +
                                std::to_string(kMaxSide) + ")");
  }
  SurfacePointer surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // cairo returns an error surface rather than null when creation fails. Since the sizes are
  // already validated, a failure here is reported as std::bad_alloc.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
  return surface;
}

// Paints all of `source` onto a new ARGB32 surface of its size.
SurfacePointer copyOf(cairo_surface_t* source) {
  SurfacePointer copy = createSurface(cairo_image_surface_get_width(source),
                                      cairo_image_surface_get_height(source));
  ContextPointer context(cairo_create(copy.get()));
  // SOURCE replaces the destination pixels instead of blending with them, so the copy matches the
  // source exactly, transparency included.
  cairo_set_operator(context.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(context.get(), source, 0, 0);
  cairo_paint(context.get());
  return copy;
}

cairo_operator_t toCairo(CompositingOperation operation) {
  switch (operation) {
    case CompositingOperation::sourceOver:
      return CAIRO_OPERATOR_OVER;
    case CompositingOperation::sourceAtop:
      return CAIRO_OPERATOR_ATOP;
  }
  // Reached only for a value outside the enum's two members, for example one cast from an integer.
  throw std::invalid_argument("unknown compositing operation");
}

// Rectangles that are empty, inverted or not numbers cover nothing.
bool coversSomething(double width, double height) { return width > 0 && height > 0; }

// cairo's PNG write callback: the closure is the std::string that writePng passes in. It always
// reports success, so encoding errors come only from cairo itself.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

struct Image::Surface {
  SurfacePointer surface;
};

Image::Image(int width, int height)
    : surface_(std::make_unique<Surface>(Surface{createSurface(width, height)})) {}

Image::Image(std::unique_ptr<Surface> surface) : surface_(std::move(surface)) {}

Image::~Image() = default;

Image::Image(const Image& other)
    : surface_(std::make_unique<Surface>(Surface{copyOf(other.surface_->surface.get())})),
      template_(other.template_) {}

// Builds a complete copy first and then move-assigns it, so a copy that throws leaves *this
// unchanged.
Image& Image::operator=(const Image& other) {
  if (this != &other) *this = Image(other);
  return *this;
}

Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;

std::optional<Image> Image::loadPng(const std::filesystem::path& file) {
  SurfacePointer loaded(cairo_image_surface_create_from_png(file.c_str()));
  // cairo reports a missing or unreadable file through the surface status rather than a null
  // pointer.
  if (cairo_surface_status(loaded.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // Opaque and deep PNGs load in other formats; every image here is ARGB32.
  if (cairo_image_surface_get_format(loaded.get()) != CAIRO_FORMAT_ARGB32) {
    loaded = copyOf(loaded.get());
  }
  return Image(std::make_unique<Surface>(Surface{std::move(loaded)}));
}

void Image::writePng(const std::filesystem::path& file) const {
  std::string bytes;
  const cairo_status_t status =
      cairo_surface_write_to_png_stream(surface_->surface.get(), appendToString, &bytes);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot write the image " + file.string() + " as PNG: " +
                             cairo_status_to_string(status));
  }
  // Encoding first and replacing the file in one step keeps an old image intact on failure.
  writeFileAtomically(file, bytes);
}

int Image::width() const { return cairo_image_surface_get_width(surface_->surface.get()); }

int Image::height() const { return cairo_image_surface_get_height(surface_->surface.get()); }

void Image::draw(const Image& source, double x, double y, double width, double height,
                 CompositingOperation operation, double opacity) {
  // A zero-sized source is skipped, which also keeps the scale at 395 from dividing by zero.
  if (!coversSomething(width, height) || source.width() == 0 || source.height() == 0) return;
  // Written as !(opacity > 0) so that a NaN opacity draws nothing as well.
  if (!(opacity > 0)) return;
  opacity = std::min(opacity, 1.0);
  // cairo cannot read a surface while drawing into it.
  std::optional<Image> selfCopy;
  if (&source == this) selfCopy.emplace(source);
  cairo_surface_t* sourceSurface = (selfCopy ? *selfCopy : source).surface_->surface.get();

  ContextPointer context(cairo_create(surface_->surface.get()));
  // The rectangle is clipped first and the source's pixel grid is then mapped onto it. A 1×1
  // source drawn at (1, 1) with size 2×2 is translated by (1, 1) and scaled by 2/1, so its one
  // pixel covers the 2×2 area.
  cairo_rectangle(context.get(), x, y, width, height);
  cairo_clip(context.get());
  cairo_translate(context.get(), x, y);
  cairo_scale(context.get(), width / source.width(), height / source.height());
  cairo_set_source_surface(context.get(), sourceSurface, 0, 0);
  // Padding keeps scaled edges as solid as the source's instead of fading them out.
  cairo_pattern_set_extend(cairo_get_source(context.get()), CAIRO_EXTEND_PAD);
  cairo_set_operator(context.get(), toCairo(operation));
  // The source's coverage is multiplied by the clamped opacity as it is painted.
  cairo_paint_with_alpha(context.get(), opacity);
}

void Image::fill(Color color, double x, double y, double width, double height,
                 CompositingOperation operation) {
  if (!coversSomething(width, height)) return;
  // No clip is needed here, because cairo_fill paints only inside the rectangle path.
  ContextPointer context(cairo_create(surface_->surface.get()));
  cairo_rectangle(context.get(), x, y, width, height);
  cairo_set_source_rgba(context.get(), color.red, color.green, color.blue, color.alpha);
  cairo_set_operator(context.get(), toCairo(operation));
  cairo_fill(context.get());
}

Pixel Image::pixel(int x, int y) const {
  cairo_surface_t* surface = surface_->surface.get();
  if (x < 0 || y < 0 || x >= width() || y >= height()) {
    throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                            ") is outside the " + std::to_string(width()) + " x " +
                            std::to_string(height()) + " image");
  }
  // Flushing makes any pending cairo drawing visible in the surface's memory before it is read
  // directly.
  cairo_surface_flush(surface);
  const unsigned char* row =
      cairo_image_surface_get_data(surface) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
  std::uint32_t argb = 0;
  // ARGB32 stores each pixel as one native-endian 32-bit word with alpha in the top 8 bits, so
  // copying the word avoids any dependence on byte order.
  std::memcpy(&argb, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof argb);
  const unsigned alpha = argb >> 24;
  // A fully transparent pixel has no recoverable colour, and returning early avoids dividing by
  // zero.
  if (alpha == 0) return {0, 0, 0, 0};
  const auto straight = [alpha](unsigned premultiplied) {
    // Un-premultiplies with rounding. For alpha 128 and a stored 128: (128 × 255 + 64) / 128 =
    // 32704 / 128, which truncates to 255.
    return static_cast<std::uint8_t>((premultiplied * 255 + alpha / 2) / alpha);
  };
  return {straight((argb >> 16) & 0xff), straight((argb >> 8) & 0xff), straight(argb & 0xff),
          static_cast<std::uint8_t>(alpha)};
}

}  // namespace riro::platform
