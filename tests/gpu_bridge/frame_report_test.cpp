// The bridge's frame reports, summary and captured pictures over a recording renderer; the BMP
// files are read back by an independent Python reader.
#include "gpu_bridge/frame_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/texture_pack_index.h"
#include "gs/gs_model.h"
#include "tests/gpu_bridge/pack_test_support.h"
#include "tests/gpu_bridge/recording_renderer.h"
#include "tests/support/test_dirs.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// One image the renderer answers a read-back of a target with.
struct Image {
  uint32_t width = 0, height = 0;
  // Row by row without padding, width entries to a row.
  std::vector<uint32_t> pixels;
};

// Position coded in the colour, modulo 256, with alpha 0x40 and low byte 7. Pixel (639, 0) is
// 0x40007F07, which an opaque picture shows as "077F00FF". The alpha is deliberately not opaque,
// so a writer that keeps it is noticed.
Image Pattern(uint32_t width, uint32_t height) {
  Image image{width, height, std::vector<uint32_t>(size_t{width} * height)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      image.pixels[size_t{y} * width + x] = 0x40000000u | (y & 0xFF) << 16 | (x & 0xFF) << 8 | 7;
    }
  }
  return image;
}

// Answers read-backs per FBP from the images the test sets (none: the target is not readable).
class PictureRenderer final : public testing::RecordingRenderer {
 public:
  // Images for reads at the PS2 resolution, and below them those for reads at the internal
  // resolution. Both are looked up by FBP alone; the width and format asked for can only be
  // checked through the noted call.
  std::map<uint32_t, Image> targets;
  std::map<uint32_t, Image> fullTargets;

  bool ReadTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                  uint32_t* width, uint32_t* height) override {
    // Noted before the lookup, so a read-back that finds no image is counted too.
    Note("ReadTarget", {fbp, fbw, psm});
    return Answer(targets, fbp, out, width, height);
  }
  bool ReadTargetFull(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                      uint32_t* width, uint32_t* height) override {
    Note("ReadTargetFull", {fbp, fbw, psm});
    return Answer(fullTargets, fbp, out, width, height);
  }

 private:
  static bool Answer(const std::map<uint32_t, Image>& images, uint32_t fbp,
                     std::vector<uint32_t>* out, uint32_t* width, uint32_t* height) {
    const auto found = images.find(fbp);
    // The outputs stay untouched on a refusal.
    if (found == images.end()) return false;
    *out = found->second.pixels;
    *width = found->second.width;
    *height = found->second.height;
    return true;
  }
};

// The header line and the asked pixels of a BMP as the Python reader sees them.
std::vector<std::string> Probe(const fs::path& path, const std::vector<std::string>& points = {}) {
  std::vector<std::string> argv = {
      "python3", std::string(ks2test::SourceDir()) + "/tests/fixtures/bmp/bmp32_probe.py",
      path.string()};
  // Each "x,y" point adds one line after the header line, in the order given.
  argv.insert(argv.end(), points.begin(), points.end());
  std::string output;
  EXPECT_EQ(testing::RunTool(argv, &output), 0) << path;
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The header line of a w x h top-down 32-bit picture.
std::string Header(uint32_t width, uint32_t height) {
  // Rows of 32-bit pixels need no padding, so the size is a plain product. For 3 x 2 that is 24
  // bytes and the line reads "BM 78 0 54 40 3 -2 1 32 0 24 1 78".
  const uint32_t bytes = width * height * 4;
  std::ostringstream line;
  line << "BM " << bytes + 54 << " 0 54 40 " << width << " -" << height << " 1 32 0 " << bytes
       << " 1 " << bytes + 54;
  return line.str();
}

// Runs the report functions on a bridge whose renderer is a PictureRenderer. These functions find
// the bridge and their switches through process-wide state, so the fixture installs its own bridge
// and puts everything back afterwards.
class FrameReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = std::make_unique<PictureRenderer>();
    // Taken before release() hands the object on. The bridge owns the renderer from then on, and
    // this pointer is only borrowed to set images and read the recorded calls.
    renderer = made.get();
    bridge.renderer = std::make_unique<LockedRenderer>(ps2gpu::GsRendererPointer(made.release()));
    bridge.gs = &gs;
    // Selects the mode in which the GPU draws in place of the software model; the shadow tests
    // turn it off to get comparisons.
    bridge.instead = true;
    switches = TheFrameReportSwitches();
    folder = testing::FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    SetActiveBridge(&bridge);
  }
  void TearDown() override {
    SetActiveBridge(nullptr);
    // Switches and the pack's file count are globals that tests overwrite; left alone, they would
    // change the output of later tests.
    TheFrameReportSwitches() = switches;
    texture_pack::texture_count.store(0);
  }
  // The report's stderr lines of one frame.
  std::string Report(uint64_t frame, const std::string& dumpFolder = {}) {
    ::testing::internal::CaptureStderr();
    GpuFrameReport(frame, dumpFolder);
    return ::testing::internal::GetCapturedStderr();
  }
  void Show(uint32_t fbp, uint32_t fbw, uint32_t psm) {
    gs.pmode = 1;
    // FBP sits at bit 0, FBW at bit 9 and PSM at bit 15. FBP 0x20 with FBW 10 and PSM 0 gives
    // 0x1420.
    gs.dispfb1 = uint64_t{fbp} | uint64_t{fbw} << 9 | uint64_t{psm} << 15;
  }

  gs::Gs gs;
  GpuBridge bridge;
  PictureRenderer* renderer = nullptr;
  FrameReportSwitches switches;
  fs::path folder;
};

TEST_F(FrameReportTest, InsteadLinesFollowTheFrameNumberAndTheSwitches) {
  TheFrameReportSwitches() = {true, true, false};
  bridge.draws = 7;
  bridge.writeBacks = 3;
  bridge.reloads = 2;
  bridge.decodes = 5;
  // Keys are kind, PSM, FBW and base, so these are one colour and one depth target, the "2 images"
  // of the counter line.
  bridge.targets[{0, 0, 10, 0}] = GpuTarget{};
  bridge.targets[{1, 0x30, 10, 0x40}] = GpuTarget{};
  struct Case {
    uint64_t frame;
    // Which lines are due: the counters at multiples of 100, the profile at multiples of 300.
    // Frame 0 counts as a multiple of both.
    bool hundred, profile;
  };
  for (const Case c : {Case{0, true, true}, Case{1, false, false}, Case{100, true, false},
                       Case{299, false, false}, Case{300, true, true}}) {
    SCOPED_TRACE(c.frame);
    renderer->calls.clear();
    // Refilled for each frame, so whether it is empty afterwards shows whether this very report
    // consumed it.
    bridge.textures.decodeTally = {{"one", 1}};
    const std::string out = Report(c.frame);
    EXPECT_EQ(renderer->Count("EndFrame"), 1u);
    EXPECT_EQ(bridge.nextFrame, c.frame + 1);
    const std::string counters = "[gpu] frame " + std::to_string(c.frame) +
                                 ": 7 draws, 3 write-backs, 2 reloads, 5 decodes, 2 images, 0 "
                                 "textures\n";
    EXPECT_EQ(out.find(counters) != std::string::npos, c.hundred) << out;
    EXPECT_EQ(out.find("[gpu]   last 100 frames: ") != std::string::npos, c.hundred) << out;
    EXPECT_EQ(bridge.textures.decodeTally.empty(), c.hundred);
    // The profile line has the same prefix as the counter line.
    const std::string prefix = "[gpu] frame " + std::to_string(c.frame) + ": ";
    size_t prefixes = 0;
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
      ++prefixes;
    }
    // Both lines start alike, so they are told apart by number: two at frames 0 and 300, one at
    // 100, none at 1 and 299.
    EXPECT_EQ(prefixes, size_t{c.hundred} + size_t{c.profile}) << out;
  }
  // Without the switches only the counter line remains.
  TheFrameReportSwitches() = {};
  EXPECT_EQ(Report(200),
            "[gpu] frame 200: 7 draws, 3 write-backs, 2 reloads, 5 decodes, 2 images, "
            "0 textures\n");
}

TEST_F(FrameReportTest, DecodeRankingTakesTheTwelveMostDecodedTextures) {
  TheFrameReportSwitches() = {false, true, false};
  for (int i = 0; i < 13; ++i) {
    // Counts go up in pairs, 1, 1, 2, 2 and so on to 6, 6 and a single 7. The ties make the second
    // sorting rule visible, and thirteen entries are one more than the list takes.
    bridge.textures.decodeTally["tex" + std::string(1, static_cast<char>('a' + i))] =
        static_cast<uint64_t>(i / 2 + 1);
  }
  const std::string out = Report(0);
  std::vector<std::string> ranked;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // 22 is the length of the prefix just matched, which leaves "count: text".
    if (line.rfind("[gpu]     GPU decodes ", 0) == 0) ranked.push_back(line.substr(22));
  }
  // Count first, then text, both descending; "texa" (count 1) is the thirteenth.
  EXPECT_EQ(ranked, (std::vector<std::string>{"7: texm", "6: texl", "6: texk", "5: texj", "5: texi",
                                              "4: texh", "4: texg", "3: texf", "3: texe", "2: texd",
                                              "2: texc", "1: texb"}));
  // The entry that did not make the list is dropped with the others.
  EXPECT_TRUE(bridge.textures.decodeTally.empty());
}

TEST_F(FrameReportTest, MemoryLogListsReadBacksAndTargetsInKeyOrder) {
  TheFrameReportSwitches() = {false, false, true};
  // Counts are in blocks of 256 bytes and are printed in whole KB, rounded down: 41 blocks are 10
  // KB, 8 are 2 and 4 are 1.
  bridge.blocksToCpuByReason[ReadBackTexture] = 41;
  bridge.blocksToCpuByReason[ReadBackRead] = 8;
  bridge.blocksToCpuByReason[ReadBackWrite] = 4;
  // The key holds PSM above bit 16 and the buffer width below it. The entries are given out of
  // order and must be printed in ascending order; 3 blocks show as 0 KB.
  bridge.readBackTally = {{0x14u << 16 | 4, 8}, {0x00u << 16 | 10, 3}};
  GpuTarget depth;
  depth.kind = 1;
  depth.base = 0x1A0;
  depth.fbw = 10;
  depth.psm = 0x31;
  depth.firstBlock = 0x3400;
  depth.usedEndBlock = 0x3E00;
  depth.drawnToBlock = 0x3800;
  depth.drawnWidth = 640;
  depth.drawnHeight = 224;
  depth.reloads[0] = 1;
  depth.reloads[1] = 2;
  depth.reloads[2] = 3;
  depth.reloads[3] = 4;
  GpuTarget colour;
  colour.base = 0;
  colour.fbw = 10;
  colour.psm = 0x02;
  // Depth goes in first, yet the kind leads the key, so the colour target with kind 0 is listed
  // before it.
  bridge.targets[{1, 0x31, 10, 0x1A0}] = depth;
  bridge.targets[{0, 0x02, 10, 0}] = colour;
  const std::string expected =
      "[gpu]   KB to the CPU: 10 for textures, 2 for reads, 1 for writes; psm 00 tbw 10: 0 KB psm "
      "14 tbw 4: 2 KB\n"
      "[gpu]   C 0/10/02 blocks 0-0 drawn to 0, 0x0; reloads new 0 memory 0 draw 0 write-back 0\n"
      "[gpu]   Z 1A0/10/31 blocks 3400-3E00 drawn to 3800, 640x224; reloads new 1 memory 2 draw 3 "
      "write-back 4\n";
  // Frame 1 is not a multiple of 100, so the exact match also shows that this listing does not
  // wait for the counter line.
  EXPECT_EQ(Report(1), expected);
}

TEST_F(FrameReportTest, PassesAreDumpedOnlyInsideTheWindow) {
  bridge.dumpFolder = folder.string();
  bridge.dumpFirst = 5;
  bridge.dumpLast = 6;
  bridge.passPsm = 0x00;
  bridge.passFbw = 10;
  bridge.passFbp = 0x40;
  bridge.passNumber = 3;
  // Larger than 640 x 512 both ways, so the dump has to crop it and step over 60 unused pixels in
  // each row.
  renderer->targets[0x40] = Pattern(700, 600);
  const fs::path picture = folder / "pass_003_40_10_00.bmp";
  bridge.nextFrame = 3;
  std::vector<size_t> readBacks;
  for (uint64_t frame = 3; frame <= 7; ++frame) {
    renderer->calls.clear();
    Report(frame);
    readBacks.push_back(renderer->Count("ReadTarget"));
    // Still before the window, so the file found at the end was written by frame 5 or 6.
    if (frame == 4) {
      EXPECT_FALSE(fs::exists(picture));
    }
  }
  EXPECT_EQ(readBacks, (std::vector<size_t>{0, 0, 1, 1, 0}));
  // 640 x 512 of a 700-pixel-wide image: each row starts 700 pixels on; alpha made opaque.
  EXPECT_EQ(Probe(picture, {"0,0", "639,0", "5,511"}),
            (std::vector<std::string>{Header(640, 512), "070000FF", "077F00FF", "0705FFFF"}));
  // A pass without a target dumps nothing.
  bridge.passFbp = kNoBlock;
  // Set back to a frame inside the window, so the missing pass is the sole reason that nothing is
  // read.
  bridge.nextFrame = 5;
  renderer->calls.clear();
  Report(5);
  EXPECT_EQ(renderer->Count("ReadTarget"), 0u);
}

// Each pixel that the software model wrote is compared with the GPU's read-back, and the share
// that agrees is reported per target. With 4 x 2 pixels, one that disagrees costs 12.5%, which is
// why the last pixel alone carries the differing value.
TEST_F(FrameReportTest, ShadowFrameComparesEachTargetWithTheSoftwarePixels) {
  bridge.instead = false;
  Show(0x20, 1, 0x00);
  // Three 4 x 2 targets, one per format; the GPU reads back 6 x 3 so rows are 6 pixels apart.
  struct Target {
    uint32_t fbp, psm;
    uint32_t stored;   // every software pixel
    uint32_t gpu;      // every GPU pixel but the last
    uint32_t gpuLast;  // the last compared pixel
  };
  const std::vector<Target> targets = {
      // PSMCT32 compares alpha: off by 3 in the last pixel.
      {0x00, 0x00, 0x80102030, 0x82112232, 0x83102030},
      // PSMCT24 never compares alpha; RGB within 2.
      {0x20, 0x01, 0x00405060, 0x10425262, 0xFF3F5161},
      // PSMCT16: 8 per channel agrees, 9 does not. Stored R 4, G 8, B 16, A 1 widen to
      // 0x80804020.
      {0x40, 0x02, 4 | 8 << 5 | 16 << 10 | 1 << 15, 0x0088481Cu, 0x00804029u},
  };
  for (const Target& t : targets) {
    // The filler marks the columns and the row outside the compared area. Using 4 instead of 6 as
    // the row length would read it and lower the percentages.
    Image image{6, 3, std::vector<uint32_t>(18, 0xDEADBEEF)};
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 4; ++x) {
        gs.WritePixel(t.fbp * 32, 1, x, y, t.psm, t.stored);
        image.pixels[y * 6 + x] = (x == 3 && y == 1) ? t.gpuLast : t.gpu;
      }
    }
    renderer->targets[t.fbp] = image;
    // The key is PSM, FBW and FBP; the value is the width and height to compare.
    bridge.shadowMap[{t.psm, 1, t.fbp}] = {4, 2};
  }
  // A target that cannot be read back is left out.
  bridge.shadowMap[{0x00, 1, 0x60}] = {4, 2};
  bridge.shadowDepthFilled = {0x80};
  std::string out = Report(9, folder.string());
  EXPECT_EQ(out,
            "[gpu-shadow] frame 9: 0/1/00 4x2 87.5% 20/1/01 4x2 100.0% 40/1/02 4x2 87.5% "
            "(shown 20)\n");
  // One flush serves the read-backs of the whole frame, not one per target.
  EXPECT_EQ(renderer->Count("FlushBatch"), 1u);
  EXPECT_TRUE(bridge.shadowMap.empty());
  EXPECT_TRUE(bridge.shadowDepthFilled.empty());
  EXPECT_EQ(bridge.shadowFrames, 1u);
  // The mean of 87.5, 100 and 87.5. The target that could not be read does not pull it down.
  EXPECT_EQ(GpuSummary(), "gpu-shadow: 1 frames compared, 91.7% of pixels agree on average");
  // The dump of that frame: the GPU picture as read back, the software one widened.
  EXPECT_EQ(Probe(folder / "gpu_000009_40.bmp", {"0,0", "3,1"}),
            (std::vector<std::string>{Header(4, 2), "1C488800", "29408000"}));
  EXPECT_EQ(Probe(folder / "soft_000009_40.bmp", {"3,1"}),
            (std::vector<std::string>{Header(4, 2), "20408080"}));
  EXPECT_TRUE(fs::exists(folder / "soft_000009_0.bmp"));
  EXPECT_FALSE(fs::exists(folder / "gpu_000009_60.bmp"));

  // The folder served one frame; a frame of unreadable targets is not counted.
  bridge.shadowMap[{0x00, 1, 0x00}] = {4, 2};
  Report(10);
  EXPECT_FALSE(fs::exists(folder / "gpu_000010_0.bmp"));
  bridge.shadowMap[{0x00, 1, 0x60}] = {4, 2};
  EXPECT_EQ(Report(11), "");
  // Frame 10 compared a readable target and raised the count to 2; frame 11 had none and left it
  // there, though its entry was removed as well.
  EXPECT_EQ(bridge.shadowFrames, 2u);
  EXPECT_TRUE(bridge.shadowMap.empty());
  // Nothing displayed gives FBP 0 at the line's end.
  gs.pmode = 0;
  gs.dispfb1 = 0;
  bridge.shadowMap[{0x01, 1, 0x20}] = {4, 2};
  EXPECT_THAT(Report(12), HasSubstr("100.0% (shown 0)\n"));
}

TEST(ShadowPixel, ToleranceAndAlphaDependOnTheFormat) {
  struct Case {
    uint32_t gpu, stored, psm;
    bool agrees;
  };
  // In the 32-bit and 24-bit formats each channel may differ by 2, and in the 16-bit ones by 8,
  // where the stored pixel is widened first: 31 becomes red 0xF8. Alpha counts only in 32-bit
  // formats, so a GPU alpha of 0 agrees with a stored FF under PSM 0x01, while 0x7D against 0x80
  // fails under PSM 0x00.
  const Case cases[] = {
      {0x80000000, 0x80020202, 0x00, true},   {0x80000000, 0x80000003, 0x00, false},
      {0x7D000000, 0x80000000, 0x00, false},  {0x00000000, 0xFF000000, 0x01, true},
      {0x00000300, 0x00000000, 0x01, false},  {0x80080808, 0x8000, 0x02, true},
      {0x00090000, 0x0000, 0x0A, false},      {0x00000003, 0x80000000, 0x30, false},
      {0xFF000000 | 31 << 3, 31, 0x0A, true}, {0x02020202, 0x00000000, 0x31, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShadowPixelAgrees(c.gpu, c.stored, c.psm), c.agrees)
        << std::hex << c.gpu << " " << c.stored << " psm " << c.psm;
  }
}

TEST_F(FrameReportTest, InsteadSummaryAddsThePackLineOnlyWhenThePackHasFiles) {
  bridge.writeBacks = 3;
  bridge.reloads = 4;
  // Blocks again, shown in whole KB: 41 give 10 and 9 give 2.
  bridge.blocksToCpu = 41;
  bridge.blocksFromCpu = 9;
  bridge.decodes = 6;
  bridge.unchanged = 7;
  bridge.onGpu = 8;
  bridge.clutLoadsOnGpu = 2;
  bridge.texturesReplaced = 5;
  const std::string first =
      "gpu: 3 images into GPU local memory, 4 out of it; 10 KB to the CPU, 2 KB from it; 6 "
      "textures decoded (7 more found unchanged), 8 on the GPU; 2 CLUTs loaded on the GPU\ngpu: ";
  std::string text = GpuSummary();
  // Only the start is compared; what follows the second "gpu: " is left open.
  EXPECT_EQ(text.rfind(first, 0), 0u) << text;
  EXPECT_THAT(text, Not(HasSubstr("texture pack")));
  // Replaced textures were already counted above; it is the number of files that makes the line
  // appear.
  texture_pack::texture_count.store(12);
  text = GpuSummary();
  const std::string pack = "\ngpu: texture pack of 12 files, 5 textures replaced";
  // Keeps the subtraction in the next check from wrapping when the text is too short.
  ASSERT_GE(text.size(), pack.size());
  EXPECT_EQ(text.substr(text.size() - pack.size()), pack);

  bridge.instead = false;
  EXPECT_EQ(GpuSummary(), "");  // no frame compared yet
  SetActiveBridge(nullptr);
  EXPECT_EQ(GpuSummary(), "");
}

TEST_F(FrameReportTest, CapturedPicturesComeFromTheDisplayedTarget) {
  Show(0x20, 10, 0x00);
  renderer->scale = 2;
  // The two images differ in size, and both exceed the picture. At scale 2 the large one is
  // cropped to 1280 x 896 and the small one to 640 x 448, the width being FBW 10 times 64.
  renderer->fullTargets[0x20] = Pattern(1400, 1000);
  renderer->targets[0x20] = Pattern(700, 500);
  EXPECT_EQ(SaveGpuPicture(folder.string()), "shown: FBP 20 FBW 10 PSM 00; internal resolution 2x");
  EXPECT_EQ(Probe(folder / "screen.bmp", {"1279,895"}),
            (std::vector<std::string>{Header(1280, 896), "07FF7FFF"}));
  EXPECT_EQ(Probe(folder / "screen_1x.bmp", {"2,1", "639,447"}),
            (std::vector<std::string>{Header(640, 448), "070201FF", "077FBFFF"}));
  const std::vector<testing::RendererCall> reads = renderer->Named("ReadTarget");
  // The large picture is read under the name ReadTargetFull, so a single ReadTarget is left, for
  // the small one.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].args, (std::vector<uint64_t>{0x20, 10, 0}));
}

TEST_F(FrameReportTest, WithoutAGpuTargetTheModelPictureIsReadBackFirst) {
  Show(0, 2, 0x00);
  // The display size is stored less one, with the width from bit 32 and the height from bit 44:
  // 128 x 96 here. No image is set on the renderer, so the picture has to come from the software
  // model.
  gs.display1 = uint64_t{127} << 32 | uint64_t{95} << 44;
  std::vector<std::tuple<uint32_t, uint32_t, bool>> accesses;
  gs.memoryAccessHook = [&](uint32_t first, uint32_t end, bool write) {
    accesses.emplace_back(first, end, write);
  };
  EXPECT_EQ(SaveGpuPicture(folder.string()), "shown: FBP 0 FBW 2 PSM 00; internal resolution 1x");
  // The whole memory is read back before the model's own picture reads its rows.
  ASSERT_FALSE(accesses.empty());
  // 0x4000 blocks of 256 bytes are the full 4 MB, and false marks a read. Without this access
  // first, the model could show rows that are newer on the GPU.
  EXPECT_EQ(accesses[0], std::make_tuple(0u, 0x4000u, false));
  EXPECT_FALSE(fs::exists(folder / "screen.bmp"));
  EXPECT_TRUE(fs::exists(folder / "screen_1x.bmp"));

  SetActiveBridge(nullptr);
  const fs::path none = testing::FreshFolder("no_gpu_picture");
  EXPECT_EQ(SaveGpuPicture(none.string()), "no GPU");
  EXPECT_TRUE(fs::is_empty(none));
}

// The source rows are 5 pixels apart and 3 are used. Two rows need 5 + 3 = 8 entries, exactly what
// the vector has, because the last row needs no padding after it.
TEST_F(FrameReportTest, BmpWriterKeepsOrDropsAlphaAndRefusesShortPixels) {
  const std::vector<uint32_t> pixels = {0x11223344, 0x55667788, 0x99AABBCC, 0,
                                        0,          0x01020304, 0x05060708, 0x090A0B0C};
  ASSERT_TRUE(WriteBmp32((folder / "a.bmp").string(), pixels, 5, 3, 2, true));
  EXPECT_EQ(
      Probe(folder / "a.bmp", {"0,0", "2,0", "0,1", "2,1"}),
      (std::vector<std::string>{Header(3, 2), "44332211", "CCBBAA99", "04030201", "0C0B0A09"}));
  ASSERT_TRUE(WriteBmp32((folder / "b.bmp").string(), pixels, 5, 3, 2, false));
  EXPECT_EQ(Probe(folder / "b.bmp", {"1,0"}), (std::vector<std::string>{Header(3, 2), "887766FF"}));
  // An empty picture is its header alone.
  ASSERT_TRUE(WriteBmp32((folder / "c.bmp").string(), {}, 0, 0, 4, false));
  EXPECT_EQ(fs::file_size(folder / "c.bmp"), 54u);
  // Rows reaching past the pixels, and a folder that does not exist: nothing is written.
  EXPECT_FALSE(WriteBmp32((folder / "d.bmp").string(), pixels, 5, 3, 3, false));
  EXPECT_FALSE(fs::exists(folder / "d.bmp"));
  EXPECT_FALSE(WriteBmp32((folder / "none" / "e.bmp").string(), pixels, 5, 3, 2, false));
}

}  // namespace
}  // namespace ps2host
