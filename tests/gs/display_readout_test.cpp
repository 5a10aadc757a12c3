/*
 * Checks how a Gs model turns its registers and local memory into pictures, and how its state is
 * saved, restored and recorded. Each test builds its own model, sets it up through WritePrivileged
 * for the display circuits or WriteRegister and GifRun for drawing state, and then reads back
 * through ReadDisplay, SaveBmp, ReadPixels, Restore or WriteReplay. The helpers at the top pack
 * display registers, while ReadReplay parses a recorded stream independently of the code that
 * wrote it. Screenshots and replays pass through temporary files, and the final image comparison
 * depends on external ImageMagick programs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs_model.h"
#include "platform/process.h"
#include "tests/gs/gs_test_support.h"

namespace ps2host::gs {
namespace {

namespace fs = std::filesystem;
using testing::GifTag;
using testing::GifWords;

constexpr uint32_t kNoSource = 0xFFFFFFFF;
constexpr uint32_t kPmode = 0x12000000;
constexpr uint32_t kSmode2 = 0x12000020;
constexpr uint32_t kDispfb1 = 0x12000070;
constexpr uint32_t kDisplay1 = 0x12000080;
constexpr uint32_t kDispfb2 = 0x12000090;
constexpr uint32_t kDisplay2 = 0x120000A0;

// Packs FBP from bit 0, FBW from bit 9, PSM from bit 15, DBX from bit 32 and DBY from bit 43.
// Nothing is masked, so an argument too wide for its field would spill into the next one. FBW
// counts units of 64 pixels: 10 describes a 640-pixel buffer.
uint64_t Dispfb(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t dbx = 0, uint32_t dby = 0) {
  return fbp | (uint64_t{fbw} << 9) | (uint64_t{psm} << 15) | (uint64_t{dbx} << 32) |
         (uint64_t{dby} << 43);
}
// DW and DH hold one less than the size, and DW counts magnified units. Display(2559, 3, 447, 0)
// therefore means (2559 + 1) / (3 + 1) = 640 columns and 447 + 1 = 448 lines.
uint64_t Display(uint32_t dw, uint32_t magh, uint32_t dh, uint32_t magv) {
  return (uint64_t{magh} << 23) | (uint64_t{magv} << 27) | (uint64_t{dw} << 32) |
         (uint64_t{dh} << 44);
}

// The process id in the name keeps test processes that run at once and share the temporary
// directory from overwriting each other's files.
fs::path TempFile(const std::string& name) {
  return fs::path(::testing::TempDir()) /
         (std::to_string(platform::CurrentProcessId()) + "_" + name);
}

TEST(DisplayReadout, CircuitChoiceAndDisplaySize) {
  auto gs = std::make_unique<Gs>();
  std::vector<uint32_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  EXPECT_FALSE(gs->ReadDisplay(pixels, width, height));
  uint32_t fbp = 0, fbw = 0, psm = 0;
  EXPECT_FALSE(gs->DisplayBuffer(fbp, fbw, psm));
  EXPECT_EQ(gs->DisplayHeight(), 1u);  // circuit 1 with a zero DISPLAY: DH + 1 lines

  // PMODE has not been written yet, so a DISPFB2 with a nonzero width is enough here to select
  // circuit 2.
  gs->WritePrivileged(kDispfb2, Dispfb(3, 2, kPsmCt16));
  gs->WritePrivileged(kDisplay2, Display(2559, 3, 447, 0));
  EXPECT_TRUE(gs->DisplayBuffer(fbp, fbw, psm));
  EXPECT_EQ(fbp, 3u);
  EXPECT_EQ(fbw, 2u);
  EXPECT_EQ(psm, kPsmCt16);
  ASSERT_TRUE(gs->ReadDisplay(pixels, width, height));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 448u);
  EXPECT_EQ(pixels.size(), 640u * 448);
  // DW below MAGH and sizes beyond 1024 fall back to 640 x 448.
  gs->WritePrivileged(kDisplay2, Display(2, 3, 2047, 0));
  // The register now works out to (2 + 1) / (3 + 1) = 0 columns and 2047 + 1 = 2048 lines, so
  // neither size can be used.
  ASSERT_TRUE(gs->ReadDisplay(pixels, width, height));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 448u);
  // EN1 picks circuit 1 even with DISPFB2 set; FBW 0 gives no buffer but still its fields.
  gs->WritePrivileged(kPmode, 1);
  gs->WritePrivileged(kDispfb1, Dispfb(7, 0, 0));
  EXPECT_FALSE(gs->DisplayBuffer(fbp, fbw, psm));
  EXPECT_EQ(fbp, 7u);
  EXPECT_FALSE(gs->ReadDisplay(pixels, width, height));
}

TEST(DisplayReadout, FieldModeSixteenBitColoursAndOffsets) {
  auto gs = std::make_unique<Gs>();
  gs->WritePrivileged(kPmode, 2);
  // DBX 2 and DBY 1 move the picture's origin, so buffer pixel (2, 1) must come out as picture
  // pixel (0, 0).
  gs->WritePrivileged(kDispfb2, Dispfb(0, 1, kPsmCt16, 2, 1));
  gs->WritePrivileged(kDisplay2, Display(63, 0, 7, 0));
  gs->WritePrivileged(kSmode2, 3);
  // Row 0 gets white and each later row its own number, which sits in the five red bits and so
  // identifies the row. The coordinates include the 2, 1 display offset.
  for (uint32_t y = 0; y < 8; ++y) gs->WritePixel(0, 1, 2, y + 1, kPsmCt16, y == 0 ? 0x7FFF : y);
  // With both SMODE2 bits set, the 7 + 1 display lines are halved to 4 buffer rows, while
  // ReadDisplay still returns 8 rows.
  EXPECT_EQ(gs->DisplayHeight(), 4u);
  std::vector<uint32_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  ASSERT_TRUE(gs->ReadDisplay(pixels, width, height));
  EXPECT_EQ(width, 64u);
  EXPECT_EQ(height, 8u);
  // Five-bit channels are only shifted up by three: 31 << 3 is 0xF8, not 0xFF. The alpha byte
  // stays 0.
  EXPECT_EQ(pixels[0], 0x00F8F8F8u);
  EXPECT_EQ(pixels[64], 0x00F8F8F8u);   // each buffer row twice
  EXPECT_EQ(pixels[128], 0x00080000u);  // red 1 << 3 lands in bits 16-23
  // 32-bit buffers trade R and B and keep alpha.
  gs->WritePrivileged(kDispfb2, Dispfb(0, 1, kPsmCt32));
  gs->WritePrivileged(kSmode2, 0);
  gs->WritePixel(0, 1, 0, 0, kPsmCt32, 0x80332211);
  ASSERT_TRUE(gs->ReadDisplay(pixels, width, height));
  // The stored word has R 0x11, G 0x22 and B 0x33 from the low byte up; the display word has B
  // lowest, and alpha 0x80 stays on top.
  EXPECT_EQ(pixels[0], 0x80112233u);
}

// Returns what the tool printed and drops its exit code, so callers judge by text alone. A tool
// that cannot start yields a text that matches no expected result.
std::string RunTool(const std::vector<std::string>& command) {
  platform::SpawnOptions options;
  options.captureOutput = true;
  // ImageMagick's compare prints its metric on standard error, so without this the result would be
  // missing from the returned text.
  options.errorsToOutput = true;
  auto child = platform::SpawnProcess(command, options);
  if (child == nullptr) return "(not started)";
  std::string output;
  child->ReadOutput(&output);
  int code = -1;
  child->Wait(60'000'000'000, &code);
  return output;
}

TEST(DisplayReadout, ScreenshotsAreTheDisplayedPictureForImageMagick) {
  std::ifstream in(testing::GsFixture("gs_display.bin"), std::ios::binary);
  ASSERT_TRUE(in) << "the Python model's picture is missing";
  const std::vector<uint8_t> picture((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  ASSERT_EQ(picture.size(), 640u * 448 * 4);
  auto gs = std::make_unique<Gs>();
  testing::Upload(*gs, 0, 10, kPsmCt32, 0, 0, 640, 448, picture);
  gs->WritePrivileged(kPmode, 1);
  gs->WritePrivileged(kDispfb1, Dispfb(0, 10, kPsmCt32));
  gs->WritePrivileged(kDisplay1, Display(2559, 3, 447, 0));
  const fs::path bmp = TempFile("screen.bmp");
  ASSERT_TRUE(gs->SaveBmp(bmp.string()));
  // 14 bytes of file header, 40 of info header and 640 * 448 * 4 = 1146880 bytes of pixels make
  // 1146934.
  ASSERT_EQ(fs::file_size(bmp), 1146934u);
  std::ifstream file(bmp, std::ios::binary);
  std::vector<uint8_t> header(54);
  file.read(reinterpret_cast<char*>(header.data()), 54);
  int32_t storedHeight = 0;
  std::memcpy(&storedHeight, &header[22], 4);
  // Offset 22 holds the BMP height; a negative one means that rows are stored from the top down.
  // Offset 28 holds the bits per pixel.
  EXPECT_EQ(storedHeight, -448);
  EXPECT_EQ(header[28], 32);

  const std::string identify = platform::FindProgram("identify");
  const std::string compare = platform::FindProgram("compare");
  if (identify.empty() || compare.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  EXPECT_EQ(RunTool({identify, "-format", "%w %h", bmp.string()}), "640 448");
  // AE counts the pixels that differ, so "0" means the same picture, and "null:" discards the
  // difference image.
  EXPECT_EQ(RunTool({compare, "-metric", "AE", bmp.string(), testing::GsFixture("gs_display.png"),
                     "null:"}),
            "0");
  // After a failed check the picture stays on disk, where it can be looked at.
  if (!HasFailure()) fs::remove(bmp);
}

TEST(DisplayReadout, FailedScreenshotWritesReportFailure) {
  auto gs = std::make_unique<Gs>();
  EXPECT_FALSE(gs->SaveBmp(TempFile("nothing.bmp").string()));  // nothing displayed
  // The refusal has to come before the file is created, or an empty picture would be left behind.
  EXPECT_FALSE(fs::exists(TempFile("nothing.bmp")));
  gs->WritePrivileged(kPmode, 1);
  gs->WritePrivileged(kDispfb1, Dispfb(0, 10, kPsmCt32));
  EXPECT_FALSE(gs->SaveBmp("/nonexistent-folder/screen.bmp"));
  // Opening /dev/full succeeds and the error appears only when data is written out, unlike the
  // missing folder above, where the open itself fails. The device does not exist on every
  // platform.
  if (fs::exists("/dev/full")) {
    EXPECT_FALSE(gs->SaveBmp("/dev/full"));  // a full disk
  }
}

TEST(DisplayReadout, RestoreUndoesAReplayButKeepsItsDrawing) {
  auto gs = std::make_unique<Gs>();
  gs->WriteRegister(0x4C, 0x12345);
  gs->WriteRegister(0x00, 4);
  gs->WriteRegister(0x05, 0x10);
  GifWords half;
  half.Tag(GifTag(3, true, 0, 1), 0xE);
  half.Quadword(0x99, 0x3B);
  // Six words are the four of the tag and the low half of the first data quadword. The value 0x99
  // now waits for the register id in the two words still to come.
  gs->GifRun(1, half.words.data(), 6, kNoSource);  // a tag and half an A+D quadword pending
  const auto saved = gs->Save();
  const uint64_t stamp = gs->stateStamp;

  const std::vector<uint32_t> upload =
      testing::UploadWords(0, 1, kPsmCt32, 0, 0, 4, 1, std::vector<uint8_t>(16, 0xAB));
  gs->GifRun(2, upload.data(), static_cast<uint32_t>(upload.size()), kNoSource);
  gs->WriteRegister(0x4C, 0);
  gs->WriteRegister(0x00, 6);
  gs->WriteRegister(0x3B, 5);
  // Completes the pending quadword, so TEXA is written and a loop is used up. Restore must take
  // back both and make the half quadword pending again.
  gs->GifRun(1, half.words.data() + 6, 2, kNoSource);
  gs->Restore(*saved);

  EXPECT_EQ(gs->contexts[0].frame, 0x12345u);
  EXPECT_EQ(gs->prim, 4u);
  EXPECT_EQ(gs->texa, 0u);
  EXPECT_EQ(gs->queuedVertices, 1u);
  EXPECT_EQ(gs->decoder.paths[1].partialCount, 2u);
  // All three loops are still open, because the quadword pending at the time of the save had not
  // been carried out.
  EXPECT_EQ(gs->decoder.paths[1].loopsLeft, 3u);
  EXPECT_EQ(gs->decoder.tagCounts[2], 0u);
  EXPECT_EQ(gs->trxdir, 3u);
  // The registers go back but the stamp moves on, so a stamp noted at the time of the save does
  // not match the restored state.
  EXPECT_GT(gs->stateStamp, stamp);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 0, 0, kPsmCt32), 0xABABABABu);  // local memory keeps it
  EXPECT_EQ(gs->clut, saved->clut);
}

// Reads a "GSRP1" stream into its memory image and a list of record kinds.
struct ReplayRead {
  std::vector<uint8_t> memory;
  std::string kinds;
  // Id or address with its value, for 'R' and 'P' records together in stream order. Other kinds
  // add no entry, so positions here drift from those in kinds after the first such record.
  std::vector<std::pair<uint32_t, uint64_t>> values;
  std::vector<std::vector<uint32_t>> words;
};

ReplayRead ReadReplay(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  ReplayRead read;
  EXPECT_GE(bytes.size(), 5u + Gs::kLocalMemoryBytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "GSRP1");
  read.memory.assign(bytes.begin() + 5, bytes.begin() + 5 + Gs::kLocalMemoryBytes);
  size_t at = 5 + Gs::kLocalMemoryBytes;
  // Records are packed without alignment, so numbers are copied out rather than read through a
  // cast pointer.
  const auto u32 = [&bytes](size_t offset) {
    uint32_t value;
    std::memcpy(&value, &bytes[offset], 4);
    return value;
  };
  while (at < bytes.size()) {
    const char kind = static_cast<char>(bytes[at]);
    read.kinds += kind;
    // One byte of kind, four of id or address and eight of value make 13.
    if (kind == 'R' || kind == 'P') {
      uint64_t value;
      std::memcpy(&value, &bytes[at + 5], 8);
      read.values.emplace_back(u32(at + 1), value);
      at += 13;
    } else if (kind == 'W') {
      // The size at offset 2 is in bytes, hence the division; the byte at offset 1 is skipped.
      // Four words take 6 + 16 = 22 bytes.
      const uint32_t count = u32(at + 2) / 4;
      read.words.emplace_back(count);
      std::memcpy(read.words.back().data(), &bytes[at + 6], 4 * count);
      at += 6 + 4 * count;
    } else if (kind == 'N') {
      at += 5 + 4 * u32(at + 1);
    } else if (kind == 'M') {
      // The word count sits at offset 9, after which the payload follows. The 13-byte record
      // written by the test's hook has count 0 and so no payload.
      at += 13 + 4 * u32(at + 9);
    } else {
      // A kind without payload, such as the closing 'V'.
      at += 1;
    }
  }
  // Landing exactly on the end shows that the record lengths added up; a wrong length would
  // overshoot or be read as further kinds.
  EXPECT_EQ(at, bytes.size());
  return read;
}

TEST(DisplayReadout, ReplayStreamHeadAndRecords) {
  auto gs = std::make_unique<Gs>();
  gs->localMemory[123] = 0x45;
  gs->WriteRegister(0x06, 0x1234);
  gs->WriteRegister(0x4D, 0x777);
  gs->WriteRegister(0x0A, uint64_t{0x66} << 56);
  gs->WritePrivileged(kDispfb1, 0x999);
  gs->replayHook = [](std::FILE* stream) {
    const uint8_t mesh[13] = {'M', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::fwrite(mesh, 1, sizeof mesh, stream);
  };
  const fs::path path = TempFile("replay.bin");
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  // Writes the head at once and records from here on. The caller keeps ownership of the stream: it
  // stops the recording with nullptr, may add records of its own, and closes the file last.
  gs->WriteReplay(stream);
  const uint32_t words[4] = {0x8001, 0x10000000, 0xE, 0};
  gs->GifRun(3, words, 4, kNoSource);
  // Recorded although the model keeps no field for this address.
  gs->WritePrivileged(0x12000010, 1);
  const uint32_t native[2] = {1, 2};
  gs->NativeDraw(native, 2);
  gs->WriteReplay(nullptr);
  gs->GifRun(3, words, 4, kNoSource);  // after the stop: not recorded
  std::fputc('V', stream);
  std::fclose(stream);

  const ReplayRead read = ReadReplay(path);
  EXPECT_EQ(read.memory[123], 0x45);
  // The head gives 40 'R', 6 'P' and the hook's 'M'. Then come the three calls made while
  // recording, as 'W', 'P' and 'N', and the 'V' put in by hand.
  EXPECT_EQ(read.kinds, std::string(40, 'R') + std::string(6, 'P') + "MWPNV");
  // TEXCLUT and TEXA come before the TEX0s whose CLD 1 makes a reader load the CLUT with them.
  EXPECT_EQ(read.values[0].first, 0x1Cu);
  EXPECT_EQ(read.values[1].first, 0x3Bu);
  // CLD starts at bit 61, so the stored 0x1234 comes back with 1 << 61 added.
  EXPECT_EQ(read.values[2], (std::pair<uint32_t, uint64_t>{0x06, 0x2000000000001234ull}));
  EXPECT_EQ(read.values[14].first, 0x07u);
  EXPECT_EQ(read.values[24], (std::pair<uint32_t, uint64_t>{0x4D, 0x777}));
  EXPECT_EQ(read.values[35], (std::pair<uint32_t, uint64_t>{0x0A, uint64_t{0x66} << 56}));
  EXPECT_EQ(read.values[41], (std::pair<uint32_t, uint64_t>{kDispfb1, 0x999}));
  // Entries 0 to 45 belong to the head, so 46 is the first write recorded live; 'M' and 'W' add
  // nothing to this list.
  EXPECT_EQ(read.values[46], (std::pair<uint32_t, uint64_t>{0x12000010, 1}));
  ASSERT_EQ(read.words.size(), 1u);
  EXPECT_EQ(read.words[0], (std::vector<uint32_t>(words, words + 4)));
  fs::remove(path);
}

// The texture of the registers as the sampler reads it: TEXA's alphas on 16-bit texels, the CLUT
// on 8-bit ones, the clamp's region on the columns, and a draw state rebuilt when stale.
TEST(DisplayReadout, ReadPixelsDecodesTheCurrentTextureAtLevelZero) {
  auto gs = std::make_unique<Gs>();
  constexpr uint32_t kBase = 0x200;
  const uint32_t row[4] = {0x801F, 0x03E0, 0x0000, 0x7C00};
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) gs->WritePixel(kBase, 1, x, y, kPsmCt16, row[x]);
  }
  // TBW 1 is a 64-pixel buffer, TW 2 gives 1 << 2 = 4 columns and TH 1 gives 2 rows. CLD stays 0,
  // so writing this value loads no CLUT.
  const auto tex0 = [](uint32_t psm) {
    return uint64_t{kBase} | uint64_t{1} << 14 | uint64_t{psm} << 20 | uint64_t{2} << 26 |
           uint64_t{1} << 30;
  };
  gs->WriteRegister(0x06, tex0(kPsmCt16));
  gs->WriteRegister(0x3B, 0x11 | 1 << 15 | uint64_t{0x99} << 32);  // TA0, AEM, TA1
  gs->drawStateStale = true;
  std::vector<uint32_t> pixels;
  uint32_t width = 0, height = 0;
  gs->ReadPixels(pixels, width, height);
  ASSERT_EQ(width, 4u);
  ASSERT_EQ(height, 2u);
  // 0x801F has its alpha bit set and takes TA1, 0x99; 0x03E0 and 0x7C00 take TA0, 0x11. AEM makes
  // the all-zero texel fully transparent. Red stays in the low byte here, unlike in ReadDisplay.
  EXPECT_THAT(pixels, ::testing::ElementsAre(0x990000F8u, 0x1100F800u, 0x00000000u, 0x11F80000u,
                                             0x990000F8u, 0x1100F800u, 0x00000000u, 0x11F80000u));

  // Region clamp over columns 1-2, and an 8-bit texture through the CLUT.
  gs->WriteRegister(0x08, 2 | uint64_t{1} << 4 | uint64_t{2} << 14);
  gs->drawStateStale = true;
  gs->ReadPixels(pixels, width, height);
  // Column 0 is clamped up to texel 1, the green one, and column 3 down to texel 2, the black one.
  EXPECT_EQ(pixels[0], 0x1100F800u);
  EXPECT_EQ(pixels[3], 0x00000000u);
  gs->WriteRegister(0x08, 0);
  for (uint32_t x = 0; x < 4; ++x) gs->WritePixel(kBase, 1, x, 0, kPsmT8, x + 5);
  // The texels hold 5 to 8, so entries 5 to 8 are filled directly. Writing TEX0 afterwards keeps
  // them because its CLD is 0.
  for (uint32_t i = 0; i < 4; ++i) (*gs->clut)[i + 5] = 0xA0000000u + i;
  gs->WriteRegister(0x06, tex0(kPsmT8));
  gs->drawStateStale = true;
  gs->ReadPixels(pixels, width, height);
  EXPECT_THAT(std::vector<uint32_t>(pixels.begin(), pixels.begin() + 4),
              ::testing::ElementsAre(0xA0000000u, 0xA0000001u, 0xA0000002u, 0xA0000003u));
}

}  // namespace
}  // namespace ps2host::gs
