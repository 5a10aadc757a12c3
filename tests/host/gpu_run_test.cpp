#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"

// The test title with --gpu, from the outside: the bridge starts on lavapipe (with the validation
// layer on), the GS hooks carry the title's transfers, and the title still gives its answers.
namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBuild = KS2_BINARY_DIR;
const std::string kExecutable = kBuild + "/ks2";
const std::string kDisc = kBuild + "/testtitle/ks2test.iso";
constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

struct GpuRunResult {
  int exitCode = -1;
  std::string output;
};

GpuRunResult RunGpu(const std::vector<std::pair<const char*, const char*>>& environment) {
  for (const auto& [name, value] : environment) platform::SetEnvironment(name, value);
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string error;
  auto child = platform::SpawnProcess({kExecutable, "--disc", kDisc, "--virtual-time", "--gpu"},
                                      options, &error);
  for (const auto& [name, value] : environment) platform::SetEnvironment(name, nullptr);
  GpuRunResult run;
  if (!child) {
    ADD_FAILURE() << error;
    return run;
  }
  child->ReadOutput(&run.output);
  if (!child->Wait(120'000'000'000, &run.exitCode)) child->Kill();
  return run;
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

// The folder a run's frame capture was saved in ("[capture] saved DIR"), or empty.
fs::path CaptureFolder(const std::string& output) {
  const std::string said = "[capture] saved ";
  const size_t at = output.find(said);
  if (at == std::string::npos) return {};
  const size_t start = at + said.size();
  return output.substr(start, output.find('\n', start) - start);
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
    const std::string expected = FileBytes(before / name);
    EXPECT_FALSE(expected.empty()) << name;
    const bool equal = FileBytes(after / name) == expected;
    EXPECT_TRUE(equal) << name << " differs after the loss: " << before << " and " << after;
    same = same && equal;
  }
  // A failure keeps both captures.
  if (same) {
    fs::remove_all(before);
    fs::remove_all(after);
  }
}

}  // namespace
}  // namespace ps2host
