// The pipeline key check of the key files: a key it accepts decodes and encodes back to itself,
// and whatever choices are made, the key they encode to is accepted and decodes to the same key.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "gpu/pipelines.h"

namespace {

void CheckWord(uint64_t word) {
  const auto state = ps2gpu::DecodePipelineKey(word);
  if (ps2gpu::IsRendererPipelineKey(word)) {
    if (!state || ps2gpu::EncodePipelineKey(*state) != word) __builtin_trap();
  }
  if (!state) return;
  const uint64_t canonical = ps2gpu::EncodePipelineKey(*state);
  if (!ps2gpu::IsRendererPipelineKey(canonical)) __builtin_trap();
}

// Choices taken from the bytes, each kept to the values the renderer has.
ps2gpu::PipelineKeyState Choices(const uint8_t* b) {
  static constexpr uint32_t kKinds[7] = {0, 1, 2, 3, 5, 6, 7};
  ps2gpu::PipelineKeyState s;
  s.vertexKind = kKinds[b[0] % 7];
  s.multisampled = (b[0] & 0x80) != 0;
  s.blend = (b[1] & 1) != 0;
  for (int i = 0; i < 4; ++i) s.blendInputs[i] = (b[1 + i] >> 1) % 3;
  s.shaderBlend = (b[1] & 0x80) != 0;
  s.logicOp = b[2] % 3;
  s.writtenChannels = b[3] & 0xF;
  s.ubershader = (b[3] & 0x10) != 0;
  const uint32_t f = b[5] | uint32_t{b[6]} << 8;
  s.textured = f & 1, s.replaced = f & 2, s.mipmaps = f & 4, s.linear = f & 8;
  s.expand = f & 0x10, s.scaled = f & 0x20, s.clamp = f & 0x40, s.fog = f & 0x80;
  s.alphaTest = f & 0x100, s.pabe = f & 0x200, s.sixteenBit = f & 0x400;
  s.baked = (b[7] & 1) != 0;
  s.depthTest = (b[7] & 2) != 0;
  s.depthWrite = (b[7] & 4) != 0;
  s.depthCompare = (b[7] >> 3) & 3;
  s.stencilMode = ((b[7] >> 5) & 3) % 3;
  s.clampStream = (b[7] & 0x80) != 0;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    CheckWord(word);
    CheckWord(word & 0xFFFFFFFFull);
    const uint64_t key = ps2gpu::EncodePipelineKey(Choices(data + at));
    if (!ps2gpu::IsRendererPipelineKey(key)) __builtin_trap();
  }
  // As the warm-up reads a key file: every line that parses goes through the same check.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const int bits : {32, 64}) {
    for (const uint64_t key : ps2gpu::ParsePipelineKeyText(text, bits)) CheckWord(key);
  }
  return 0;
}
