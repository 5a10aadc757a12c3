/*
 * Checks the GPU code's process-wide state: settings, device-lost flags and profiling totals with
 * the text reports made from them, along with the default records and the failure texts of the
 * interface. The state lives in globals that outlast a single test, so the tests set or clear what
 * they rely on, and the expected totals assume nothing else was recorded before. Messages are
 * checked by capturing stderr around the calls and comparing the whole text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu/gs_renderer.h"
#include "gpu/vulkan_device.h"

namespace {

// Whole seconds by integer division, taken from the same wait the messages report, so the expected
// texts follow a change of that wait.
std::string AnswerSeconds() { return std::to_string(ps2gpu::AnswerWaitNs() / 1'000'000'000); }

TEST(GpuSettings, MsaaZeroIsOneAndTheEnhancementLevelIsKept) {
  ps2gpu::SetMsaa(0);
  EXPECT_EQ(ps2gpu::Msaa(), 1u);
  ps2gpu::SetMsaa(4);
  EXPECT_EQ(ps2gpu::Msaa(), 4u);
  ps2gpu::SetEnhance(2);
  EXPECT_EQ(ps2gpu::Enhance(), 2);
  EXPECT_TRUE(ps2gpu::HalfPixelOffset());
}

// Every thread that meets the loss sets the flag; only the first prints. A cleared flag prints
// again at the next loss.
TEST(DeviceLostState, ManyThreadsMeetingALossPrintOneLine) {
  // The capture covers the whole process, so it starts before the first thread and is read only
  // after all of them are joined.
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      // Four threads report a real loss and four a silent GPU. Which one comes first is up to the
      // scheduler, so either text passes, but comparing the whole output allows only one line.
      if (i % 2 == 0) {
        ps2gpu::NoteDeviceLost();
      } else {
        ps2gpu::NoteAnsweredNothing("a full ring");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(text == "[ps2gpu] the GPU's device was lost (VK_ERROR_DEVICE_LOST)\n" ||
              text == "[ps2gpu] the GPU answered nothing for " + AnswerSeconds() +
                          " s (a full ring): its device counted as lost\n")
      << text;
  EXPECT_TRUE(ps2gpu::DeviceLost());
  // The return value says whether the flag was set, so the second call gives false.
  EXPECT_TRUE(ps2gpu::ClearDeviceLost());
  EXPECT_FALSE(ps2gpu::ClearDeviceLost());

  testing::internal::CaptureStderr();
  ps2gpu::MarkDeviceLost();
  ps2gpu::MarkDeviceLost();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ps2gpu] the GPU's device taken as lost\n");
}

// A simulated loss or a silent GPU only counts as lost; a call that returned the loss is real.
TEST(DeviceLostState, CountedAndReallyLostStayApart) {
  testing::internal::CaptureStderr();
  ps2gpu::MarkDeviceLost();
  EXPECT_TRUE(ps2gpu::DeviceLost());
  EXPECT_FALSE(ps2gpu::DeviceReallyLost());
  // The device already counts as lost here, yet a real loss must still be recorded on top of that.
  ps2gpu::NoteDeviceLost();
  EXPECT_TRUE(ps2gpu::DeviceReallyLost());
  // Clearing resets both states. Otherwise the silent GPU noted next would still appear as a real
  // loss.
  ps2gpu::ClearDeviceLost();
  ps2gpu::NoteAnsweredNothing("other");
  EXPECT_TRUE(ps2gpu::DeviceLost());
  EXPECT_FALSE(ps2gpu::DeviceReallyLost());
  ps2gpu::ClearDeviceLost();
  EXPECT_FALSE(ps2gpu::DeviceReallyLost());
  // Ends the capture and drops the text; only the flags matter in this test.
  testing::internal::GetCapturedStderr();
}

// Global because a plain Vulkan function pointer cannot carry a counter of its own.
int fenceWaits = 0;
// Reports a time-out at once, so the test does not sit through the real wait.
VkResult VKAPI_CALL CountingWait(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) {
  ++fenceWaits;
  return VK_TIMEOUT;
}

// Needs the lost flag clear at the start, or the first call would answer without waiting and the
// count would stay 0. Null handles will do because the stub ignores its arguments.
TEST(DeviceLostState, WaitForFenceAnswersAtOnceWhenLostAndTurnsATimeOutIntoALoss) {
  ps2gpu::vk.vkWaitForFences = CountingWait;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ps2gpu::WaitForFence(VK_NULL_HANDLE, VK_NULL_HANDLE, "a present"),
            VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(fenceWaits, 1);
  EXPECT_EQ(ps2gpu::WaitForFence(VK_NULL_HANDLE, VK_NULL_HANDLE, "a present"),
            VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(fenceWaits, 1) << "no wait once the device counts as lost";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ps2gpu] the GPU answered nothing for " + AnswerSeconds() +
                " s (a present): its device counted as lost\n");
  // Empties the table entry so that no later test calls the stub.
  ps2gpu::vk.vkWaitForFences = nullptr;
}

TEST(ProfileReports, TargetsReportShowsKindsAndTheTwelveBusiestTargets) {
  EXPECT_EQ(ps2gpu::ProfileTargetsReport(), "");
  // Times are in nanoseconds: 3,000,000 and 1,000,000 add up to the 4 ms of the headline, which
  // makes 75% and 25%.
  ps2gpu::PassKindTimes[1] = 3000000;
  ps2gpu::PassKindTimes[7] = 1000000;
  // The target key prints bits 20 and up, then the six bits from 14, both in hex: 0x40 and 0x02
  // become 40/02. The lower bits choose the words that follow, and none set gives "untextured".
  ps2gpu::AddTargetTime((0x40u << 20) | (0x02u << 14), 2000000);
  ps2gpu::AddTargetTime((0x41u << 20) | 0x2000 | 0x1000 | 0x1A0, 1000000);
  ps2gpu::AddTargetTime((0x42u << 20) | 0x005, 1000000);
  // The target times also add up to 4 ms, so 2 ms is 50%. Targets 41 and 42 tie at 1 ms, and the
  // higher key is listed first although it was added last.
  EXPECT_EQ(ps2gpu::ProfileTargetsReport(),
            "GPU 4 ms: draws 75.0% uploads 25.0%"
            "\n[gpu]     draws into 40/02, untextured: 50.0%"
            "\n[gpu]     draws into 42/00, textured: 25.0%"
            "\n[gpu]     draws into 41/00, from target 1A0, shader blend: 25.0%");
  EXPECT_EQ(ps2gpu::ProfileTargetsReport(), "") << "times were taken and zeroed";

  ps2gpu::PassKindTimes[1] = 1400000;
  for (uint32_t fbp = 1; fbp <= 14; ++fbp) ps2gpu::AddTargetTime(fbp << 20, 100000);
  const std::string text = ps2gpu::ProfileTargetsReport();
  size_t lines = 0;
  // Only target lines begin with this prefix after a line break, so the headline is not counted.
  // Searching from at + 1 steps past the match just found.
  for (size_t at = text.find("\n[gpu]"); at != std::string::npos; at = text.find("\n[gpu]", at + 1))
    ++lines;
  EXPECT_EQ(lines, 12u);
  // Ties go to the higher flags first: targets 14 down to 3 are listed, 1 and 2 are not.
  EXPECT_NE(text.find("draws into E/00"), std::string::npos);
  EXPECT_EQ(text.find("draws into 2/00"), std::string::npos);
  EXPECT_LT(text.find("draws into E/00"), text.find("draws into D/00"));
}

TEST(ProfileReports, CountersReportShowsWhatHappenedSinceTheLastOne) {
  ps2gpu::Counters.barriers = 5;
  ps2gpu::Counters.draws = 7;
  ps2gpu::Counters.passEnds[3] = 2;
  ps2gpu::Counters.deferredArea = 200;
  // The deferred figures are running totals: 50 of 200 is 25%, and the second report repeats them
  // while the other counters fall back to 0.
  ps2gpu::Counters.deferredAreaDrawn = 50;
  ps2gpu::Counters.deferredRenamed = 4;
  const std::string deferred =
      "; deferred passes: 25% of their area drawn, depth not stored 0, not loaded 0, work beside "
      "them 0, textures renamed 4 (in all)";
  EXPECT_EQ(ps2gpu::ProfileCountersReport(),
            "5 barriers, 0 transitions, 0 dispatches, 7 draws, 0 passes, 0 feedback copies (0 for "
            "blending alone); passes ended by: alpha test 0, own copy 0, a source 0, target 2, "
            "depth 0, other work 0" +
                deferred);
  // Nothing was counted between the two reports, so each figure that covers only the time since
  // the last one must be 0.
  EXPECT_EQ(ps2gpu::ProfileCountersReport(),
            "0 barriers, 0 transitions, 0 dispatches, 0 draws, 0 passes, 0 feedback copies (0 for "
            "blending alone); passes ended by: alpha test 0, own copy 0, a source 0, target 0, "
            "depth 0, other work 0" +
                deferred);
}

// Sixteen labels get entries; a seventeenth only adds to the total.
TEST(ProfileReports, SubmitReportListsTheWaitLabels) {
  ps2gpu::SubmitCount = 9;
  // Nanoseconds, printed as 2.5 s.
  ps2gpu::GpuBusyTotal = 2500000000;
  std::vector<std::string> labels;
  // All labels are built before any is counted: a growing vector moves its strings, and c_str()
  // pointers taken earlier could go stale.
  for (int i = 0; i < 17; ++i) labels.push_back("label " + std::to_string(i));
  for (const std::string& label : labels) ps2gpu::CountWait(label.c_str(), 0.5);
  // The same text under another pointer is the same label.
  const std::string again = "label 0";
  ps2gpu::CountWait(again.c_str(), 0.25);
  const std::string text = ps2gpu::ProfileSubmitReport();
  // rfind with position 0 matches only at the start, so this is a prefix test. The waits are 17 x
  // 0.5 + 0.25 = 8.75 s, printed as 8.8; label 0 has two waits of 0.75 s together, printed as 0.8.
  EXPECT_EQ(
      text.rfind("9 submissions, the GPU busy 2.5 s, 8.8 s waiting for them; label 0 2, 0.8 s; "
                 "label 1 1, 0.5 s",
                 0),
      0u)
      << text;
  EXPECT_NE(text.find("; label 15 1, 0.5 s"), std::string::npos);
  EXPECT_EQ(text.find("label 16"), std::string::npos);
  // Includes the 0.5 s of label 16, which has no entry. Halves and quarters are exact in binary,
  // so the sum carries no rounding error.
  EXPECT_DOUBLE_EQ(ps2gpu::WaitSeconds.load(), 8.75);
}

TEST(RendererInterface, DefaultRecordsHoldTheirTableValues) {
  const ps2gpu::GsDrawState a, b;
  // Compares raw bytes, padding included, so a default record must leave no byte unset.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  EXPECT_EQ(a.fbw, 1u);
  EXPECT_EQ(a.width, 640u);
  EXPECT_EQ(a.height, 448u);
  // The scissor corners are inclusive, hence one less than width and height.
  EXPECT_EQ(a.scissorX1, 639u);
  EXPECT_EQ(a.scissorY1, 447u);
  EXPECT_EQ(a.gouraud, 1);
  EXPECT_EQ(a.tcc, 1);
  EXPECT_EQ(a.ta1, 128u);
  EXPECT_EQ(a.atst, 1u);
  EXPECT_EQ(a.alphaB, 1u);
  EXPECT_EQ(a.alphaD, 1u);
  EXPECT_EQ(a.alphaFix, 128u);
  EXPECT_EQ(a.ztst, 1u);
  EXPECT_EQ(a.depthWrite, 1);
  const ps2gpu::GsVertex vertex;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&vertex);
  // Pins the layout as well as the values: the byte at offset 28 is 255 and the others are 0. A
  // failure prints the offset.
  for (size_t i = 0; i < sizeof(vertex); ++i) EXPECT_EQ(bytes[i], i == 28 ? 255 : 0) << i;
}

TEST(RendererInterface, Direct3D11FactoriesFailWithTheirTexts) {
  std::string error;
  EXPECT_EQ(ps2gpu::CreateD3D11Gpu(&error), nullptr);
  EXPECT_EQ(error, "no Direct3D 11 in this build");
  EXPECT_EQ(ps2gpu::CreateD3D11GsRenderer(nullptr, &error), nullptr);
  EXPECT_EQ(error, "no Direct3D 11 GS renderer in this build");
  // A caller may pass no error string; the factory must still just return null.
  EXPECT_EQ(ps2gpu::CreateD3D11Gpu(nullptr), nullptr);
}

TEST(VulkanErrors, FailuresNameTheCall) {
  std::string error;
  ps2gpu::SetVkError(&error, "vkCreateDevice", VK_ERROR_INITIALIZATION_FAILED);
  // VK_ERROR_INITIALIZATION_FAILED is -3 in the Vulkan headers.
  EXPECT_EQ(error, "vkCreateDevice failed (VkResult -3)");
  ps2gpu::SetVkError(nullptr, "vkCreateDevice", VK_ERROR_INITIALIZATION_FAILED);
}

}  // namespace
