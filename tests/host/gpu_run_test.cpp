#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace ps2host
