// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PngWriter.h"

#include <png.h>

#include <cstring>
#include <memory>

#include "base/Error.h"

namespace zyno::PngWriter {

namespace {

// libpng reports errors by longjmp by default; the simplified API reports them
// through the control structure instead, so no C++ frame is jumped over.
struct ImageDeleter {
  void operator()(png_image* image) const {
    // Frees the read state libpng keeps behind the structure, which a decode that stops halfway
    // would otherwise leak.
    png_image_free(image);
    delete image;
  }
};
using ImagePtr = std::unique_ptr<png_image, ImageDeleter>;

// The simplified API requires a zeroed structure with its version set. The zeroed opaque pointer
// also lets the deleter run on an image that was never used.
ImagePtr makeImage() {
  auto* image = new png_image;
  std::memset(image, 0, sizeof(*image));
  image->version = PNG_IMAGE_VERSION;
  return ImagePtr(image);
}

}  // namespace

Bytes encodeRGBA(const uint8_t* rgba, int width, int height, int stride) {
  // The stride is in bytes, at four a pixel: a width of 100 needs at least 400.
  if (rgba == nullptr || width <= 0 || height <= 0 || stride < width * 4) {
    throw Error("png", 1, "invalid picture for PNG encoding");
  }
  auto image = makeImage();
  image->width = static_cast<png_uint_32>(width);
  image->height = static_cast<png_uint_32>(height);
  image->format = PNG_FORMAT_RGBA;

  // With a null buffer the first call only finds the size, so the second has exactly the room it
  // needs.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(image.get(), nullptr, &size, 0, rgba, stride, nullptr)) {
    throw Error("png", 2, std::string("PNG encoding failed: ") + image->message);
  }
  Bytes out(size);
  if (!png_image_write_to_memory(image.get(), out.data(), &size, 0, rgba, stride, nullptr)) {
    throw Error("png", 2, std::string("PNG encoding failed: ") + image->message);
  }
  out.resize(size);
  return out;
}

// Input that is empty or not a readable PNG gives nullopt, whereas encodeRGBA throws.
std::optional<RgbaImage> decode(ByteView png) {
  if (png.empty()) return std::nullopt;
  auto image = makeImage();
  if (!png_image_begin_read_from_memory(image.get(), png.data(), png.size())) {
    return std::nullopt;
  }
  // Set between the two read calls: the first stores the file's own format here, and the second
  // converts to whatever it finds. The buffer size follows from it too, so 10 by 5 pixels take 200
  // bytes.
  image->format = PNG_FORMAT_RGBA;
  RgbaImage result;
  result.width = static_cast<int>(image->width);
  result.height = static_cast<int>(image->height);
  result.pixels.resize(PNG_IMAGE_SIZE(*image));
  if (!png_image_finish_read(image.get(), nullptr, result.pixels.data(), 0, nullptr)) {
    return std::nullopt;
  }
  return result;
}

}  // namespace zyno::PngWriter
