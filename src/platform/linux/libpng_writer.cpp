#include "platform/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace tessaril::platform {
namespace {

struct Sink {
  std::string bytes;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->bytes.append(reinterpret_cast<const char*>(data), length);
}

void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  sink->error = message ? message : "the PNG could not be written";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

runtime::Result<std::string> write_png_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
                                  PngSpeed speed) {
  const std::uint64_t row = std::uint64_t{width} * 3;
  if (width == 0 || height == 0 || rgb.size() < row * height) return tl::unexpected(std::string("the PNG has no picture"));
  Sink sink;
  sink.bytes.reserve(static_cast<std::size_t>(row * height / 4 + 1024));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return tl::unexpected(std::string("the PNG encoder could not start"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return tl::unexpected(std::string("the PNG encoder could not start"));
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return tl::unexpected(sink.error.empty() ? std::string("the PNG could not be written") : sink.error);
  }
  png_set_write_fn(png, &sink, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (speed == PngSpeed::fast) {
    // One cheap filter and zlib's fastest level: screens compress well enough
    // with it, and the preview must show at once.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 6);
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb.data() + row * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.bytes);
}

}  // namespace tessaril::platform
