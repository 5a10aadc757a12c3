#pragma once

// GIF packets of small scenes for the in-between picture's tests, frames recorded the way the
// model records them, and the check of a replayed picture against the reference renderer.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs_model.h"
#include "gs/gs_recording.h"
#include "gs/picture_blend.h"
#include "tests/gs/gs_scene.h"

namespace ps2host::blend_testing {

using Quadword = std::array<uint32_t, 4>;
using Words = std::vector<uint32_t>;

inline constexpr uint32_t kPrimTriangle = 3, kPrimStrip = 4, kPrimSprite = 6, kIip = 8;
inline constexpr uint32_t kDPrim = 0, kDRgbaq = 1, kDSt = 2, kDXyzf2 = 4, kDXyz2 = 5, kDFog = 10,
                          kDAd = 14;

inline uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}
inline float Float(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

inline Quadword Colour(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0x80) {
  return {r, g, b, a};
}
inline Quadword Position(uint32_t x16, uint32_t y16, uint32_t z = 0) { return {x16, y16, z, 0}; }
inline Quadword PositionFog(uint32_t x16, uint32_t y16, uint32_t z, uint32_t fog) {
  return {x16, y16, z << 4, fog << 4};
}
inline Quadword Stq(float s, float t, float q) { return {Bits(s), Bits(t), Bits(q), 0}; }

// A PACKED packet whose PRIM comes with the tag, one loop per vertex.
inline Words Packed(uint32_t prim, const std::vector<uint32_t>& descriptors,
                    const std::vector<std::vector<Quadword>>& loops, bool pre = true) {
  uint64_t regs = 0;
  for (size_t i = 0; i < descriptors.size(); ++i) regs |= uint64_t{descriptors[i]} << (4 * i);
  gs::testing::GifWords gif;
  gif.Tag(gs::testing::GifTag(static_cast<uint32_t>(loops.size()), true, 0,
                              static_cast<uint32_t>(descriptors.size()), pre, prim),
          regs);
  for (const auto& loop : loops) {
    for (const Quadword& q : loop) gif.words.insert(gif.words.end(), q.begin(), q.end());
  }
  return gif.words;
}

// A flat sprite over pixels (x, y)-(x + w, y + h).
inline Words Sprite(int x, int y, int w, int h, Quadword colour = Colour(200, 40, 90)) {
  return Packed(
      kPrimSprite, {kDRgbaq, kDXyz2},
      {{colour, Position(x * 16, y * 16)}, {colour, Position((x + w) * 16, (y + h) * 16)}});
}

inline Words Join(const std::vector<Words>& packets) {
  Words words;
  for (const Words& packet : packets) words.insert(words.end(), packet.begin(), packet.end());
  return words;
}

// A frame recorded the way the model records it: its recording pointer on while the packets run.
inline GsRecording Record(const std::vector<Words>& packets) {
  gs::Gs model;
  GsRecording recording;
  model.recording = &recording;
  for (const Words& packet : packets) {
    model.GifRun(2, packet.data(), static_cast<uint32_t>(packet.size()), 0xFFFFFFFF);
  }
  return recording;
}

inline const BlendWindow kWindow = BlendWindow::FromOffset(0);

// Replays a recording into the process's model after the standard set-up and the real frame's
// words, the way the frame-end step does, and counts the displayed pixels that differ from the
// reference renderer's drawing of the same set-up and frame followed by the expected packets.
inline void PictureDifference(const GsRecording& out, const std::vector<Words>& expected,
                              const std::string& name, const std::vector<Words>& frame,
                              size_t* differ) {
  *differ = ~size_t{0};
  gs::testing::SceneStream stream;
  stream.StandardSetUp();
  for (const Words& words : frame) stream.Gif(words);
  const std::vector<uint8_t> setUp = stream.Bytes();
  stream.Gif(Join(expected));
  const gs::testing::ReferenceResult reference = gs::testing::RunReference(stream.Bytes(), name);
  ASSERT_TRUE(reference.ran) << reference.output;

  gs::Gs& model = gs::GetGs();
  ASSERT_TRUE(gs::testing::ApplyStream(model, setUp));
  const std::shared_ptr<gs::Gs::Saved> saved = model.Save();
  model.decoder.paths = {};
  out.Replay({0, 0}, out.End());
  model.FinishJobs();
  std::vector<uint32_t> pixels;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(model.ReadDisplay(pixels, width, height));
  model.Restore(*saved);
  ASSERT_EQ(width, reference.width);
  ASSERT_EQ(height, reference.height);
  ASSERT_EQ(pixels.size(), reference.display.size());
  *differ = 0;
  for (size_t i = 0; i < pixels.size(); ++i) *differ += pixels[i] != reference.display[i] ? 1 : 0;
}

// The same, expecting the picture to be the reference's.
inline void ExpectPicture(const GsRecording& out, const std::vector<Words>& expected,
                          const std::string& name, const std::vector<Words>& frame = {}) {
  size_t differ = 0;
  PictureDifference(out, expected, name, frame, &differ);
  EXPECT_EQ(differ, 0u) << "pixels differing from the reference";
}

}  // namespace ps2host::blend_testing
