#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_bytes.h"
#include "tests/support/title_paths.h"
#include "tests/support/tool_run.h"

namespace ks2test {

// A frame dump (--frames) read back: a 24- or 32-bit BMP, rows either way up.
class FrameDump {
 public:
  explicit FrameDump(const std::string& path) {
    const std::vector<uint8_t> bytes = ps2host::testing::ReadFileBytes(path);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return;
    uint32_t offset = 0;
    int32_t height = 0;
    uint16_t bits = 0;
    std::memcpy(&offset, &bytes[10], 4);
    std::memcpy(&width_, &bytes[18], 4);
    std::memcpy(&height, &bytes[22], 4);
    std::memcpy(&bits, &bytes[28], 2);
    bottomUp_ = height > 0;
    height_ = height > 0 ? height : -height;
    step_ = bits / 8;
    stride_ = (static_cast<size_t>(width_) * step_ + 3) & ~size_t{3};
    if ((step_ != 3 && step_ != 4) || width_ <= 0 ||
        offset + stride_ * static_cast<size_t>(height_) > bytes.size()) {
      width_ = height_ = 0;
      return;
    }
    pixels_.assign(bytes.begin() + offset, bytes.end());
  }

  bool Valid() const { return width_ > 0 && height_ > 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // 0xRRGGBB at (x, y), y counted from the top.
  uint32_t Rgb(int x, int y) const {
    const size_t line = static_cast<size_t>(bottomUp_ ? height_ - 1 - y : y);
    const uint8_t* p = &pixels_[line * stride_ + static_cast<size_t>(x) * step_];
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }

  // The first column of the row in the colour and one past its last; {-1, -1} when none.
  std::pair<int, int> Columns(int row, uint32_t rgb) const {
    int first = -1;
    int end = -1;
    for (int x = 0; Valid() && row < height_ && x < width_; ++x) {
      if (Rgb(x, row) != rgb) continue;
      if (first < 0) first = x;
      end = x + 1;
    }
    return {first, end};
  }

  // The top-left pixel in the colour inside [x0, x1) x [y0, y1); {-1, -1} when none.
  std::pair<int, int> Find(uint32_t rgb, int x0, int y0, int x1, int y1) const {
    for (int y = y0; Valid() && y < y1 && y < height_; ++y) {
      for (int x = x0; x < x1 && x < width_; ++x) {
        if (Rgb(x, y) == rgb) return {x, y};
      }
    }
    return {-1, -1};
  }

 private:
  int32_t width_ = 0;
  int height_ = 0;
  bool bottomUp_ = true;
  size_t step_ = 0;
  size_t stride_ = 0;
  std::vector<uint8_t> pixels_;
};

// The frame of the title's mission loop's first pass at 60 pictures a second, in a headless run
// in virtual time: the pad's first refresh of the game's area (the pad log's first line for it
// while a key is held from the start); 0 when the log shows none. Before the mission the frames
// are the same at every picture rate.
inline uint64_t MissionFirstPass() {
  ps2host::platform::SetEnvironment("PS2HOST_PAD_LOG", "1");
  const ToolRun held =
      RunTool({kExecutable, "--disc", kDisc, "--virtual-time", "--key", "0x57@0-100000"});
  ps2host::platform::SetEnvironment("PS2HOST_PAD_LOG", nullptr);
  const size_t area = held.output.find(" area 0x002A0");
  if (area == std::string::npos) return 0;
  const size_t at = held.output.rfind("[pad] frame ", area);
  return at == std::string::npos ? 0 : std::stoull(held.output.substr(at + 12));
}

}  // namespace ks2test
