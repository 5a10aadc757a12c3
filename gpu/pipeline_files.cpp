// The key files and the driver's cache blob carried from run to run, and the pure rules of
// pipeline keys. What comes from a file is outside input: it is checked before the driver sees it.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>

#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu/pipelines.h"
#include "platform/durable_file.h"

namespace ps2gpu {

// Translates pipeline keys into Vulkan blend state, decoded fields and text lines, and moves the
// key files and the driver's cache blob between disk and memory. Input passes ReadBounded first,
// then CheckPipelineCacheHeader for the blob, or ParsePipelineKeyText and IsRendererPipelineKey
// for keys. DecodePipelineKey and EncodePipelineKey are two halves of one bit layout, which
// BlendStateOf also reads, so a bit moved in one must move in the others. The key functions keep
// no state between calls, while PipelineWarmupProgress reads the shared Counters.
RendererFeatureFlags FeatureFlags;

namespace {

// Inputs A, B, D of the GS blend: 0 source colour, 1 destination colour, 2 zero.
struct BlendTerms {
  VkBlendFactor source;
  VkBlendFactor destination;
  // A Vulkan blend factor cannot be negative, so a term with a minus sign keeps its positive
  // factor and BlendStateOf expresses the sign through the blend operation.
  bool sourceNegated;
  bool destinationNegated;
};

VkBlendFactor OneMinus(VkBlendFactor f) {
  switch (f) {
    case VK_BLEND_FACTOR_DST_ALPHA:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case VK_BLEND_FACTOR_SRC1_ALPHA:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    default:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  }
}

// Splits (A - B) x C + D into one factor per side. For A=0, B=1, C=0, D=1 the source gets
// SRC_ALPHA and the destination ONE_MINUS_SRC_ALPHA, the usual alpha blend. With dual-source
// blending the factor comes from the fragment shader's second output instead.
BlendTerms TermsOf(uint32_t a, uint32_t b, uint32_t c, uint32_t d, bool dualSource) {
  const VkBlendFactor f = c == 1       ? VK_BLEND_FACTOR_DST_ALPHA
                          : dualSource ? VK_BLEND_FACTOR_SRC1_ALPHA
                                       : VK_BLEND_FACTOR_SRC_ALPHA;
  const VkBlendFactor g = OneMinus(f);
  BlendTerms t{};
  // Each side's term: (A - B) x C + D over the input that side stands for (0 source, 1 dest).
  auto side = [&](uint32_t input, VkBlendFactor* factor, bool* negated) {
    if (a == input && b != input) {
      *factor = d == input ? VK_BLEND_FACTOR_ONE : f;
    } else if (a != input && b == input) {
      // The input is subtracted and also added whole through D, so its weight is 1 - C and stays
      // positive; without D the weight is -C and needs the negated flag.
      if (d == input) {
        *factor = g;
      } else {
        *factor = f;
        *negated = true;
      }
    } else {
      *factor = d == input ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_ZERO;
    }
  };
  side(0, &t.source, &t.sourceNegated);
  side(1, &t.destination, &t.destinationNegated);
  return t;
}

void Line(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "[gpu] %s ignored (%s)\n", path.c_str(), reason.c_str());
}

// Reads a regular file whole when it is at most `limit` bytes; false with the reason, and
// *missing when there is no file at all.
bool ReadBounded(const std::string& path, uint64_t limit, std::string* bytes, bool* missing,
                 std::string* reason) {
  namespace fs = std::filesystem;
  std::error_code error;
  *missing = false;
  // status() follows symbolic links, so a link to a regular file is accepted.
  const fs::file_status status = fs::status(path, error);
  // Tested before `error`, because a missing path may set the error code as well, and callers stay
  // silent only when *missing is set.
  if (status.type() == fs::file_type::not_found) {
    *missing = true;
    return false;
  }
  if (error) {
    *reason = error.message();
    return false;
  }
  if (status.type() != fs::file_type::regular) {
    *reason = "not a regular file";
    return false;
  }
  const uint64_t size = fs::file_size(path, error);
  if (error) {
    *reason = error.message();
    return false;
  }
  // The size is checked before any byte is read, so an oversized file costs no memory.
  if (size > limit) {
    *reason = "larger than " + std::to_string(limit >> 20) + " MiB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *reason = "cannot be opened";
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *reason = "cannot be read";
    bytes->clear();
    return false;
  }
  return true;
}

// The copy avoids an unaligned read. The caller must make sure that offset + 4 lies within the
// blob; CheckPipelineCacheHeader does so by requiring 32 bytes first.
uint32_t ReadU32(std::string_view blob, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, blob.data() + offset, 4);
  return value;
}

}  // namespace

VkPipelineColorBlendAttachmentState BlendStateOf(uint32_t key, bool dualSource) {
  VkPipelineColorBlendAttachmentState state{};
  // Channels are stored inverted: 0 in bits 9 to 12 writes all four, and 8 there gives mask 7,
  // which leaves alpha untouched.
  state.colorWriteMask = ~(key >> 9) & 0xF;
  state.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
  state.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
  state.colorBlendOp = VK_BLEND_OP_ADD;
  // Only colour is blended. The alpha factors stay ONE and ZERO, so the source alpha replaces the
  // stored one even when blending is on.
  state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  state.alphaBlendOp = VK_BLEND_OP_ADD;
  // Bits 13 and 14 hold a logic operation and bit 15 selects blending in the shader; either one
  // rules out fixed-function blending, whatever bit 0 says.
  if ((key & 1) == 0 || (key & 0xE000) != 0) return state;
  state.blendEnable = VK_TRUE;
  const BlendTerms t =
      TermsOf((key >> 1) & 3, (key >> 3) & 3, (key >> 5) & 3, (key >> 7) & 3, dualSource);
  state.srcColorBlendFactor = t.source;
  state.dstColorBlendFactor = t.destination;
  if (t.sourceNegated && t.destinationNegated) {
    state.srcColorBlendFactor = VK_BLEND_FACTOR_ZERO;
    state.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
  } else if (t.sourceNegated) {
    // Reverse subtract computes destination minus source. Key 0x85 (A=2, B=0, C=0, D=1) lands
    // here: the destination at factor ONE minus the source times its alpha.
    state.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
  } else if (t.destinationNegated) {
    state.colorBlendOp = VK_BLEND_OP_SUBTRACT;
  }
  return state;
}

// The result is at least 1, so a queued job has a worker to take it. Text that is not a number
// parses as 0 and gives 1, and a negative number turns into a huge unsigned one and is cut to 64.
// Without the variable, 6 processors give 3 workers and 18 or more give 8.
uint32_t PipelineWorkerCount(const char* variable, int processors) {
  if (variable != nullptr) {
    const long long value = std::strtoll(variable, nullptr, 10);
    if (value == 0) return 1;
    return static_cast<uint32_t>(
        std::min<unsigned long long>(static_cast<unsigned long long>(value), 64));
  }
  if (processors >= 18) return 8;
  if (processors > 1) return static_cast<uint32_t>(processors / 2);
  return 1;
}

// Reads hexadecimal digits up to the first other character, so a trailing '\r' or remark does no
// harm. A line without any digit yields 0 rather than nullopt, and callers must expect that key.
std::optional<uint64_t> ParsePipelineKeyLine(std::string_view line, int bits) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
  // strtoull takes a sign and negates; a negative key is junk, not a huge key.
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) return std::nullopt;
  if (line.substr(i, 2) == "0x" || line.substr(i, 2) == "0X") i += 2;
  uint64_t value = 0;
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  const uint64_t limit = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    // Checked before the shift, which could push the top digit out of 64 bits unseen. With 32 bits
    // the bound is 0x0FFFFFFF, so a ninth digit after 10000000 is refused.
    if (value > (limit >> 4)) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
    if (value > limit) return std::nullopt;
  }
  return value;
}

std::vector<uint64_t> ParsePipelineKeyText(std::string_view text, int bits) {
  std::vector<uint64_t> keys;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (const auto key = ParsePipelineKeyLine(line, bits)) keys.push_back(*key);
    // Without this break, end + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return keys;
}

std::string FormatPipelineKeys(const std::vector<uint64_t>& keys, bool baked) {
  std::string text;
  // The longest line is 16 digits, a newline and the terminator, 18 bytes in all.
  char line[24];
  for (uint64_t key : keys) {
    if (baked) {
      std::snprintf(line, sizeof line, "%016llX\n", static_cast<unsigned long long>(key));
    } else {
      std::snprintf(line, sizeof line, "%08X\n", static_cast<uint32_t>(key));
    }
    text += line;
  }
  return text;
}

std::optional<PipelineKeyState> DecodePipelineKey(uint64_t wide) {
  PipelineKeyState state;
  if (wide > 0xFFFFFFFFull) {
    // Stored as the state byte plus one; bit 7 of the byte is unused.
    const uint64_t stored = wide >> 32;
    if (stored > 0x80) return std::nullopt;
    // The added one keeps state byte 0 distinct from a plain key: it is stored as 1, while a plain
    // key has 0 in its upper half.
    const auto byte = static_cast<uint32_t>(stored - 1);
    state.baked = true;
    state.depthTest = (byte & 1) != 0;
    state.depthWrite = (byte & 2) != 0;
    state.depthCompare = (byte >> 2) & 3;
    state.stencilMode = (byte >> 4) & 3;
    state.clampStream = (byte & 0x40) != 0;
    if (state.stencilMode == 3) return std::nullopt;
  }
  const auto key = static_cast<uint32_t>(wide);
  state.vertexKind = (key >> 28) & 7;
  // Kind 4 would pair the GS vertex stage with a lit fragment stage that reads what it never
  // writes.
  if (state.vertexKind == 4) return std::nullopt;
  state.multisampled = (key & 0x80000000u) != 0;
  state.logicOp = (key >> 13) & 3;
  if (state.logicOp == 3) return std::nullopt;
  state.blend = (key & 1) != 0;
  for (int i = 0; i < 4; ++i) {
    state.blendInputs[i] = (key >> (1 + 2 * i)) & 3;
    if (state.blendInputs[i] == 3) return std::nullopt;
  }
  state.shaderBlend = (key & 0x8000u) != 0;
  state.writtenChannels = ((key >> 9) & 0xF) ^ 0xF;
  // Stored inverted: all on (stored 0) is the ubershader's key.
  const uint32_t features = ~(key >> 16) & 0xFFFu;
  // The feature flags of an ubershader key keep their defaults, since such a key does not say
  // which features a draw uses.
  state.ubershader = features == 0xFFFu;
  if (!state.ubershader) {
    state.textured = (features & 0x1) != 0;
    state.replaced = (features & 0x2) != 0;
    state.mipmaps = (features & 0x4) != 0;
    state.linear = (features & 0x8) != 0;
    state.expand = (features & 0x10) != 0;
    state.scaled = (features & 0x20) != 0;
    state.clamp = (features & 0x40) != 0;
    state.fog = (features & 0x80) != 0;
    state.alphaTest = (features & 0x100) != 0;
    state.pabe = (features & 0x200) != 0;
    state.sixteenBit = (features & 0x800) != 0;
  }
  return state;
}

// Writes the canonical key: fields that have no effect in the given state are left out, so two
// equal states cannot end up as two pipelines. Blend settings are dropped under a logic operation,
// and texture details when nothing is textured.
uint64_t EncodePipelineKey(const PipelineKeyState& s) {
  uint32_t key = 0;
  if (s.logicOp != 0) {
    key = (s.logicOp & 3) << 13;
  } else {
    if (s.blend) {
      key = 1;
      for (int i = 0; i < 4; ++i) key |= (s.blendInputs[i] & 3) << (1 + 2 * i);
    }
    if (s.shaderBlend) key |= 0x8000u;
  }
  key |= ((s.writtenChannels & 0xF) ^ 0xF) << 9;
  if (!s.ubershader) {
    uint32_t features = 0;
    if (s.textured) {
      features |= s.replaced ? 0x2 : 0;
      features |= s.mipmaps ? 0x4 : 0;
      // Mipmaps imply the linear bit, so a key with mipmaps but without it is not canonical.
      features |= s.mipmaps || s.linear ? 0x8 : 0;
      features |= s.expand ? 0x10 : 0;
      features |= s.scaled ? 0x20 : 0;
      features |= s.clamp ? 0x40 : 0;
      features |= 0x1;
    }
    features |= s.fog ? 0x80 : 0;
    features |= s.alphaTest ? 0x100 : 0;
    features |= s.pabe ? 0x200 : 0;
    // DecodePipelineKey does not read this bit. A key where it disagrees with the logic operation
    // is caught by the round trip in IsRendererPipelineKey.
    features |= s.logicOp != 0 ? 0x400 : 0;
    features |= s.sixteenBit ? 0x800 : 0;
    // With fog alone the features are 0x080, stored inverted as 0xF7F, which gives 0x0F7F0000.
    key |= (~features & 0xFFFu) << 16;
  }
  key |= (s.vertexKind & 7) << 28;
  if (s.multisampled) key |= 0x80000000u;
  if (!s.baked) return key;
  // The AND pass of logic masking never writes depth; meshes have no clamp stream.
  const bool depthWrite = s.depthWrite && s.logicOp != 1;
  const uint32_t byte = (s.depthTest ? 1u : 0u) | (depthWrite ? 2u : 0u) |
                        (s.depthCompare & 3) << 2 | (s.stencilMode & 3) << 4 |
                        (s.clampStream && s.vertexKind == 0 ? 0x40u : 0u);
  return BakedKey(key, byte);
}

// A key counts only if decoding and encoding give it back unchanged. Key 0x2 has a blend input but
// no blend bit, comes back as 0 and is refused.
bool IsRendererPipelineKey(uint64_t key) {
  const auto state = DecodePipelineKey(key);
  return state && EncodePipelineKey(*state) == key;
}

// Moves the first key of each group to the front and keeps the order otherwise: groups A, A, B
// become A, B, A. Workers do not build two keys of one group at once, so this spreads them over
// different groups early on.
void OrderWarmupKeys(std::vector<uint64_t>* keys) {
  std::unordered_set<uint32_t> groups;
  std::vector<uint64_t> first;
  std::vector<uint64_t> repeats;
  for (uint64_t key : *keys) {
    (groups.insert(GroupOf(key)).second ? first : repeats).push_back(key);
  }
  first.insert(first.end(), repeats.begin(), repeats.end());
  *keys = std::move(first);
}

// Compares only the 32-byte header with the device; the data behind it is left to the driver, and
// CreatePipelineCache falls back to an empty cache if the driver refuses it.
bool CheckPipelineCacheHeader(std::string_view blob, const VkPhysicalDeviceProperties& device,
                              std::string* reason) {
  if (blob.size() < 32) {
    *reason = "shorter than a pipeline cache header";
    return false;
  }
  if (ReadU32(blob, 0) != 32) {
    *reason = "not a pipeline cache header";
    return false;
  }
  if (ReadU32(blob, 4) != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) {
    *reason = "another header version";
    return false;
  }
  if (ReadU32(blob, 8) != device.vendorID || ReadU32(blob, 12) != device.deviceID) {
    *reason = "another GPU's";
    return false;
  }
  if (std::memcmp(blob.data() + 16, device.pipelineCacheUUID, VK_UUID_SIZE) != 0) {
    *reason = "another driver's";
    return false;
  }
  return true;
}

// Returns an empty string for anything unusable. A missing or empty file is not reported, while
// other failures print one line.
std::string ReadPipelineCacheFile(const std::string& path,
                                  const VkPhysicalDeviceProperties& device) {
  std::string bytes;
  std::string reason;
  bool missing = false;
  if (!ReadBounded(path, kMaxPipelineCacheBytes, &bytes, &missing, &reason)) {
    if (!missing) Line(path, reason);
    return {};
  }
  if (bytes.empty()) return {};
  if (!CheckPipelineCacheHeader(bytes, device, &reason)) {
    Line(path, reason);
    return {};
  }
  return bytes;
}

std::string ReadPipelineKeyFile(const std::string& path) {
  std::string bytes;
  std::string reason;
  bool missing = false;
  // A key file holds at most a few thousand lines of 17 bytes.
  if (!ReadBounded(path, 16ull << 20, &bytes, &missing, &reason)) {
    if (!missing) Line(path, reason);
    return {};
  }
  return bytes;
}

std::string PipelineCachePath(const std::string& name) { return CacheDir() + "/" + name; }

bool WriteFileReplacing(const std::string& path, const void* bytes, size_t length) {
  std::string reason;
  if (ps2host::platform::ReplaceFileDurably(
          path, std::string_view(static_cast<const char*>(bytes), length), ".new", &reason)) {
    return true;
  }
  std::fprintf(stderr, "[gpu] %s not saved (%s)\n", path.c_str(), reason.c_str());
  return false;
}

// Workers also count jobs queued by lookups, so the raw count can pass the total: 43 done of 40 is
// reported as 40 of 40, finished. Either pointer may be null, and a total of 0 means nothing is
// running.
bool PipelineWarmupProgress(size_t* made, size_t* total) {
  const uint64_t all = Counters.warmupTotal.load();
  const uint64_t done = std::min(Counters.warmupByWorkers.load(), all);
  if (made != nullptr) *made = done;
  if (total != nullptr) *total = all;
  return done < all;
}

}  // namespace ps2gpu
