#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_bytes.h"
#include "tests/support/title_paths.h"

// The test title with --gpu, from the outside: the bridge starts on lavapipe (with the validation
// layer on), the GS hooks carry the title's transfers, and the title still gives its answers.
namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

using ks2test::kBuild;
using ks2test::kDisc;
using ks2test::kExecutable;
constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

struct GpuRunResult {
  int exitCode = -1;
  std::string output;
};

// The game layer offers the built-in texture upscaler, which the settings turn on by default:
// these runs are held against the software GS (and the title checks its own read-back of a
// textured frame), so they ask for the game's own textures.
// gameTextures false leaves the choice to the settings, as a player's run does.
GpuRunResult RunGpu(const std::vector<std::pair<const char*, const char*>>& environment,
                    std::vector<std::string> arguments = {"--gpu"}, bool gameTextures = true) {
  if (gameTextures) platform::SetEnvironment("PS2HOST_HD_TEXTURES", "0");
  for (const auto& [name, value] : environment) platform::SetEnvironment(name, value);
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string error;
  // The run's own limit stays under ctest's: a slow, sanitized run is still a whole run.
  std::vector<std::string> command = {kExecutable,      "--disc",    kDisc,
                                      "--virtual-time", "--timeout", "280"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto child = platform::SpawnProcess(command, options, &error);
  for (const auto& [name, value] : environment) platform::SetEnvironment(name, nullptr);
  platform::SetEnvironment("PS2HOST_HD_TEXTURES", nullptr);
  GpuRunResult run;
  if (!child) {
    ADD_FAILURE() << error;
    return run;
  }
  child->ReadOutput(&run.output);
  if (!child->Wait(120'000'000'000, &run.exitCode)) child->Kill();
  return run;
}

// The RGB bytes of a 32-bit BMP as the host writes them, top row first; empty when unreadable.
std::vector<uint8_t> ReadBmpRgb(const fs::path& path, int32_t* width, int32_t* height) {
  const std::vector<uint8_t> file = testing::ReadFileBytes(path.string());
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return {};
  auto word = [&file](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  const uint32_t offset = word(10);
  const int32_t w = static_cast<int32_t>(word(18));
  const int32_t h = static_cast<int32_t>(word(22));
  const uint16_t bits = static_cast<uint16_t>(file[28] | file[29] << 8);
  const int32_t rows = h < 0 ? -h : h;
  if (bits != 32 || w <= 0 || rows == 0 || offset + uint64_t{4} * w * rows > file.size()) return {};
  std::vector<uint8_t> rgb(size_t{3} * w * rows);
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t stored = h < 0 ? y : rows - 1 - y;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* bgra =
          file.data() + offset + (size_t{4} * (static_cast<size_t>(stored) * w + x));
      uint8_t* out = rgb.data() + size_t{3} * (static_cast<size_t>(y) * w + x);
      out[0] = bgra[2];
      out[1] = bgra[1];
      out[2] = bgra[0];
    }
  }
  *width = w;
  *height = rows;
  return rgb;
}

class GpuRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kExecutable) || !fs::exists(kDisc)) GTEST_SKIP() << "ks2 or the disc not built";
    ASSERT_TRUE(fs::exists(kIcd)) << "Mesa's lavapipe driver is not installed";
    platform::SetEnvironment("VK_ICD_FILENAMES", kIcd);
    platform::SetEnvironment("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
    const fs::path folder = fs::path(::testing::TempDir()) / "gpu_run_vulkan";
    fs::create_directories(folder / "cache");
    platform::SetEnvironment("XDG_RUNTIME_DIR", folder.c_str());
    platform::SetEnvironment("XDG_CACHE_HOME", (folder / "cache").c_str());
  }
};

TEST_F(GpuRun, TheBridgeStartsOnLavapipeAndTheTitleKeepsItsAnswers) {
  const GpuRunResult run = RunGpu({});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("gpu: drawing on llvmpipe ("));
  EXPECT_THAT(run.output, HasSubstr(") (Vulkan 1.3) instead of the software GS\n"));
  EXPECT_THAT(run.output, HasSubstr("the guest exited with code 246\n"));
  // Routed draws reach the renderer: their frame targets are loaded from GS memory and their
  // textures decoded through the texture cache.
  EXPECT_THAT(run.output, ContainsRegex("\ngpu: [0-9]+ images into GPU local memory, [1-9][0-9]* "
                                        "out of it; .* [1-9][0-9]* textures decoded"));
  EXPECT_THAT(run.output, Not(HasSubstr("[vulkan]")));
}

// With a memory-card folder the settings file exists and the built-in upscaler is on by default:
// it draws the title's textured pixels again, so its read-back holds the untextured ones to the
// software GS's values and says whether the textured ones changed. Off, they are as drawn.
TEST_F(GpuRun, TheTitleEndsWellUnderTheDefaultTextureSettings) {
  const fs::path base = fs::path(::testing::TempDir()) /
                        ("gpu_defaults_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(base);
  const std::string upscaler = "[hd textures] built-in 4x GPU upscaler active (Tab toggles)\n";
  const std::string untextured =
      "[guest] GS read-back: row 36's 40 untextured pixels compared; its 56 textured ones ";
  const struct {
    const char* name;
    std::vector<std::string> settings;
    bool upscaled;
  } cases[] = {{"the defaults", {}, true},
               {"hd_textures off", {"--setting", "hd_textures=off"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--gpu", "--memcard", (base / c.name).string()};
    arguments.insert(arguments.end(), c.settings.begin(), c.settings.end());
    const GpuRunResult run = RunGpu({}, arguments, false);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("the guest exited with code 246\n"));
    if (c.upscaled) {
      EXPECT_THAT(run.output, HasSubstr(upscaler));
      EXPECT_THAT(run.output,
                  HasSubstr(untextured + "changed (an enhancement such as the HD "
                                         "upscaler draws them) and are not compared\n"));
    } else {
      EXPECT_THAT(run.output, Not(HasSubstr(upscaler)));
      EXPECT_THAT(run.output, HasSubstr(untextured + "are as drawn without enhancements\n"));
    }
  }
}

// Beside the software GS the GPU draws the title's frames to the same pixels: every frame
// compared agrees wholly. A frame is compared when it drew: the GS range's (frame 5), each of
// the frame loop's 180, each of the mission's 420 renders, the garage menu's, the garage scene's
// and the screens'.
TEST_F(GpuRun, TheShadowComparisonAgreesOnEveryPixel) {
  const GpuRunResult run = RunGpu({}, {"--gpu-shadow"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr(") (Vulkan 1.3) beside the software GS\n"));
  EXPECT_THAT(run.output, HasSubstr("the guest exited with code 246\n"));
  EXPECT_THAT(run.output, HasSubstr("\ngpu-shadow: 604 frames compared, 100.0% of "
                                    "pixels agree on average"));
  EXPECT_THAT(run.output, Not(HasSubstr("[vulkan]")));
}

// The summary's percentage rounds to a tenth, which hides a few wrong pixels in a frame of 640 x
// 448: the dumped pairs of the compared frame (both shadow modes) agree on every pixel within 2 a
// channel.
TEST_F(GpuRun, TheShadowFrameDumpsAgreeOnEveryPixel) {
  for (const char* mode : {"--gpu-shadow", "--gpu-shadow-rtt"}) {
    const fs::path folder = fs::path(::testing::TempDir()) /
                            ("gpu_shadow_dumps_" + std::to_string(platform::CurrentProcessId()));
    fs::remove_all(folder);
    const GpuRunResult run = RunGpu(
        {}, {mode, "--until-frame", "8", "--frames", folder.string(), "--frames-every", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    int pairs = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("gpu_", 0) != 0) continue;
      int32_t w = 0, h = 0, sw = 0, sh = 0;
      const std::vector<uint8_t> gpu = ReadBmpRgb(entry.path(), &w, &h);
      const std::vector<uint8_t> soft = ReadBmpRgb(folder / ("soft_" + name.substr(4)), &sw, &sh);
      ASSERT_FALSE(gpu.empty()) << mode << " " << name;
      ASSERT_EQ(gpu.size(), soft.size()) << mode << " " << name;
      size_t wrong = 0, first = gpu.size();
      for (size_t i = 0; i < gpu.size(); ++i) {
        if (std::abs(int{gpu[i]} - int{soft[i]}) <= 2) continue;
        if (first == gpu.size()) first = i / 3;
        ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << mode << " " << name << ": first at " << first % w << ", "
                           << first / w;
      ++pairs;
    }
    EXPECT_GE(pairs, 2) << mode << "\n" << run.output;
    if (!HasFailure()) fs::remove_all(folder);
  }
}

TEST_F(GpuRun, WithoutADeviceTheSoftwareGsDraws) {
  const GpuRunResult run = RunGpu({{"PS2HOST_RENDERER", "d3d11"}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("--gpu: no Direct3D 11 in this build\n"));
  EXPECT_THAT(run.output, Not(HasSubstr("gpu: drawing on")));
  EXPECT_THAT(run.output, HasSubstr("the guest exited with code 246\n"));
}

TEST_F(GpuRun, TheTitlesTexturePackIsFound) {
  const std::string pack = kBuild + "/testtitle/texture_pack";
  const GpuRunResult run = RunGpu({{"PS2HOST_TEXTURE_PACK", pack.c_str()}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("[texture pack] 1 textures in " + pack +
                                    " (on; Tab turns it on and off)\n"));
  EXPECT_THAT(run.output, HasSubstr("\ngpu: texture pack of 1 files, 0 textures replaced"));
  EXPECT_THAT(run.output, HasSubstr("the guest exited with code 246\n"));
}

// The title's PC effects range asks for effect 240 at one half over part of its even-valued
// sprite: the software GS runs no effects, the GPU halves exactly those pixels.
TEST_F(GpuRun, TheTitlesEffectHalvesItsRectangleOnlyOnTheGpu) {
  const fs::path base = fs::path(::testing::TempDir()) /
                        ("gpu_effect_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(base);
  const fs::path frames = base / "frames";
  const GpuRunResult software =
      RunGpu({}, {"--until-frame", "40", "--frames", frames.string(), "--frames-every", "40"});
  EXPECT_EQ(software.exitCode, 0) << software.output;
  const GpuRunResult gpu =
      RunGpu({{"PS2HOST_CAPTURE_FRAME", "30"}, {"PS2HOST_EFFECT_LOG", "1"}},
             {"--gpu", "--memcard", (base / "card").string(), "--until-frame", "40"});
  EXPECT_EQ(gpu.exitCode, 0) << gpu.output;
  EXPECT_THAT(gpu.output, HasSubstr("[effect] 240 on 0/10/00 rows 0 down, (576,376)-(608,408), "
                                    "depth no: 0.5 0.5 0.5 0 "));
  EXPECT_THAT(gpu.output, Not(HasSubstr("[vulkan]")));

  fs::path captured;
  for (const fs::directory_entry& entry : fs::directory_iterator(base / "captures")) {
    if (fs::exists(entry.path() / "screen_1x.bmp")) captured = entry.path() / "screen_1x.bmp";
  }
  ASSERT_FALSE(captured.empty()) << gpu.output;
  int32_t sw = 0, sh = 0, gw = 0, gh = 0;
  const std::vector<uint8_t> soft = ReadBmpRgb(frames / "frame_000040.bmp", &sw, &sh);
  const std::vector<uint8_t> drawn = ReadBmpRgb(captured, &gw, &gh);
  ASSERT_EQ(sw, 640);
  ASSERT_EQ(sh, 448);
  ASSERT_EQ(gw, 640);
  ASSERT_EQ(gh, 448);
  // The sprite covers (560, 360)-(624, 424); the effect's rectangle (576, 376)-(608, 408).
  for (int32_t y = 360; y < 424; ++y) {
    for (int32_t x = 560; x < 624; ++x) {
      const bool inside = x >= 576 && x < 608 && y >= 376 && y < 408;
      for (int c = 0; c < 3; ++c) {
        const size_t at = size_t{3} * (static_cast<size_t>(y) * 640 + x) + c;
        ASSERT_EQ(soft[at], (std::vector<uint8_t>{0x80, 0x40, 0xC0})[c]) << x << "," << y;
        ASSERT_EQ(drawn[at], inside ? soft[at] / 2 : soft[at]) << x << "," << y << " " << c;
      }
    }
  }
  if (!HasFailure()) fs::remove_all(base);
}

// The folder a run's frame capture was saved in ("[capture] saved DIR"), or empty.
fs::path CaptureFolder(const std::string& output) {
  const std::string said = "[capture] saved ";
  const size_t at = output.find(said);
  if (at == std::string::npos) return {};
  const size_t start = at + said.size();
  return output.substr(start, output.find('\n', start) - start);
}

// A Vulkan layer of the tests answers the run's first submission with a lost device: the per-frame
// step makes the device and renderer again, the title gives its answers, and a later frame's
// capture is the one a run without the loss makes.
TEST_F(GpuRun, ADeviceLostMidRunIsMadeAgainAndLaterFramesAreTheSame) {
  const std::string layerPath = kBuild + "/fixtures/lose_device";
  ASSERT_TRUE(fs::exists(layerPath + "/lose_device_layer.json"));
  const std::vector<std::pair<const char*, const char*>> common = {
      {"VK_LAYER_PATH", layerPath.c_str()},
      {"VK_INSTANCE_LAYERS", "VK_LAYER_KS2_lose_device:VK_LAYER_KHRONOS_validation"},
      {"PS2HOST_CAPTURE_FRAME", "150"}};
  const GpuRunResult plain = RunGpu(common);
  std::vector<std::pair<const char*, const char*>> losing = common;
  losing.push_back({"KS2_LOSE_DEVICE_AT_SUBMIT", "1"});
  const GpuRunResult lost = RunGpu(losing);
  platform::SetEnvironment("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");

  EXPECT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_THAT(plain.output, Not(HasSubstr("device lost")));
  EXPECT_EQ(lost.exitCode, 0) << lost.output;
  EXPECT_THAT(lost.output, HasSubstr("the guest exited with code 246\n"));
  EXPECT_THAT(lost.output,
              ContainsRegex("\n\\[gpu\\] frame [0-9]+: the GPU's device lost - the renderer made "
                            "again\n"));
  EXPECT_THAT(lost.output, ContainsRegex("\n\\[gpu\\] the renderer made again in [0-9]+ ms \\(0 "
                                         "meshes sent again\\)\n"));
  // The loss falls well before the captured frames, whose read-backs submit work of their own.
  std::smatch loss;
  ASSERT_TRUE(std::regex_search(lost.output, loss,
                                std::regex("\\[gpu\\] frame ([0-9]+): the GPU's device lost")));
  EXPECT_LT(std::stoi(loss[1].str()), 140) << lost.output;
  for (const GpuRunResult* run : {&plain, &lost}) {
    EXPECT_THAT(run->output, Not(HasSubstr("[vulkan]")));
  }
  const fs::path before = CaptureFolder(plain.output);
  const fs::path after = CaptureFolder(lost.output);
  ASSERT_FALSE(before.empty()) << plain.output;
  ASSERT_FALSE(after.empty()) << lost.output;
  bool same = true;
  for (const char* name : {"screen_1x.bmp", "gsmem.bin"}) {
    const std::vector<uint8_t> expected = testing::ReadFileBytes((before / name).string());
    EXPECT_FALSE(expected.empty()) << name;
    const bool equal = testing::ReadFileBytes((after / name).string()) == expected;
    EXPECT_TRUE(equal) << name << " differs after the loss: " << before << " and " << after;
    same = same && equal;
  }
  // A failure keeps both captures.
  if (same) {
    fs::remove_all(before);
    fs::remove_all(after);
  }
}

// A --gpu frame capture against the same frame of a software run, under the shadow comparison's
// rule (each channel within 2; the title's GS memory holds 32-bit pixels and transferred data, so
// each byte is one channel). The title's PC effect halves its rectangle on the GPU only, so the
// rectangle (576, 376)-(608, 408) and the two frame pages holding it are left out. The frame asked
// for names the folder, heads info.txt and is the frame whose picture and memory are kept: the
// run's first frame (nothing displayed yet, the GS range not drawn), one in the middle, the last
// of a run stopped there, and one of a whole run.
TEST_F(GpuRun, TheCaptureIsTheFrameAskedForAndMatchesASoftwareRun) {
  const struct {
    int frame;
    const char* untilFrame;  // null: the whole run
  } cases[] = {{1, "40"}, {30, "40"}, {40, "40"}, {150, nullptr}};
  for (const auto& c : cases) {
    const std::string frame = std::to_string(c.frame);
    SCOPED_TRACE("frame " + frame);
    const fs::path base =
        fs::path(::testing::TempDir()) /
        ("gpu_capture_" + std::to_string(platform::CurrentProcessId()) + "_" + frame);
    fs::remove_all(base);
    const fs::path frames = base / "frames";
    std::vector<std::string> softwareArguments = {"--frames", frames.string(),   "--frames-every",
                                                  frame,      "--gs-dump-frame", frame};
    std::vector<std::string> gpuArguments = {"--gpu", "--memcard", (base / "card").string()};
    if (c.untilFrame != nullptr) {
      for (auto* arguments : {&softwareArguments, &gpuArguments}) {
        arguments->insert(arguments->end(), {"--until-frame", c.untilFrame});
      }
    }
    const GpuRunResult software = RunGpu({}, softwareArguments);
    EXPECT_EQ(software.exitCode, 0) << software.output;
    const GpuRunResult gpu = RunGpu({{"PS2HOST_CAPTURE_FRAME", frame.c_str()}}, gpuArguments);
    EXPECT_EQ(gpu.exitCode, 0) << gpu.output;
    EXPECT_THAT(gpu.output, HasSubstr("[capture] frame " + frame + " to "));
    EXPECT_THAT(gpu.output, Not(HasSubstr("[vulkan]")));
    const fs::path captured = CaptureFolder(gpu.output);
    ASSERT_FALSE(captured.empty()) << gpu.output;
    EXPECT_THAT(captured.filename().string(), ::testing::EndsWith("-frame" + frame));
    const std::vector<uint8_t> info = testing::ReadFileBytes((captured / "info.txt").string());
    EXPECT_THAT(std::string(info.begin(), info.end()),
                ::testing::StartsWith("frame " + frame + "\n"));

    // Before the title's first picture the software run dumps none.
    const fs::path softPicture =
        frames / ("frame_" + std::string(6 - frame.size(), '0') + frame + ".bmp");
    if (c.frame >= 5) {
      int32_t sw = 0, sh = 0, gw = 0, gh = 0;
      const std::vector<uint8_t> soft = ReadBmpRgb(softPicture, &sw, &sh);
      const std::vector<uint8_t> drawn = ReadBmpRgb(captured / "screen_1x.bmp", &gw, &gh);
      ASSERT_EQ(sw, 640);
      ASSERT_EQ(sh, 448);
      ASSERT_EQ(gw, sw);
      ASSERT_EQ(gh, sh);
      uint64_t differing = 0;
      for (int32_t y = 0; y < sh; ++y) {
        for (int32_t x = 0; x < sw; ++x) {
          if (x >= 576 && x < 608 && y >= 376 && y < 408) continue;
          for (int c = 0; c < 3; ++c) {
            const size_t at = size_t{3} * (static_cast<size_t>(y) * sw + x) + c;
            if (std::abs(soft[at] - drawn[at]) > 2 && differing++ == 0) {
              ADD_FAILURE() << "first differing pixel " << x << "," << y;
            }
          }
        }
      }
      EXPECT_EQ(differing, 0u);
    } else {
      EXPECT_FALSE(fs::exists(softPicture));
    }

    const std::vector<uint8_t> softMemory =
        testing::ReadFileBytes((frames / ("gsmem_" + frame + ".bin")).string());
    const std::vector<uint8_t> gpuMemory =
        testing::ReadFileBytes((captured / "gsmem.bin").string());
    ASSERT_EQ(softMemory.size(), size_t{4} << 20);
    ASSERT_EQ(gpuMemory.size(), softMemory.size());
    // Pages of 8 KB; FBW 10 gives ten pages a row of 32 lines: the rectangle lies in page column
    // 9 of page rows 11 and 12.
    constexpr size_t kPage = 8192;
    uint64_t differingBytes = 0;
    for (size_t at = 0; at < softMemory.size(); ++at) {
      const size_t page = at / kPage;
      if (page == 11 * 10 + 9 || page == 12 * 10 + 9) continue;
      const int a = softMemory[at], b = gpuMemory[at];
      if (std::abs(a - b) > 2 && differingBytes++ == 0) {
        ADD_FAILURE() << "first differing byte of GS memory at " << at;
      }
    }
    EXPECT_EQ(differingBytes, 0u);
    if (!HasFailure()) {
      fs::remove_all(base);
      fs::remove_all(captured);
    }
  }
}

// The frame loop on the GPU: a capture of one of its frames (the Gouraud mesh VU1 kicked through
// PATH1 and the sprites of PATH3) matches the software run's dump of that frame under the shadow
// comparison's rule, and the capture's GS stream, replayed with an in-between picture at half
// weight, puts the picture between its two frames: the moving sprite halfway, every vertex of
// the mesh and the sprite blended.
TEST_F(GpuRun, ALoopFramesCaptureMatchesAndItsInBetweenPictureLiesHalfway) {
  const fs::path base =
      fs::path(::testing::TempDir()) / ("gpu_loop_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(base);
  const fs::path frames = base / "frames";
  const GpuRunResult software =
      RunGpu({}, {"--frames", frames.string(), "--frames-every", "207", "--frames-limit", "1"});
  EXPECT_EQ(software.exitCode, 0) << software.output;
  // A capture ends at the frame asked for: asked for 207 (the loop's 45th frame), it records
  // frames 206 and 207 and holds the picture of 207.
  const GpuRunResult gpu =
      RunGpu({{"PS2HOST_CAPTURE_FRAME", "207"}}, {"--gpu", "--memcard", (base / "card").string()});
  EXPECT_THAT(gpu.output, HasSubstr("[capture] frame 207 to "));
  EXPECT_EQ(gpu.exitCode, 0) << gpu.output;
  EXPECT_THAT(gpu.output, HasSubstr("the guest exited with code 246\n"));
  const fs::path captured = CaptureFolder(gpu.output);
  ASSERT_FALSE(captured.empty()) << gpu.output;
  int32_t sw = 0, sh = 0, gw = 0, gh = 0;
  const std::vector<uint8_t> soft = ReadBmpRgb(frames / "frame_000207.bmp", &sw, &sh);
  const std::vector<uint8_t> drawn = ReadBmpRgb(captured / "screen_1x.bmp", &gw, &gh);
  ASSERT_EQ(sw, 640);
  ASSERT_EQ(sh, 448);
  ASSERT_EQ(gw, sw);
  ASSERT_EQ(gh, sh);
  uint64_t differing = 0;
  for (size_t at = 0; at < soft.size(); ++at) {
    if (std::abs(soft[at] - drawn[at]) > 2 && differing++ == 0) {
      ADD_FAILURE() << "first differing pixel " << (at / 3) % 640 << "," << at / 3 / 640;
    }
  }
  EXPECT_EQ(differing, 0u);

  const fs::path replayed = base / "replayed";
  platform::SetEnvironment("PS2HOST_REPLAY_BLEND", "0.5");
  const GpuRunResult replay =
      RunGpu({}, {"--gs-replay", (captured / "replay.bin").string(), replayed.string()});
  platform::SetEnvironment("PS2HOST_REPLAY_BLEND", nullptr);
  EXPECT_EQ(replay.exitCode, 0) << replay.output;
  // Picture 1 stands between the capture's start and its first frame; picture 2 between its two
  // frames (replay_2, replay_3 and replay_4): the clear, the sprite and the mesh, matched, the
  // sprite's two corners and the mesh's eight vertices blended.
  EXPECT_THAT(replay.output, HasSubstr("gs-replay: picture 2 made between: 3 packets, 3 matched "
                                       "(0 jumped), 10 of 10 vertices blended"));
  // The sprite's left edge on row 400: 4 pixels a frame, 2 in between.
  const auto spriteLeft = [&replayed](int picture) {
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb =
        ReadBmpRgb(replayed / ("replay_" + std::to_string(picture) + ".bmp"), &w, &h);
    for (int32_t x = 0; x < w && h > 400; ++x) {
      const uint8_t* p = rgb.data() + size_t{3} * (static_cast<size_t>(400) * w + x);
      if (p[0] == 0xE0 && p[1] == 0xE0 && p[2] == 0x40) return x;
    }
    return -1;
  };
  const int before = spriteLeft(2), between = spriteLeft(3), after = spriteLeft(4);
  EXPECT_EQ(after - before, 4);
  EXPECT_EQ(between, before + 2);
  const auto picture = [&replayed](int n) {
    return testing::ReadFileBytes((replayed / ("replay_" + std::to_string(n) + ".bmp")).string());
  };
  EXPECT_NE(picture(3), picture(2));
  EXPECT_NE(picture(3), picture(4));
  if (!HasFailure()) {
    fs::remove_all(base);
    fs::remove_all(captured);
  }
}

}  // namespace
}  // namespace ps2host
