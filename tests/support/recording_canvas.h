#pragma once
// A canvas that keeps what was painted on it: every operation as a line, and
// the pixels of every picture, for tests that look at a drawing area's frame.
#include "platform/shell.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace tessaril::test {

class RecordingCanvas final : public platform::Canvas {
 public:
  struct Picture {
    platform::PhysicalPoint at;
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgrx;
  };
  struct Text {
    platform::PhysicalRect box;
    std::string text;
    platform::TextStyle style;
  };

  explicit RecordingCanvas(platform::PhysicalSize size, double scale = 1) : size_(size), scale_(scale) {}

  platform::PhysicalSize size() const override { return size_; }
  double scale() const override { return scale_; }
  void fill(const platform::PhysicalRect& r, platform::Rgba c) override {
    ops.push_back(fmt::format("fill {} {} {} {} rgb({}, {}, {})", r.x, r.y, r.width, r.height, c.red, c.green, c.blue));
  }
  void draw_bgrx(platform::PhysicalPoint at, int width, int height, const std::vector<std::uint8_t>& pixels) override {
    ops.push_back(fmt::format("picture {} {} {}x{}", at.x, at.y, width, height));
    pictures.push_back({at, width, height, pixels});
  }
  void draw_text(const platform::PhysicalRect& box, const std::string& text, const platform::TextStyle& style) override {
    ops.push_back(fmt::format("text \"{}\" {} {} {} {}", text, box.x, box.y, box.width, box.height));
    texts.push_back({box, text, style});
  }

  std::vector<std::string> ops;
  std::vector<Picture> pictures;
  std::vector<Text> texts;

 private:
  platform::PhysicalSize size_;
  double scale_;
};

}  // namespace tessaril::test
