#pragma once

// Decodes intra MPEG-1/2 pictures the way a console movie library drives the IPU: the stream goes
// in through IPU_TO, headers are read with FDEC and VDEC, each macroblock is decoded by BDEC and
// its samples come back through IPU_FROM. Shared by the IPU tests and its benchmark.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "guest/ee_bus.h"
#include "video/ipu.h"
#include "video/mpeg2_tables.h"

namespace ps2host::testing {

struct IpuPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> y, u, v;  // coded size (multiples of 16), Cb in u
};

class IpuMovieDriver {
 public:
  static constexpr uint32_t kStreamAddress = 0x800000;
  static constexpr uint32_t kOutputAddress = 0x7F0000;

  // Copies the stream into RAM and starts IPU_TO on it (normal mode, in pieces of 0xFFF0
  // quadwords as the library would chain them).
  // With alternateScan the default matrix is loaded in that scan's order, as the IPU indexes
  // its matrix by scan position.
  IpuMovieDriver(const std::vector<uint8_t>& stream, bool alternateScan)
      : alternateScanMatrix_(alternateScan), stream_(stream) {
    // A movie ends with the sequence end code (ffmpeg's raw streams leave it out), and lookups
    // read 16 bits ahead, so padding follows as in a movie's stream buffer.
    static constexpr uint8_t kSequenceEnd[] = {0, 0, 1, 0xB7};
    if (stream_.size() < 4 || !std::equal(kSequenceEnd, kSequenceEnd + 4, stream_.end() - 4)) {
      stream_.insert(stream_.end(), kSequenceEnd, kSequenceEnd + 4);
    }
    stream_.resize(((stream_.size() + 15) & ~size_t{15}) + 32, 0);
    EeBus& bus = EeBus::Instance();
    std::memcpy(bus.Ram() + kStreamAddress, stream_.data(), stream_.size());
    IpuState& s = GetIpuState();
    s = IpuState{};
    LoadDefaultMatrices();
    Command(0);  // BCLR
    sent_ = 0;
    SendMore();
  }

  // Every intra picture of the stream; false with the reason on a failure.
  bool Decode(std::vector<IpuPicture>& pictures, std::string& error) {
    try {
      for (;;) {
        const uint32_t code = NextStartCode();
        if (code == 0xB7 || code == kEnd) {
          pictures = finished_;
          return true;
        }
        Skip(32);
        if (code == 0xB3) {
          SequenceHeader();
        } else if (code == 0xB5) {
          Extension();
        } else if (code == 0x00) {
          PictureHeader();
        } else if (code >= 0x01 && code <= 0xAF) {
          Slice(code);
        }
      }
    } catch (const std::string& why) {
      error = why;
      return false;
    }
  }

  uint64_t macroblocks = 0;

 private:
  static constexpr uint32_t kEnd = 0x100;

  EeBus& bus_ = EeBus::Instance();

  void Command(uint32_t value) { bus_.Write(0x10002000, value, 4); }
  // The library polls until BUSY clears; a command still busy after its data arrived is stuck.
  uint32_t Wait() {
    for (int i = 0; i < 4; ++i) {
      const uint64_t cmd = bus_.Read(0x10002000, 8);
      if (!(cmd >> 63)) return static_cast<uint32_t>(cmd);
      if (!SendMore()) break;
    }
    char text[120];
    const IpuState& s = GetIpuState();
    std::snprintf(text, sizeof text, "the IPU stayed busy on 0x%08X (BP %u, FP %zu, IFC %zu)",
                  s.command, s.bp, s.buffer.size(), s.input.size());
    throw std::string(text);
  }
  // IPU_TO for the next piece of the stream once the last one ended.
  bool SendMore() {
    if (sent_ >= stream_.size()) return false;
    if (bus_.Read(0x1000B400, 4) & 0x100) return true;
    const size_t quadwords = std::min<size_t>((stream_.size() - sent_ + 15) / 16, 0xFFF0);
    bus_.Write(0x1000B410, static_cast<uint32_t>(kStreamAddress + sent_), 4);
    bus_.Write(0x1000B420, static_cast<uint32_t>(quadwords), 4);
    sent_ += quadwords * 16;
    bus_.Write(0x1000B400, 0x101, 4);
    return true;
  }
  void LoadDefaultMatrices() {
    static constexpr uint8_t kDefaultIntra[64] = {
        8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
        34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
        35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};
    // Raster order above; the IPU indexes its matrix by scan position.
    uint8_t zigzag[64];
    const uint8_t* scan = alternateScanMatrix_ ? kAlternateScan : kZigzagScan;
    for (int i = 0; i < 64; ++i) zigzag[i] = kDefaultIntra[scan[i]];
    SetMatrix(zigzag, false);
    std::memset(zigzag, 16, 64);
    SetMatrix(zigzag, true);
  }
  void SetMatrix(const uint8_t* matrix, bool nonIntra) {
    Command(0);
    for (int q = 0; q < 4; ++q) {
      for (int w = 0; w < 4; ++w) {
        uint32_t word;
        std::memcpy(&word, matrix + 16 * q + 4 * w, 4);
        bus_.Write(0x10007010 + 4 * w, word, 4);
      }
    }
    Command(0x50000000u | (nonIntra ? 1u << 27 : 0));
    Wait();
  }

  uint32_t Show() {
    Command(0x40000000);
    return Wait();
  }
  void Skip(unsigned bits) {
    while (bits > 0) {
      const unsigned n = std::min(bits, 63u);
      Command(0x40000000u | n);
      Wait();
      bits -= n;
    }
  }
  uint32_t Bits(unsigned n) {
    const uint32_t v = Show() >> (32 - n);
    Skip(n);
    return v;
  }
  uint32_t Bp() { return static_cast<uint32_t>(bus_.Read(0x10002020, 4)) & 0x7F; }
  bool AtEnd() {
    const uint64_t bp = bus_.Read(0x10002020, 4);
    return ((bp >> 8) & 0xF) == 0 && ((bp >> 16) & 3) == 0 && sent_ >= stream_.size() &&
           !(bus_.Read(0x1000B400, 4) & 0x100);
  }
  uint32_t NextStartCode() {
    Skip((8 - (Bp() & 7)) & 7);
    for (;;) {
      if (AtEnd()) return kEnd;
      const uint32_t v = Show();
      if ((v >> 8) == 1) return v & 0xFF;
      Skip(8);
    }
  }
  void Control() {
    const uint32_t value = idp_ << 16 | (alternate_ ? 1u << 20 : 0) | (intraVlc_ ? 1u << 21 : 0) |
                           (qScaleType_ ? 1u << 22 : 0) | (mpeg2_ ? 0 : 1u << 23) | type_ << 24;
    bus_.Write(0x10002010, value, 4);
  }
  void SequenceHeader() {
    width_ = Bits(12);
    height_ = Bits(12);
    Skip(4 + 4 + 18 + 1 + 10 + 1);
    mpeg2_ = false;
    for (const bool nonIntra : {false, true}) {
      if (Bits(1)) {
        Command(0x50000000u | (nonIntra ? 1u << 27 : 0));
        Wait();
      }
    }
  }
  void Extension() {
    const uint32_t id = Bits(4);
    if (id == 1) {
      mpeg2_ = true;
      Skip(8);
      progressive_ = Bits(1);
    }
    if (id != 8) return;
    Skip(16);
    idp_ = Bits(2);
    if (Bits(2) != 3) throw std::string("field pictures are not driven");
    Skip(1);
    framePredFrameDct_ = Bits(1);
    if (Bits(1)) throw std::string("concealment vectors are not driven");
    qScaleType_ = Bits(1);
    intraVlc_ = Bits(1);
    alternate_ = Bits(1);
  }
  void PictureHeader() {
    Skip(10);
    type_ = Bits(3);
    Skip(16);
    if (type_ != 1) throw std::string("only intra pictures are driven");
    if (!mpeg2_) {
      idp_ = 0;
      framePredFrameDct_ = true;
      qScaleType_ = intraVlc_ = alternate_ = false;
    }
    while (Bits(1)) Skip(8);
    mbWidth_ = (width_ + 15) / 16;
    // An interlaced sequence codes its height in pairs of macroblock rows.
    mbHeight_ = mpeg2_ && !progressive_ ? 2 * ((height_ + 31) / 32) : (height_ + 15) / 16;
    picture_.width = width_;
    picture_.height = height_;
    picture_.y.assign(mbWidth_ * 16 * mbHeight_ * 16, 0);
    picture_.u.assign(mbWidth_ * 8 * mbHeight_ * 8, 0);
    picture_.v.assign(mbWidth_ * 8 * mbHeight_ * 8, 0);
    pending_ = true;  // handed out once its last macroblock is decoded
  }
  void Slice(uint32_t row) {
    Control();
    uint32_t qsc = Bits(5);
    while (Bits(1)) Skip(8);
    int32_t address = static_cast<int32_t>((row - 1) * mbWidth_) - 1;
    bool first = true;
    for (;;) {
      int32_t increment = 0;
      for (;;) {
        Command(0x30000000);
        const uint32_t r = Wait();
        if ((r >> 16) == 0) throw std::string("a bad address increment");
        const int32_t value = static_cast<int16_t>(r & 0xFFFF);
        if (value == kAddressStuffing) continue;
        if (value == kAddressEscape) {
          increment += 33;
          continue;
        }
        increment += value;
        break;
      }
      address += increment;

      if (address < 0 || static_cast<uint32_t>(address) >= mbWidth_ * mbHeight_) {
        throw std::string("a macroblock address outside the picture");
      }
      Command(0x34000000);
      const uint32_t type = Wait() & 0xFFFF;
      if (!(type & kMacroblockIntra)) throw std::string("a non-intra macroblock");
      bool dt = false;
      if (mpeg2_ && !framePredFrameDct_) dt = Bits(1);
      if (type & kMacroblockQuant) qsc = Bits(5);
      bus_.Write(0x1000B010, kOutputAddress, 4);
      bus_.Write(0x1000B020, 48, 4);
      bus_.Write(0x1000B000, 0x100, 4);
      Command(0x28000000u | (first ? 1u << 26 : 0) | (dt ? 1u << 25 : 0) | qsc << 16);
      const uint32_t control = static_cast<uint32_t>(bus_.Read(0x10002010, 4));
      Wait();
      if (bus_.Read(0x1000B000, 4) & 0x100) throw std::string("IPU_FROM did not end");
      Place(static_cast<uint32_t>(address));
      ++macroblocks;
      first = false;
      if (control & (1u << 15)) break;  // a start code follows: the slice ends
      if (control & (1u << 14)) throw std::string("BDEC found a code error");
    }
    if (pending_ && static_cast<uint32_t>(address) + 1 == mbWidth_ * mbHeight_) {
      pending_ = false;
      finished_.push_back(picture_);
    }
  }
  void Place(uint32_t address) {
    const uint32_t mx = address % mbWidth_, my = address / mbWidth_;
    const uint8_t* mb = bus_.Ram() + kOutputAddress;
    const auto sample = [&](int i) { return static_cast<uint8_t>(mb[2 * i]); };
    const uint32_t stride = mbWidth_ * 16;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x)
        picture_.y[(16 * my + y) * stride + 16 * mx + x] = sample(16 * y + x);
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        picture_.u[(8 * my + y) * stride / 2 + 8 * mx + x] = sample(256 + 8 * y + x);
        picture_.v[(8 * my + y) * stride / 2 + 8 * mx + x] = sample(320 + 8 * y + x);
      }
    }
  }

  bool alternateScanMatrix_;
  std::vector<IpuPicture> finished_;
  std::vector<uint8_t> stream_;
  size_t sent_ = 0;
  uint32_t width_ = 0, height_ = 0, mbWidth_ = 0, mbHeight_ = 0;
  bool mpeg2_ = false;
  bool progressive_ = true;
  uint32_t idp_ = 0;
  bool framePredFrameDct_ = true;
  bool qScaleType_ = false, intraVlc_ = false, alternate_ = false;
  uint32_t type_ = 0;
  IpuPicture picture_;
  bool pending_ = false;
};

}  // namespace ps2host::testing
