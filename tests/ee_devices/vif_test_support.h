#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"
#include "platform/process.h"

namespace ks2test {

// VIF command words.
inline uint32_t VifCode(uint32_t code, uint32_t immediate = 0, uint32_t num = 0) {
  return code << 24 | (num & 0xFF) << 16 | (immediate & 0xFFFF);
}
inline uint32_t Stcycl(uint32_t cl, uint32_t wl) { return VifCode(0x01, cl | wl << 8); }
inline uint32_t Unpack(uint32_t format, uint32_t num, uint32_t address, bool masked = false,
                       bool isUnsigned = false, bool flg = false) {
  return VifCode(0x60 | (masked ? 0x10 : 0) | format,
                 address | (isUnsigned ? 0x4000 : 0) | (flg ? 0x8000 : 0), num);
}

// A stream bound to a fresh VU of its own, not the process's units.
struct StreamUnderTest {
  explicit StreamUnderTest(int vuIndex, uint8_t vif = 1)
      : vu(std::make_unique<ps2host::Vu>(vuIndex)) {
    stream = std::make_unique<ps2host::VifStream>();
    stream->vu = vu.get();
    stream->vif = vif;
    stream->nativeCapable = vif;
  }
  std::unique_ptr<ps2host::Vu> vu;
  std::unique_ptr<ps2host::VifStream> stream;
};

// Fills data memory with a seeded pattern, so that untouched components can be told apart.
inline void FillPattern(ps2host::Vu& vu, uint32_t seed) {
  std::mt19937 random(seed);
  for (uint64_t i = 0; i < vu.dataBytes / 4; ++i) {
    const uint32_t word = static_cast<uint32_t>(random());
    std::memcpy(vu.data + 4 * i, &word, 4);
  }
}

// Sets an environment knob of the VIF for the life of the object and reads it again.
class ScopedVifKnob {
 public:
  ScopedVifKnob(const char* name, const char* value) : name_(name) {
    ps2host::platform::SetEnvironment(name, value);
    ps2host::vif_detail::ForgetKnobs();
  }
  ~ScopedVifKnob() {
    ps2host::platform::SetEnvironment(name_, nullptr);
    ps2host::vif_detail::ForgetKnobs();
  }
  ScopedVifKnob(const ScopedVifKnob&) = delete;
  ScopedVifKnob& operator=(const ScopedVifKnob&) = delete;

 private:
  const char* name_;
};

// The three ways a stream reaches the VIF: one word at a time through Command (the FIFO), runs
// split at the seed's places through Feed, and whole through Feed on the scalar path.
enum class FeedWay { kCommand, kSplitFeed, kScalarFeed };

inline void FeedStream(ps2host::VifStream& stream, const std::vector<uint32_t>& words, FeedWay way,
                       uint32_t seed) {
  switch (way) {
    case FeedWay::kCommand:
      for (const uint32_t word : words) stream.Command(word);
      return;
    case FeedWay::kSplitFeed: {
      std::mt19937 random(seed);
      for (size_t at = 0; at < words.size();) {
        const size_t piece = std::min<size_t>(words.size() - at, 1 + random() % 7);
        stream.Feed(words.data() + at, static_cast<uint32_t>(piece),
                    0x10000 + 4 * static_cast<uint32_t>(at));
        at += piece;
      }
      return;
    }
    case FeedWay::kScalarFeed: {
      const ScopedVifKnob scalar("PS2HOST_VIF_SCALAR", "1");
      EXPECT_TRUE(ps2host::VifScalar());
      stream.Feed(words.data(), static_cast<uint32_t>(words.size()), 0x10000);
      return;
    }
  }
}

}  // namespace ks2test
