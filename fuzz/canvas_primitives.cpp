// Raw float bits into every canvas primitive: a stream of commands, each an opcode byte and the
// arguments' bytes as they come (floats and colour words as 32-bit words). Whatever the values,
// nothing may be written outside the canvas, no conversion may go out of range (the sanitisers
// check both), and every pixel stays opaque.
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "canvas/background_image.h"
#include "canvas/canvas.h"

namespace {

constexpr int kWidth = 48;
constexpr int kHeight = 32;

// A cursor over the input whose reads are unchecked: the caller must ask Has for the full size
// first. That keeps at_ at or below size_, so the subtraction in Has cannot wrap.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Has(size_t bytes) const { return size_ - at_ >= bytes; }
  // memcpy lets a word start at any byte offset, since opcodes and flags are single bytes.
  uint32_t Word() {
    uint32_t v = 0;
    std::memcpy(&v, data_ + at_, 4);
    at_ += 4;
    return v;
  }
  float Float() { return std::bit_cast<float>(Word()); }
  int Int() { return static_cast<int>(Word()); }
  uint8_t Byte() { return data_[at_++]; }
  // Points into the input itself, without a copy, so it is valid only while the input is.
  const uint8_t* Bytes(size_t n) {
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every pixel starts with 0xFF in its top byte, the alpha that the check after each command
  // expects to find unchanged.
  std::vector<uint32_t> pixels(kWidth * kHeight, 0xFF102030u);
  ks2::Canvas canvas{kWidth, kHeight, &pixels};
  Reader in(data, size);
  while (in.Has(1)) {
    // Opcodes 0 to 9 have their own case and 10 falls to default; a byte of 21 gives 10.
    const uint8_t op = in.Byte() % 11;
    switch (op) {
      case 0:
        // A command whose arguments are cut short ends the run, and the commands before it have
        // already been checked.
        if (!in.Has(20)) return 0;
        canvas.FillRect(in.Int(), in.Int(), in.Int(), in.Int(), in.Word());
        break;
      case 1:
        if (!in.Has(24)) return 0;
        canvas.FillGradient(in.Int(), in.Int(), in.Int(), in.Int(), in.Word(), in.Word());
        break;
      case 2: {
        if (!in.Has(2)) return 0;
        const int count = in.Byte() % 16;
        const bool gradient = in.Byte() & 1;
        // Each point takes 8 bytes, and two colours and two floats take 16, so 3 points need 40. A
        // count of 0 is let through and reaches FillPolygon with an empty vector.
        if (!in.Has(static_cast<size_t>(count) * 8 + 16)) return 0;
        std::vector<ks2::CanvasPoint> points(static_cast<size_t>(count));
        for (auto& p : points) p = {in.Float(), in.Float()};
        const uint32_t colour = in.Word();
        const uint32_t second = in.Word();
        const float start = in.Float();
        const float end = in.Float();
        canvas.FillPolygon(points.data(), count, colour,
                           gradient ? std::optional<uint32_t>(second) : std::nullopt, start, end);
        break;
      }
      case 3:
        if (!in.Has(16)) return 0;
        canvas.FillCircle(in.Float(), in.Float(), in.Float(), in.Word());
        break;
      case 4:
        if (!in.Has(24)) return 0;
        canvas.DrawLine(in.Float(), in.Float(), in.Float(), in.Float(), in.Word(), in.Float());
        break;
      case 5:
        // Seven words and one flag byte.
        if (!in.Has(29)) return 0;
        canvas.FillChamferedRect(in.Float(), in.Float(), in.Float(), in.Float(), in.Float(),
                                 in.Word(), in.Word(), in.Byte() & 1);
        break;
      case 6:
        if (!in.Has(32)) return 0;
        canvas.FillSlantedRect(in.Float(), in.Float(), in.Float(), in.Float(), in.Float(),
                               in.Word(), in.Word(), in.Word());
        break;
      case 7: {
        if (!in.Has(37)) return 0;
        const float x = in.Float(), y = in.Float(), w = in.Float(), h = in.Float();
        const float skew = in.Float();
        const uint32_t fill = in.Word(), border = in.Word();
        const float borderWidth = in.Float();
        const bool gradient = in.Byte() & 1;
        // Read even when gradient is off, so the command always uses its 37 bytes and the next
        // opcode's position does not depend on the flag.
        const uint32_t second = in.Word();
        canvas.FillParallelogram(x, y, w, h, skew, fill, border, borderWidth,
                                 gradient ? std::optional<uint32_t>(second) : std::nullopt);
        break;
      }
      case 8: {
        if (!in.Has(18)) return 0;
        const float x = in.Float(), y = in.Float(), w = in.Float(), h = in.Float();
        const int iw = in.Byte() % 9;
        const int ih = in.Byte() % 9;
        // At most 8 by 8 texels, 256 bytes. A zero side makes this 0, so the check below passes
        // and DrawImage is called with an empty image.
        const size_t bytes = static_cast<size_t>(iw) * ih * 4;
        if (!in.Has(bytes)) return 0;
        canvas.DrawImage(x, y, w, h, in.Bytes(bytes), iw, ih);
        break;
      }
      case 9: {
        if (!in.Has(2)) return 0;
        const int w = in.Byte() % 40;
        const int h = in.Byte() % 40;
        // Sides run from 0 to 39, and a zero side must give an empty picture. This case leaves the
        // canvas untouched.
        const std::vector<uint32_t>& picture = ks2::BackgroundImage(w, h);
        if (picture.size() != static_cast<size_t>(w) * h) __builtin_trap();
        for (uint32_t p : picture) {
          if (p >> 24 != 0xFF) __builtin_trap();
        }
        break;
      }
      default: {
        // A canvas whose vector is too small for it is left alone.
        if (!in.Has(16)) return 0;
        std::vector<uint32_t> few(7, 0xFF000000u);
        // Claims 48 by 32, or 1536 pixels, over a vector of 7.
        ks2::Canvas small{kWidth, kHeight, &few};
        small.FillCircle(in.Float(), in.Float(), in.Float(), in.Word());
        if (few != std::vector<uint32_t>(7, 0xFF000000u)) __builtin_trap();
      }
    }
    // Checked after each command, so a trap points at the command that has just run.
    for (uint32_t p : pixels) {
      if (p >> 24 != 0xFF) __builtin_trap();
    }
  }
  return 0;
}
