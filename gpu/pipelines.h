#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/vulkan_functions.h"

// Pipeline keys, the worker count, the key files and the driver's cache blob: the parts of
// pipeline management that need no renderer.
namespace ps2gpu {

// Process-wide, rewritten by every renderer Init and read when pipelines are made.
struct RendererFeatureFlags {
  bool dual_source_blend = false;
  bool no_logic_op = false;
  bool pipeline_log = false;
};
extern RendererFeatureFlags FeatureFlags;

inline constexpr uint32_t kNoStateByte = 0xFFFFFFFF;
inline constexpr uint32_t kStandbyMask = 0xF000FFFF;
inline constexpr uint32_t kGroupMask = 0xFFFF8000;

inline uint64_t BakedKey(uint32_t key, uint32_t stateByte) {
  return uint64_t{key} | (uint64_t{stateByte} + 1) << 32;
}
inline uint32_t StateByteOf(uint64_t key) { return static_cast<uint32_t>((key >> 32) - 1); }
inline uint32_t GroupOf(uint64_t key) { return static_cast<uint32_t>(key) & kGroupMask; }

// The colour attachment's blending and write mask of a key; dualSource picks SRC1_ALPHA for the
// source alpha factor.
VkPipelineColorBlendAttachmentState BlendStateOf(uint32_t key, bool dualSource);

// Workers to start: the variable's value (null when unset) as a decimal integer, 0 counting as 1
// and the value taken as unsigned and capped at 64; unset: by the usable processors.
uint32_t PipelineWorkerCount(const char* variable, int processors);

// One key line in the manner of strtoull with base 16 (leading blanks and "0x" taken, parsing
// stops at the first other character, no digits gives 0); nothing when the value does not fit in
// `bits` bits or carries a sign.
std::optional<uint64_t> ParsePipelineKeyLine(std::string_view line, int bits);
// Every line of a key file, parsed as above; lines that do not parse are left out.
std::vector<uint64_t> ParsePipelineKeyText(std::string_view text, int bits);
// "%08X\n" (or "%016llX\n" for baked keys) per key, in the given order.
std::string FormatPipelineKeys(const std::vector<uint64_t>& keys, bool baked);

// A pipeline key taken apart into the choices the batch flush makes. Vertex kinds: 0 the GS
// vertex stage, 1 room, 2 characters, 3 strips, 5 and 6 lit room and characters, 7 a header
// matrix. Blend inputs A, B, D: 0 source, 1 destination, 2 zero; C: 0 source, 1 destination,
// 2 fixed. Logic operations: 0 none, 1 AND, 2 OR. Stencil modes: 0 off, 1 test, 2 write.
struct PipelineKeyState {
  uint32_t vertexKind = 0;
  bool multisampled = false;
  bool blend = false;
  uint32_t blendInputs[4] = {};
  bool shaderBlend = false;
  uint32_t logicOp = 0;
  uint32_t writtenChannels = 0xF;  // bit c: channel c is written
  // The ubershader decides every feature at run time; otherwise the specialised features.
  bool ubershader = true;
  bool textured = false;
  bool replaced = false;
  bool mipmaps = false;  // sampled by level; the batch flush filters whenever it picks levels
  bool linear = false;
  bool expand = false;
  bool scaled = false;
  bool clamp = false;
  bool fog = false;
  bool alphaTest = false;
  bool pabe = false;
  bool sixteenBit = false;
  // Baked keys only: the depth and stencil states.
  bool baked = false;
  bool depthTest = false;
  bool depthWrite = false;
  uint32_t depthCompare = 0;
  uint32_t stencilMode = 0;
  bool clampStream = false;
};

// Every field read as it stands; nothing when a field holds a value no shader or state has.
std::optional<PipelineKeyState> DecodePipelineKey(uint64_t key);
// The key the batch flush composes for these choices (a choice that another one overrides,
// such as blend inputs beside a logic operation, leaves no trace).
uint64_t EncodePipelineKey(const PipelineKeyState& state);

// Whether the renderer itself composes this key (32-bit, or 64-bit with its state byte): it
// decodes and encodes back to the same word. Key files are outside input; a key failing this is
// never built.
bool IsRendererPipelineKey(uint64_t key);

// Stable: the first key of each shader group before the keys that repeat an earlier group.
void OrderWarmupKeys(std::vector<uint64_t>* keys);

// Files above this are refused unread.
inline constexpr uint64_t kMaxPipelineCacheBytes = 256ull << 20;
// Whether a blob starts with this device's Vulkan pipeline cache header (length 32, version 1,
// the device's vendor, device and cache UUID); false with the reason.
bool CheckPipelineCacheHeader(std::string_view blob, const VkPhysicalDeviceProperties& device,
                              std::string* reason);
// The blob of gpu_pipeline_cache.bin for this device; empty when missing, and empty with one
// "[gpu] ... ignored (reason)" line when the file is damaged or not this device's.
std::string ReadPipelineCacheFile(const std::string& path,
                                  const VkPhysicalDeviceProperties& device);
// A key file's text; empty when missing, and empty with one "ignored" line when unreadable.
std::string ReadPipelineKeyFile(const std::string& path);

std::string PipelineCachePath(const std::string& name);
// Writes path + ".new", checks every write and the close, then renames it over path; a failure
// keeps the old file.
bool WriteFileReplacing(const std::string& path, const void* bytes, size_t length);

// made = min(pipelines made by workers, warm-up total); true while made < total.
bool PipelineWarmupProgress(size_t* made, size_t* total);

}  // namespace ps2gpu
