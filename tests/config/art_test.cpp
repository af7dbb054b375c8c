// The mascot pictures and the application icons: decodable PNG files of the
// sizes the program and its packaging expect, transparent at the corners.
#include "build_config.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read(const fs::path& rel) {
  std::ifstream in(fs::path(tessaril::build::source_dir) / rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

struct Header {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  std::vector<std::string> chunk_kinds;  // in file order, runs of IDAT counted once
};

std::optional<Header> png_header(const std::vector<std::uint8_t>& file) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) return std::nullopt;
  Header h;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    std::uint32_t length = be32(&file[at]);
    std::string kind(reinterpret_cast<const char*>(&file[at + 4]), 4);
    if (kind == "IHDR" && length == 13) {
      h.width = be32(&file[at + 8]);
      h.height = be32(&file[at + 12]);
      h.bit_depth = file[at + 16];
      h.color_type = file[at + 17];
      h.interlace = file[at + 20];
    }
    if (h.chunk_kinds.empty() || h.chunk_kinds.back() != kind) h.chunk_kinds.push_back(kind);
    at += 12 + length;
  }
  return h;
}

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const { return rgba[(y * width + x) * 4 + 3]; }
};

std::optional<Picture> decode(const std::vector<std::uint8_t>& file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Picture p{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) return std::nullopt;
  return p;
}

void expect_transparent_corners_and_opaque_middle(const Picture& p) {
  const std::uint32_t w = p.width, h = p.height;
  for (auto [x, y] : {std::pair{0u, 0u}, {w - 1, 0u}, {0u, h - 1}, {w - 1, h - 1}})
    EXPECT_EQ(p.alpha(x, y), 0) << "corner " << x << "," << y;
  EXPECT_EQ(p.alpha(w / 2, h / 2), 255);
  EXPECT_EQ(p.alpha(w / 2, 1), 255);  // the edges' middles belong to the art
  EXPECT_EQ(p.alpha(1, h / 2), 255);
}

TEST(Art, SealPicturesAre126PixelRgbaPngsOpaqueButForTheCorners) {
  for (const char* face : {"listening", "surprised", "done", "thinking", "sleepy"}) {
    SCOPED_TRACE(face);
    const auto file = read(std::string("ui/seal/") + face + ".png");
    auto header = png_header(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 126u);
    EXPECT_EQ(header->height, 126u);
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_EQ(header->color_type, 6);  // RGBA
    EXPECT_EQ(header->interlace, 0);
    EXPECT_EQ(header->chunk_kinds, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    auto picture = decode(file);
    ASSERT_TRUE(picture);
    expect_transparent_corners_and_opaque_middle(*picture);
    // Opaque inside the round frame, transparent outside it; only its rim is soft.
    for (std::uint32_t y = 0; y < 126; ++y)
      for (std::uint32_t x = 0; x < 126; ++x) {
        double r = std::hypot(x + 0.5 - 63.0, y + 0.5 - 63.0);
        if (r < 61.5) {
          ASSERT_EQ(picture->alpha(x, y), 255) << x << "," << y;
        } else if (r > 63.8) {
          ASSERT_EQ(picture->alpha(x, y), 0) << x << "," << y;
        }
      }
  }
}

TEST(Art, IconFilesHoldTheirSizes) {
  struct Row {
    const char* file;
    std::uint32_t size;
  };
  for (const Row& row : {Row{"icons/32x32.png", 32}, Row{"icons/128x128.png", 128}, Row{"icons/128x128@2x.png", 256}}) {
    SCOPED_TRACE(row.file);
    const auto file = read(row.file);
    auto header = png_header(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->color_type, 6);
    EXPECT_EQ(header->bit_depth, 8);
    auto picture = decode(file);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, row.size);
    EXPECT_EQ(picture->height, row.size);
    expect_transparent_corners_and_opaque_middle(*picture);
  }
}

TEST(Art, IconResourceHoldsNineSquarePngImages) {
  const auto file = read("icons/icon.ico");
  ASSERT_GE(file.size(), 6u);
  auto le16 = [&](std::size_t at) { return std::uint32_t(file[at]) | (std::uint32_t(file[at + 1]) << 8); };
  auto le32 = [&](std::size_t at) { return le16(at) | (le16(at + 2) << 16); };
  EXPECT_EQ(le16(2), 1u);  // an icon, not a cursor
  const std::uint32_t sizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};
  ASSERT_EQ(le16(4), std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(file[entry] == 0 ? 256u : file[entry], sizes[i]);
    EXPECT_EQ(le16(entry + 6), 32u);  // bits per pixel
    const std::uint32_t length = le32(entry + 8), offset = le32(entry + 12);
    ASSERT_LE(std::size_t(offset) + length, file.size());
    auto picture = decode(std::vector<std::uint8_t>(file.begin() + offset, file.begin() + offset + length));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, sizes[i]);
    EXPECT_EQ(picture->height, sizes[i]);
    expect_transparent_corners_and_opaque_middle(*picture);
  }
}

TEST(Art, AppleIconFileHoldsPngImagesOfItsDeclaredSizes) {
  const auto file = read("icons/icon.icns");
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "icns");
  EXPECT_EQ(be32(&file[4]), file.size());
  const std::map<std::string, std::uint32_t> kinds = {
      {"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}};
  std::set<std::string> seen;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    std::string kind(file.begin() + at, file.begin() + at + 4);
    std::uint32_t length = be32(&file[at + 4]);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, file.size());
    ASSERT_TRUE(kinds.count(kind)) << kind;
    auto picture = decode(std::vector<std::uint8_t>(file.begin() + at + 8, file.begin() + at + length));
    ASSERT_TRUE(picture) << kind;
    EXPECT_EQ(picture->width, kinds.at(kind)) << kind;
    seen.insert(kind);
    at += length;
  }
  EXPECT_EQ(seen.size(), kinds.size());
}

}  // namespace
