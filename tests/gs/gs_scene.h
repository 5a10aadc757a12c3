/*
 * Packs drawing commands into an in-memory GSRP1 stream and compares what two renderers make of
 * it. The register helpers turn separate fields into the 64-bit values that SceneStream's Ad and
 * Privileged record. Bytes then joins the magic, the memory image and the records into one buffer,
 * which ApplyStream plays into a Gs model and RunReference hands to the Python script through
 * files. DescribeDifference words the outcome for a test message. Writer and readers share the
 * record layouts only by convention, so a change to one of the Put sequences needs the same change
 * in ApplyStream and in the script.
 */
#pragma once

// Scenes for the software renderer: GSRP1 streams built in code, drawn by the model and by the
// independent Python reference renderer.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gs/gs_model.h"
#include "platform/process.h"
#include "tests/gs/gs_test_support.h"
#include "tests/support/test_dirs.h"

namespace ps2host::gs::testing {

// Register ids.
enum : uint32_t {
  kPrim = 0x00,
  kRgbaq = 0x01,
  kSt = 0x02,
  kUv = 0x03,
  kXyzf2 = 0x04,
  kXyz2 = 0x05,
  // Registers that exist per drawing context carry the id of context 1 here; context 2 is the next
  // id, which is why StandardSetUp writes kFrame + 1 and kTest + 1.
  kTex0 = 0x06,
  kClamp = 0x08,
  kTex1 = 0x14,
  kXyoffset = 0x18,
  kPrmodecont = 0x1A,
  kTexclut = 0x1C,
  kMiptbp1 = 0x34,
  kTexa = 0x3B,
  kFogcol = 0x3D,
  kScissor = 0x40,
  kAlpha = 0x42,
  kColclamp = 0x46,
  kTest = 0x47,
  kPabe = 0x49,
  kFba = 0x4A,
  kFrame = 0x4C,
  kZbuf = 0x4E,
};

// Arguments are not masked, so one that is too wide spills into the next field. They are widened
// before the shift because th, at bits 30 to 33, straddles the two 32-bit halves.
inline uint64_t Tex0(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th,
                     uint32_t tcc, uint32_t tfx, uint32_t cbp = 0, uint32_t cpsm = 0,
                     uint32_t csm = 0, uint32_t csa = 0, uint32_t cld = 0) {
  return uint64_t{tbp} | (uint64_t{tbw} << 14) | (uint64_t{psm} << 20) | (uint64_t{tw} << 26) |
         (uint64_t{th} << 30) | (uint64_t{tcc} << 34) | (uint64_t{tfx} << 35) |
         (uint64_t{cbp} << 37) | (uint64_t{cpsm} << 51) | (uint64_t{csm} << 55) |
         (uint64_t{csa} << 56) | (uint64_t{cld} << 61);
}
inline uint64_t FrameReg(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0) {
  return uint64_t{fbp} | (uint64_t{fbw} << 16) | (uint64_t{psm} << 24) | (uint64_t{fbmsk} << 32);
}
// Only the low four bits of the format are stored, so PSMZ32 (0x30) becomes 0 and PSMZ24 (0x31)
// becomes 1. A true zmsk stops depth writes.
inline uint64_t ZbufReg(uint32_t zbp, uint32_t zpsm, bool zmsk) {
  return uint64_t{zbp} | (uint64_t{zpsm & 15} << 24) | (uint64_t{zmsk} << 32);
}
// Both ends are inclusive, and the two x values come before the y values: a full 128 x 96 frame is
// (0, 127, 0, 95).
inline uint64_t ScissorReg(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
  return uint64_t{x0} | (uint64_t{x1} << 16) | (uint64_t{y0} << 32) | (uint64_t{y1} << 48);
}
inline uint64_t TestReg(uint32_t ate, uint32_t atst, uint32_t aref, uint32_t afail, uint32_t date,
                        uint32_t datm, uint32_t zte, uint32_t ztst) {
  return uint64_t{ate} | (uint64_t{atst} << 1) | (uint64_t{aref} << 4) | (uint64_t{afail} << 12) |
         (uint64_t{date} << 14) | (uint64_t{datm} << 15) | (uint64_t{zte} << 16) |
         (uint64_t{ztst} << 17);
}
// a, b, c and d are two-bit selectors for the blend ((A - B) * C >> 7) + D; fix is the constant
// that C can select.
inline uint64_t AlphaReg(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix) {
  return uint64_t{a} | (uint64_t{b} << 2) | (uint64_t{c} << 4) | (uint64_t{d} << 6) |
         (uint64_t{fix} << 32);
}
inline uint64_t ClampReg(uint32_t wms, uint32_t wmt, uint32_t minu, uint32_t maxu, uint32_t minv,
                         uint32_t maxv) {
  return uint64_t{wms} | (uint64_t{wmt} << 2) | (uint64_t{minu} << 4) | (uint64_t{maxu} << 14) |
         (uint64_t{minv} << 24) | (uint64_t{maxv} << 34);
}
// Colour channels must be 0 to 255, since a larger one runs into its neighbour. Q goes in as the
// raw bits of the float, not as a converted integer: 1.0f gives 0x3F800000 in the upper half.
inline uint64_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a, float q = 1.0f) {
  uint32_t qBits;
  std::memcpy(&qBits, &q, 4);
  return r | (g << 8) | (b << 16) | (uint64_t{a} << 24) | (uint64_t{qBits} << 32);
}
inline uint64_t St(float s, float t) {
  uint32_t sBits, tBits;
  std::memcpy(&sBits, &s, 4);
  std::memcpy(&tBits, &t, 4);
  return sBits | (uint64_t{tBits} << 32);
}
inline uint64_t Uv16(uint32_t u16, uint32_t v16) { return u16 | (uint64_t{v16} << 16); }
// Pixel coordinates in 1/16 units.
inline uint64_t Xyz(uint32_t x16, uint32_t y16, uint32_t z) {
  return (x16 & 0xFFFF) | (uint64_t{y16 & 0xFFFF} << 16) | (uint64_t{z} << 32);
}
// Fog takes the top eight bits, so z is cut to 24 bits here, unlike in Xyz.
inline uint64_t Xyzf(uint32_t x16, uint32_t y16, uint32_t z, uint32_t fog) {
  return (x16 & 0xFFFF) | (uint64_t{y16 & 0xFFFF} << 16) | (uint64_t{z & 0xFFFFFF} << 32) |
         (uint64_t{fog} << 56);
}

// A GSRP1 stream: a memory image, then records.
class SceneStream {
 public:
  static constexpr uint32_t kFrameWidth = 128;
  static constexpr uint32_t kFrameHeight = 96;

  // Local memory starts as a fixed pseudo-random pattern, so that blending, the tests and the
  // textures meet varied data.
  SceneStream() : memory_(Gs::kLocalMemoryBytes) {
    // The fixed seed gives the same image on every run. The arithmetic wraps at 32 bits, and the
    // top byte is taken because the low bits of such a generator repeat after short periods.
    uint32_t seed = 0x12345678;
    for (uint8_t& byte : memory_) {
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(seed >> 24);
    }
  }

  // Thirteen bytes: the kind, a 32-bit address and a 64-bit value. ApplyStream steps over the last
  // twelve after reading the kind.
  void Privileged(uint32_t address, uint64_t value) {
    records_.push_back('P');
    PutU32(address);
    PutU64(value);
  }
  // The length field counts bytes, whereas Native and Mesh store a count of words. An empty list
  // leaves no record at all.
  void Gif(const std::vector<uint32_t>& words, uint8_t path = 2) {
    if (words.empty()) return;
    records_.push_back('W');
    records_.push_back(path);
    PutU32(static_cast<uint32_t>(words.size() * 4));
    const size_t at = records_.size();
    records_.resize(at + words.size() * 4);
    std::memcpy(records_.data() + at, words.data(), words.size() * 4);
  }
  // The writes become one A+D packet and take effect in list order. The tag's loop count has 15
  // bits, so a list may hold at most 32767 writes.
  void Ad(const std::vector<std::pair<uint32_t, uint64_t>>& writes) {
    GifWords gif;
    gif.RegistersAd(writes);
    Gif(gif.words);
  }
  void FrameEnd() { records_.push_back('V'); }
  // A native call ('N') and a held mesh ('M') as the GPU bridge's replay writer records them.
  void Native(const std::vector<uint32_t>& words) {
    records_.push_back('N');
    PutU32(static_cast<uint32_t>(words.size()));
    PutWords(words);
  }
  void Mesh(uint64_t key, const std::vector<uint32_t>& words) {
    records_.push_back('M');
    PutU64(key);
    PutU32(static_cast<uint32_t>(words.size()));
    PutWords(words);
  }

  // The common set-up: a 128 x 96 PSMCT32 frame at block 0 shown on circuit 1, Z at block 256,
  // and a full-frame sprite of context 2 into blocks 2048 on, so that every batch is large enough
  // for the drawing pool.
  void StandardSetUp() {
    // Circuit 1 is switched on, its buffer width is 2 units of 64 pixels, and the display size is
    // stored as width and height minus one.
    Privileged(0x12000000, 1);
    Privileged(0x12000070, uint64_t{2} << 9);
    Privileged(0x12000080, (uint64_t{kFrameWidth - 1} << 32) | (uint64_t{kFrameHeight - 1} << 44));
    // Frame and Z bases count 32 blocks each, so Z base 8 is block 256 and frame base 64 is block
    // 2048. The visible frame fills blocks 0 to 191 and therefore meets neither. Primitive 6 is a
    // sprite and 0x200 selects context 2; the second kXyz2 completes the sprite and draws it.
    // Context 1's own frame thus still holds the pseudo-random pattern afterwards.
    Ad({{kPrmodecont, 1},
        {kColclamp, 1},
        {kXyoffset, 0},
        {kXyoffset + 1, 0},
        {kFrame, FrameReg(0, 2, kPsmCt32)},
        {kZbuf, ZbufReg(8, kPsmZ32, false)},
        {kScissor, ScissorReg(0, kFrameWidth - 1, 0, kFrameHeight - 1)},
        {kTest, TestReg(0, 0, 0, 0, 0, 0, 1, 1)},
        {kAlpha, 0},
        {kFrame + 1, FrameReg(64, 2, kPsmCt32)},
        {kZbuf + 1, ZbufReg(80, kPsmZ32, true)},
        {kScissor + 1, ScissorReg(0, kFrameWidth - 1, 0, kFrameHeight - 1)},
        {kTest + 1, TestReg(0, 0, 0, 0, 0, 0, 0, 0)},
        {kPrim, 6 | 0x200},
        {kRgbaq, Rgba(10, 20, 30, 40)},
        {kXyz2, Xyz(0, 0, 0)},
        {kXyz2, Xyz(kFrameWidth * 16, kFrameHeight * 16, 0)}});
  }

  // The image is copied as it stands at this call, so a change made through Memory() counts as
  // initial content even if records were added before it.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out = {'G', 'S', 'R', 'P', '1'};
    out.insert(out.end(), memory_.begin(), memory_.end());
    out.insert(out.end(), records_.begin(), records_.end());
    return out;
  }

  // Callers may overwrite bytes but must keep the size, because readers find the first record at 5
  // + kLocalMemoryBytes.
  std::vector<uint8_t>& Memory() { return memory_; }

 private:
  // Least significant byte first: 0x12000070 is stored as 70 00 00 12.
  void PutU32(uint32_t value) {
    for (int i = 0; i < 4; ++i) records_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void PutU64(uint64_t value) {
    for (int i = 0; i < 8; ++i) records_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void PutWords(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) PutU32(w);
  }
  std::vector<uint8_t> memory_;
  std::vector<uint8_t> records_;
};

// Applies a GSRP1 stream's records to a model the way the replay tool reads them.
inline bool ApplyStream(Gs& gs, const std::vector<uint8_t>& stream) {
  if (stream.size() < 5 + Gs::kLocalMemoryBytes) return false;
  std::memcpy(gs.localMemory.get(), stream.data() + 5, Gs::kLocalMemoryBytes);
  size_t at = 5 + Gs::kLocalMemoryBytes;
  // Records have odd lengths, so a field can sit at any alignment and is copied out instead of
  // read through a cast pointer.
  const auto u32 = [&](size_t offset) {
    uint32_t value;
    std::memcpy(&value, stream.data() + offset, 4);
    return value;
  };
  while (at < stream.size()) {
    const uint8_t kind = stream[at++];
    if (kind == 'R' || kind == 'P') {
      uint64_t value;
      std::memcpy(&value, stream.data() + at + 4, 8);
      if (kind == 'R') {
        gs.WriteRegister(u32(at), value);
      } else {
        gs.WritePrivileged(u32(at), value);
      }
      at += 12;
    } else if (kind == 'W') {
      // The path byte is followed by the length at offset 1 and the data at offset 5. The length
      // must be a multiple of four, since the buffer is sized in whole words.
      const int path = stream[at];
      const uint32_t bytes = u32(at + 1);
      std::vector<uint32_t> words(bytes / 4);
      std::memcpy(words.data(), stream.data() + at + 5, bytes);
      gs.GifRun(path, words.data(), static_cast<uint32_t>(words.size()), 0xFFFFFFFF);
      at += 5 + bytes;
    } else if (kind == 'V') {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// What the reference renderer drew for a stream.
struct ReferenceResult {
  // True once the script exited with 0 and its memory file has the full size. It says nothing
  // about display, which stays empty if that file is shorter than its header.
  bool ran = false;
  std::string output;
  std::vector<uint8_t> memory;
  std::vector<uint32_t> display;
  uint32_t width = 0, height = 0;
};

// A file that cannot be opened gives an empty vector, just like an empty file, so RunReference
// judges by size.
inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

inline bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The close comes first in the condition so that it happens even after a short write, and its
  // result counts because buffered bytes may fail only then.
  return std::fclose(file) == 0 && ok;
}

inline std::string TempFolder() {
  // The default ends in a slash because RunReference appends the file name directly.
  std::string folder = "/tmp/";
  platform::GetEnvironment("TEST_TMPDIR", &folder);
  return folder;
}

// Runs tests/fixtures/gs_reference/gs_reference.py on the stream.
inline ReferenceResult RunReference(const std::vector<uint8_t>& stream, const std::string& name) {
  ReferenceResult result;
  const std::string base = TempFolder() + name;
  if (!WriteWholeFile(base + ".gsrp", stream)) return result;
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  auto child = platform::SpawnProcess(
      {"python3",
       std::string(ks2test::SourceDir()) + "/tests/fixtures/gs_reference/gs_reference.py",
       base + ".gsrp", base + ".memory", base + ".display"},
      options, &result.output);
  if (!child) return result;
  // Output is drained before the wait; in the reverse order a child blocked on a full pipe could
  // not finish.
  child->ReadOutput(&result.output);
  int code = -1;
  // Result files are read only after exit code 0, so leftovers of an earlier run are not taken for
  // the output of a failed one.
  if (!child->Wait(-1, &code) || code != 0) return result;
  result.memory = ReadWholeFile(base + ".memory");
  const std::vector<uint8_t> display = ReadWholeFile(base + ".display");
  // Width and height take the first eight bytes and 32-bit pixels follow: 128 x 96 makes 8 + 49152
  // bytes, hence 12288 entries.
  if (display.size() >= 8) {
    std::memcpy(&result.width, display.data(), 4);
    std::memcpy(&result.height, display.data() + 4, 4);
    result.display.resize((display.size() - 8) / 4);
    std::memcpy(result.display.data(), display.data() + 8, result.display.size() * 4);
  }
  result.ran = result.memory.size() == Gs::kLocalMemoryBytes;
  return result;
}

// The first differing offset of two byte vectors and the number of bytes that differ.
inline std::string DescribeDifference(const std::vector<uint8_t>& a, const uint8_t* b, size_t n) {
  size_t first = n;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (first == n) first = i;
    ++count;
  }
  if (count == 0) return "";
  char text[160];
  std::snprintf(text, sizeof text, "%zu bytes differ, first at 0x%zX (model %02X, reference %02X)",
                count, first, b[first], a[first]);
  return text;
}

// Writes a stream's bytes to a file for the replay tool.
inline void WriteStreamFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the file can be opened as soon as
  // the function returns.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ps2host::gs::testing
