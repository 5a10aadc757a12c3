// The Vulkan display's paced presentation, present-completion watcher, settings and device
// recovery, on lavapipe with the validation layer, each test in an Xvfb of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/vulkan_display.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/vblank_wait.h"
#include "tests/display/vulkan_window_fixture.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/x_server.h"

namespace {

using ps2gpu::vk;
using ps2gpu::VulkanDisplay;
using ps2host::platform::MonotonicNs;

// MonotonicNs and Vulkan timeouts both count nanoseconds, so 5 * kMs is 5 ms and 5000 * kMs is a
// five-second limit on a fence wait.
constexpr uint64_t kMs = 1000000;

// An image of one colour on the display's device, cleared there under the queue lock and left in
// transfer-source layout, as a renderer's picture would be.
class TestPicture {
 public:
  // Returns once the clear has finished on the GPU, so the image can be queued at once. Failures
  // are EXPECTs because a constructor cannot use ASSERT, whose early return carries a value
  // expression.
  TestPicture(VulkanDisplay& display, uint32_t width, uint32_t height, VkClearColorValue colour)
      : device_(display.Device()) {
    auto* gpu = static_cast<ps2gpu::VulkanGpu*>(display.Gpu());
    EXPECT_NE(gpu, nullptr);
    // The handles stay null here, which the destructor checks for, and Handle() then gives 0.
    if (gpu == nullptr) return;
    auto imageInfo = ps2gpu::VkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_B8G8R8A8_UNORM;
    imageInfo.extent = {width, height, 1};
    // One level and one layer, the same extent as the barrier's subresource range below, so both
    // transitions cover the whole image.
    imageInfo.mipLevels = imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    // The clear writes the image as a transfer destination; the source usage is what permits the
    // final layout.
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    EXPECT_EQ(vk.vkCreateImage(device_, &imageInfo, nullptr, &image_), VK_SUCCESS);
    VkMemoryRequirements requirements;
    vk.vkGetImageMemoryRequirements(device_, image_, &requirements);
    auto allocation =
        ps2gpu::VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = static_cast<uint32_t>(
        gpu->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    EXPECT_EQ(vk.vkAllocateMemory(device_, &allocation, nullptr, &memory_), VK_SUCCESS);
    vk.vkBindImageMemory(device_, image_, memory_, 0);

    auto poolInfo =
        ps2gpu::VkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // The pool's family must match the queue the commands go to, which is queue 0 of family 0
    // below.
    poolInfo.queueFamilyIndex = 0;
    VkCommandPool pool = VK_NULL_HANDLE;
    vk.vkCreateCommandPool(device_, &poolInfo, nullptr, &pool);
    auto bufferInfo = ps2gpu::VkStruct<VkCommandBufferAllocateInfo>(
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    bufferInfo.commandPool = pool;
    bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    bufferInfo.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    vk.vkAllocateCommandBuffers(device_, &bufferInfo, &commands);
    auto begin =
        ps2gpu::VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    vk.vkBeginCommandBuffer(commands, &begin);
    auto barrier = ps2gpu::VkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // Starting from UNDEFINED lets the driver discard the old contents, which is fine because the
    // clear then writes every pixel.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image_;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    vk.vkCmdClearColorImage(commands, image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                            &barrier.subresourceRange);
    // The same barrier struct serves again: image, range and queue families stay, while access
    // masks and layouts change. It makes the clear's writes visible to later transfer reads and
    // moves the image to kLayout.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    vk.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1,
                            &barrier);
    vk.vkEndCommandBuffer(commands);
    auto fenceInfo = ps2gpu::VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    vk.vkCreateFence(device_, &fenceInfo, nullptr, &fence);
    {
      // Vulkan wants one thread at a time on a queue, and the display has threads of its own. The
      // lock ends with the submit, so those threads are not held up by the fence wait.
      std::lock_guard<std::mutex> hold(ps2gpu::QueueMutex);
      auto submit = ps2gpu::VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &commands;
      VkQueue queue = VK_NULL_HANDLE;
      vk.vkGetDeviceQueue(device_, 0, 0, &queue);
      EXPECT_EQ(vk.vkQueueSubmit(queue, 1, &submit, fence), VK_SUCCESS);
    }
    // The command pool may not be destroyed while its commands are still running, so this wait has
    // to come before the two destroys.
    EXPECT_EQ(vk.vkWaitForFences(device_, 1, &fence, VK_TRUE, 5000 * kMs), VK_SUCCESS);
    vk.vkDestroyFence(device_, fence, nullptr);
    vk.vkDestroyCommandPool(device_, pool, nullptr);
  }
  // Nothing here waits for the GPU. A test calls Idle before a picture that was queued goes away,
  // and the picture must be gone before RecoverDevice or the display's end takes its device.
  ~TestPicture() {
    if (image_ != VK_NULL_HANDLE) vk.vkDestroyImage(device_, image_, nullptr);
    if (memory_ != VK_NULL_HANDLE) vk.vkFreeMemory(device_, memory_, nullptr);
  }
  // A copy would own the same image and memory and free them a second time.
  TestPicture(const TestPicture&) = delete;
  TestPicture& operator=(const TestPicture&) = delete;

  ps2gpu::GpuImageHandle Handle() const { return reinterpret_cast<ps2gpu::GpuImageHandle>(image_); }
  static constexpr ps2gpu::GpuImageLayout kLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;

 private:
  // The device as it was at construction; it does not follow the display to a new one after a
  // recovery.
  VkDevice device_;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
};

// The display's device idle, its queue held as every queue user must.
void Idle(VulkanDisplay& display) {
  // vkDeviceWaitIdle counts as a use of all the device's queues, so the lock is held for the whole
  // wait and not just for a submit.
  std::lock_guard<std::mutex> hold(ps2gpu::QueueMutex);
  vk.vkDeviceWaitIdle(display.Device());
}

// What the present listener heard.
struct Heard {
  uint64_t due;
  // Zero for a dropped picture, which had no present.
  uint64_t shown;
  bool dropped;
};

// Records the listener's calls from whichever thread makes them, and can hold the caller inside a
// present. One mutex guards the list and both flags, and one condition variable serves the test's
// waits and the held listener alike, so each change notifies all.
class PresentLog {
 public:
  ps2gpu::PresentListener Listener() {
    return [this](uint64_t due, uint64_t shown, bool dropped) {
      std::unique_lock<std::mutex> hold(mutex_);
      heard_.push_back({due, shown, dropped});
      changed_.notify_all();
      // Drops pass straight through. A drop can be reported while the paced thread is already held
      // here, and blocking that caller too could leave nobody to call Release.
      if (!dropped && holdPresents_) {
        // Set after the call is recorded and never cleared, so WaitHeld is good for one hold per
        // log.
        held_ = true;
        changed_.notify_all();
        // The wait gives up the mutex, so WaitFor and further listener calls go on working while
        // this one is held.
        changed_.wait(hold, [this] { return !holdPresents_; });
      }
    };
  }
  // Waits (bounded) until count calls were heard.
  std::vector<Heard> WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    // On a timeout the shorter list is returned, so callers check its size before indexing. If
    // count calls are already there it returns at once with all of them, which lets a repeated
    // WaitFor(5) reveal an unwanted sixth.
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return heard_.size() >= count; });
    return heard_;
  }
  // Presented pictures wait in the listener (the paced thread with them) until Release.
  void HoldPresents() {
    std::lock_guard<std::mutex> hold(mutex_);
    holdPresents_ = true;
  }
  // False means ten seconds passed without a presented picture reaching the hold.
  bool WaitHeld() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    holdPresents_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Heard> heard_;
  bool holdPresents_ = false;
  bool held_ = false;
};

class VulkanPacingTest : public VulkanWindowTest {
 protected:
  // These hooks are static and would carry over into the next test, so they are undone even when a
  // test left early through an ASSERT. The spin setting is read again here because the test body's
  // ScopedEnvironment is out of scope by now.
  void TearDown() override {
    VulkanDisplay::SetProcessorCountForTesting(nullptr);
    VulkanDisplay::SetWatcherWaitForTesting(nullptr);
    VulkanDisplay::ReadSpinAgainForTesting();
    VulkanWindowTest::TearDown();
  }
  // The qualified call reaches the base class; a plain Open here would call this method again.
  std::unique_ptr<VulkanDisplay> Open(int width = 320, int height = 240) {
    return VulkanWindowTest::Open(width, height);
  }
};

// Channels of exactly 0 or 1 become exactly 0 or 255 in an 8-bit UNORM image, so a capture can be
// compared without a tolerance.
constexpr VkClearColorValue kRed{{1.0f, 0.0f, 0.0f, 1.0f}};
constexpr VkClearColorValue kGreen{{0.0f, 1.0f, 0.0f, 1.0f}};

TEST_F(VulkanPacingTest, PicturesAreShownAtTheirDueTimesAndTheLastStaysOnScreen) {
  auto display = Open();
  ASSERT_NE(display, nullptr);
  display->SetAspect(0);
  PresentLog log;
  display->SetPresentListener(log.Listener());
  TestPicture red(*display, 320, 240, kRed);
  TestPicture green(*display, 320, 240, kGreen);
  // Opening the display and setting a listener start no paced thread; the first queued picture
  // does.
  EXPECT_FALSE(display->PacerRunning());

  // A due time already past: shown right after the thread's acquire, and not before its due.
  const uint64_t past = MonotonicNs() - 5 * kMs;
  ASSERT_TRUE(display->QueuePacedPicture(red.Handle(), TestPicture::kLayout, 320, 240, past));
  EXPECT_TRUE(display->PacerRunning());
  std::vector<Heard> heard = log.WaitFor(1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].due, past);
  EXPECT_FALSE(heard[0].dropped);
  EXPECT_GE(heard[0].shown, past);

  // A little ahead: never shown before it is due.
  const uint64_t soon = MonotonicNs() + 20 * kMs;
  // 20 ms is below the 50 ms limit tested next, so the whole wait is honoured and the picture may
  // not come early.
  ASSERT_TRUE(display->QueuePacedPicture(red.Handle(), TestPicture::kLayout, 320, 240, soon));
  heard = log.WaitFor(2);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_GE(heard[1].shown, soon);

  // Far ahead: the thread waits no more than 50 ms past its pick-up, so the picture comes long
  // before its due time (loose bounds for a loaded machine).
  const uint64_t queued = MonotonicNs();
  const uint64_t far = queued + 400 * kMs;
  ASSERT_TRUE(display->QueuePacedPicture(green.Handle(), TestPicture::kLayout, 320, 240, far));
  heard = log.WaitFor(3);
  ASSERT_EQ(heard.size(), 3u);
  // With the picture queued at T and due at T + 400 ms, the present must fall from T + 45 ms up to
  // T + 300 ms: late enough to show that the thread did wait, early enough to show that the limit
  // cut the wait short.
  EXPECT_GE(heard[2].shown, queued + 45 * kMs);
  EXPECT_LT(heard[2].shown, far - 100 * kMs);
  EXPECT_EQ(heard[2].due, far);

  // The screen holds the last paced picture.
  Idle(*display);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> rgb =
      CaptureWindowRgb(server_.Name(), WindowId(*display), &width, &height);
  // 230400 bytes, three for each pixel. The loop below indexes by that size, so a failed or
  // wrongly sized capture has to stop the test here.
  ASSERT_EQ(rgb.size(), 320u * 240u * 3u);
  size_t green_pixels = 0;
  for (size_t i = 0; i < 320u * 240u; ++i) {
    // The two earlier pictures were red, so one left on screen would count no pixels at all.
    if (rgb[i * 3] == 0 && rgb[i * 3 + 1] == 255 && rgb[i * 3 + 2] == 0) ++green_pixels;
  }
  EXPECT_EQ(green_pixels, 320u * 240u);
}

TEST_F(VulkanPacingTest, AFullQueueDropsItsOldestPictureAndTheUntimedSlotWaits) {
  auto display = Open();
  ASSERT_NE(display, nullptr);
  PresentLog log;
  display->SetPresentListener(log.Listener());
  TestPicture red(*display, 64, 48, kRed);
  // The first picture's present holds the thread in the listener, its slot busy.
  log.HoldPresents();
  ASSERT_TRUE(display->QueuePacedPicture(red.Handle(), TestPicture::kLayout, 64, 48, 0));
  // Without this wait the thread might not have taken the first picture yet, and slot 0 would not
  // be certain to be busy when the others are queued.
  ASSERT_TRUE(log.WaitHeld());
  const uint64_t base = MonotonicNs();
  for (uint64_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(display->QueuePacedPicture(red.Handle(), TestPicture::kLayout, 64, 48, base + i));
  }
  // Slots 1..3 wait: the fifth picture takes slot 1 and reports its picture dropped.
  ASSERT_TRUE(display->QueuePacedPicture(red.Handle(), TestPicture::kLayout, 64, 48, base + 4));
  // The drop is heard while the thread is still held, which puts it second in the list, ahead of
  // the pictures that wait.
  std::vector<Heard> heard = log.WaitFor(2);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].due, base + 1);
  EXPECT_EQ(heard[1].shown, 0u);
  EXPECT_TRUE(heard[1].dropped);
  log.Release();
  // Five calls in all: the first present, the drop of base + 1, then base + 2, base + 3 and base +
  // 4. The order is that of queueing and not of slots, since the last picture sits in slot 1.
  heard = log.WaitFor(5);
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard[2].due, base + 2);
  EXPECT_EQ(heard[3].due, base + 3);
  EXPECT_EQ(heard[4].due, base + 4);

  // An untimed picture holds its slot until its own due time arrives.
  const int slot = display->QueuePacedPictureUntimed(red.Handle(), TestPicture::kLayout, 64, 48);
  ASSERT_GE(slot, 0);
  // Neither call may present anything: the first names a neighbouring slot with no untimed picture
  // in it, the second an index beyond the four slots.
  display->SetPacedPictureDue(static_cast<uint32_t>(slot + 1) % 4, base);
  display->SetPacedPictureDue(5, base);
  // Longer than the thread's 50 ms limit, so a picture wrongly released would have been heard by
  // the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(log.WaitFor(5).size(), 5u);
  display->SetPacedPictureDue(static_cast<uint32_t>(slot), base + 9);
  heard = log.WaitFor(6);
  ASSERT_EQ(heard.size(), 6u);
  EXPECT_EQ(heard[5].due, base + 9);
  // A new size empties the queue and remakes the slots after the present in hand; a held
  // untimed picture goes with them, so its due time later shows nothing.
  const int heldSlot =
      display->QueuePacedPictureUntimed(red.Handle(), TestPicture::kLayout, 64, 48);
  ASSERT_GE(heldSlot, 0);
  TestPicture big(*display, 128, 96, kGreen);
  ASSERT_TRUE(display->QueuePacedPicture(big.Handle(), TestPicture::kLayout, 128, 96, 0));
  // The seventh call is the bigger picture's present. Waiting for it makes sure the slots were
  // remade before the old index is used again.
  EXPECT_EQ(log.WaitFor(7).size(), 7u);
  display->SetPacedPictureDue(static_cast<uint32_t>(heldSlot), base);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(log.WaitFor(7).size(), 7u);
  Idle(*display);
}

// The thread needs the paced lock to see the stop: a join under that lock would hang.
TEST_F(VulkanPacingTest, TeardownAndRecoveryStopTheThreadWhileItWaitsAndWhileItPresents) {
  // Round 0 recovers the device twice, once with the thread idle and once while it presents. Round
  // 1 destroys the display with the thread idle.
  for (int round = 0; round < 2; ++round) {
    auto display = Open();
    ASSERT_NE(display, nullptr);
    PresentLog log;
    display->SetPresentListener(log.Listener());
    {
      // The inner scope ends the picture's life while its device still exists; both rounds go on
      // to destroy that device.
      TestPicture red(*display, 64, 48, kRed);
      ASSERT_TRUE(display->QueuePacedPicture(red.Handle(), TestPicture::kLayout, 64, 48, 0));
      ASSERT_EQ(log.WaitFor(1).size(), 1u);
      Idle(*display);
    }
    // Waiting on an empty queue.
    if (round == 0) {
      ASSERT_TRUE(display->RecoverDevice());
      EXPECT_FALSE(display->PacerRunning());
    } else {
      display.reset();
      continue;
    }
    // Presenting: held in the listener while another thread stops it.
    auto red = std::make_unique<TestPicture>(*display, 64, 48, kRed);
    log.HoldPresents();
    ASSERT_TRUE(display->QueuePacedPicture(red->Handle(), TestPicture::kLayout, 64, 48, 0));
    ASSERT_TRUE(log.WaitHeld());
    // The renderer's picture goes before its device does, as the bridge's renderer would.
    Idle(*display);
    // The present was already submitted when the listener was called, and Idle has seen its work
    // finish, so the image can go although the thread is still held.
    red.reset();
    std::atomic<bool> recovered{false};
    // The recovery has to wait for the paced thread, which stays in the listener until this thread
    // calls Release. Called from here directly, it would not return.
    std::thread stopper([&] { recovered.store(display->RecoverDevice()); });
    // Gives the recovery time to start waiting. If Release came first, the thread might already be
    // idle and the case would not be tested.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    log.Release();
    stopper.join();
    EXPECT_TRUE(recovered.load());
  }
}

TEST_F(VulkanPacingTest, SpinningFollowsTheVariableAndTheProcessorCount) {
  struct Case {
    const char* spin;
    int processors;
    int wait;  // 1 slept, 2 slept and spun
  };
  // The variable beats the count: "0" keeps sixteen processors from spinning and "1" makes two
  // spin. With it unset the count decides, and two processors sleep while four spin.
  const Case cases[] = {{"0", 16, 1}, {"1", 2, 2}, {nullptr, 2, 1}, {nullptr, 4, 2}};
  for (const Case& c : cases) {
    ScopedEnvironment spin("PS2HOST_SPIN", c.spin);
    VulkanDisplay::ReadSpinAgainForTesting();
    // Static so that the lambda below can read it without a capture. It is shared by all passes,
    // hence the assignment on each.
    static int processors = 0;
    processors = c.processors;
    VulkanDisplay::SetProcessorCountForTesting([] { return processors; });
    auto display = Open();
    ASSERT_NE(display, nullptr);
    PresentLog log;
    display->SetPresentListener(log.Listener());
    TestPicture red(*display, 64, 48, kRed);
    // Ahead of now, so that there is a wait to classify; a due time already past would leave none.
    const uint64_t due = MonotonicNs() + 10 * kMs;
    ASSERT_TRUE(display->QueuePacedPicture(red.Handle(), TestPicture::kLayout, 64, 48, due));
    const std::vector<Heard> heard = log.WaitFor(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_GE(heard[0].shown, due);
    // Read after the listener was heard, when the wait for this picture is over.
    EXPECT_EQ(VulkanDisplay::LastPacedWaitForTesting(), c.wait)
        << (c.spin ? c.spin : "unset") << " with " << c.processors;
    Idle(*display);
  }
}

TEST_F(VulkanPacingTest, SettersAsOneTable) {
  auto display = Open();
  ASSERT_NE(display, nullptr);
  std::vector<uint8_t> picture(64 * 48 * 4, 0x80);
  // The ASSERT leaves just this lambda, so the test goes on after a failed show. A picture follows
  // each swapchain setting before the checks, as the remake is counted when the next picture is
  // shown.
  auto show = [&] { ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48)); };
  show();
  const uint64_t remadeBefore = display->SwapchainsDestroyedFirst();
  display->SetVsync(false);  // its current value: nothing to remake
  show();
  EXPECT_EQ(display->SwapchainsDestroyedFirst(), remadeBefore);
  display->SetVsync(true);
  show();
  EXPECT_EQ(display->CurrentPresentMode(), VK_PRESENT_MODE_FIFO_KHR);
  const uint64_t withVsync = display->SwapchainsDestroyedFirst();
  // One remake for one change of mode; a second would mean that the swapchain is rebuilt without
  // need.
  EXPECT_EQ(withVsync, remadeBefore + 1);
  display->SetVrr(true);  // stored, but vsync rules the mode
  show();
  EXPECT_TRUE(display->Vrr());
  EXPECT_EQ(display->SwapchainsDestroyedFirst(), withVsync);
  display->SetVsync(false);
  show();
  EXPECT_EQ(display->CurrentPresentMode(), VK_PRESENT_MODE_IMMEDIATE_KHR);

  struct HdrCase {
    float peak;
    float white;
    float peakStored;
    float whiteStored;
  };
  // A peak of 20000 is cut to 10000 and a white of 50 raised to 80. NaN, which no range comparison
  // catches, becomes 1000 and 200. The last pair is in range and stays as given.
  const HdrCase hdr[] = {{20000, 50, 10000, 80}, {NAN, NAN, 1000, 200}, {300, 120, 300, 120}};
  for (const HdrCase& c : hdr) {
    display->SetHdr({false, c.peak, c.white});
    const ps2gpu::HdrSettings stored = display->Hdr();
    EXPECT_FALSE(stored.on);
    EXPECT_EQ(stored.peakNits, c.peakStored);
    EXPECT_EQ(stored.paperWhiteNits, c.whiteStored);
  }
  display->SetAntialiasing(3);
  show();
  const ps2gpu::PresentStats first = display->TakePresentStats();
  EXPECT_GT(first.presents, 0u);
  // Taking the statistics empties them, and an empty set must give zeros rather than a division by
  // no intervals.
  const ps2gpu::PresentStats second = display->TakePresentStats();
  EXPECT_EQ(second.presents, 0u);
  EXPECT_EQ(second.meanIntervalMs, 0);
  EXPECT_EQ(second.standardDeviationMs, 0);
  EXPECT_EQ(second.longestIntervalMs, 0);
}

// The latency listener's calls, with the time each arrived.
class LatencyLog {
 public:
  ps2gpu::LatencyListener Listener() {
    return [this](uint64_t tag, uint64_t done) {
      std::unique_lock<std::mutex> hold(mutex_);
      calls_.push_back({tag, done});
      changed_.notify_all();
      // The call is recorded before it blocks, so WaitFor can confirm that the watcher is held.
      // The wait releases the mutex meanwhile.
      if (block_) changed_.wait(hold, [this] { return !block_; });
    };
  }
  std::vector<std::pair<uint64_t, uint64_t>> WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    return calls_;
  }
  // Turning it on affects calls that arrive afterwards; turning it off also wakes the one that is
  // held.
  void Block(bool on) {
    std::lock_guard<std::mutex> hold(mutex_);
    block_ = on;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<uint64_t, uint64_t>> calls_;
  bool block_ = false;
};

TEST_F(VulkanPacingTest, TaggedPresentsReachTheLatencyListenerAfterTheirPresent) {
  auto display = Open();
  ASSERT_NE(display, nullptr);
  std::vector<uint8_t> picture(64 * 48 * 4, 0x40);
  // No listener: no watcher, and tags go nowhere.
  display->SetFrameTag(11);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  EXPECT_FALSE(display->WatcherRunning());

  LatencyLog log;
  display->SetLatencyListener(log.Listener());
  // The first listener stays in place, so any call that reaches this one fails the test.
  display->SetLatencyListener([](uint64_t, uint64_t) { ADD_FAILURE() << "a second listener"; });
  ASSERT_TRUE(display->WatcherRunning());
  // A tag of 0 makes no fence.
  display->SetFrameTag(0);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  EXPECT_EQ(display->WatcherFences(), 0u);
  const uint64_t before = MonotonicNs();
  // The tag is itself a clock reading, so it identifies the frame and also serves as the lower
  // bound for its completion time.
  display->SetFrameTag(before);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  const auto calls = log.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, before);
  EXPECT_GE(calls[0].second, before);
  EXPECT_EQ(display->WatcherFences(), 1u);  // back to the spares

  // The listener holds the watcher: sixteen fences at most, the next tag is dropped.
  log.Block(true);
  display->SetFrameTag(1);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  // The watcher must be held on tag 1 before more frames come, or it could free fences in between
  // and the limit would not be met exactly.
  ASSERT_EQ(log.WaitFor(2).size(), 2u);
  // Tags 2 to 17 take the sixteen fences. Tag 1's fence is already free by the time its listener
  // call is made, so it does not use up one of them.
  for (uint64_t tag = 2; tag <= 20; ++tag) {
    display->SetFrameTag(tag);
    ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  }
  EXPECT_EQ(display->WatcherFences(), 16u);
  log.Block(false);
  const auto drained = log.WaitFor(18);
  // The clock tag, tag 1 and the sixteen tags 2 to 17 make eighteen.
  ASSERT_EQ(drained.size(), 18u);
  EXPECT_EQ(drained.back().first, 17u);  // tags 18..20 found sixteen frames unfinished
}

// Stands in for the watcher's fence wait. It does the real wait first and changes success alone,
// so a timeout still reads as a timeout and the GPU is finished with the frame when the loss is
// reported.
VkResult LostAfterTheWork(VkDevice device, VkFence fence, uint64_t timeoutNs) {
  const VkResult real = vk.vkWaitForFences(device, 1, &fence, VK_TRUE, timeoutNs);
  return real == VK_SUCCESS ? VK_ERROR_DEVICE_LOST : real;
}

TEST_F(VulkanPacingTest, TheWatcherStopsPromptlyAndALostDeviceGivesNoCall) {
  auto display = Open();
  ASSERT_NE(display, nullptr);
  LatencyLog log;
  display->SetLatencyListener(log.Listener());
  // A fence that nothing signals yet: the stop still ends the thread within about 100 ms.
  auto fenceInfo = ps2gpu::VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  VkFence fence = VK_NULL_HANDLE;
  ASSERT_EQ(vk.vkCreateFence(display->Device(), &fenceInfo, nullptr, &fence), VK_SUCCESS);
  ASSERT_TRUE(display->WatchFenceForTesting(fence, 5));
  // Lets the watcher enter its wait on the fence, so that the join below has to interrupt it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  display->JoinWatcherForTesting();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  // Signal it, so the teardown may destroy it.
  {
    std::lock_guard<std::mutex> hold(ps2gpu::QueueMutex);
    VkQueue queue = VK_NULL_HANDLE;
    vk.vkGetDeviceQueue(display->Device(), 0, 0, &queue);
    auto submit = ps2gpu::VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    const VkFence none = VK_NULL_HANDLE;
    (void)none;
    // A submit with no batches still signals its fence once the queue's earlier work is done.
    ASSERT_EQ(vk.vkQueueSubmit(queue, 0, &submit, fence), VK_SUCCESS);
  }
  display.reset();
  // Asking for zero calls returns at once. The watcher has ended by now, so an empty list shows
  // that tag 5 was never reported.
  EXPECT_TRUE(log.WaitFor(0).empty());

  // A frame whose fence answers that the device was lost: no call for it.
  display = Open();
  ASSERT_NE(display, nullptr);
  LatencyLog lost;
  display->SetLatencyListener(lost.Listener());
  VulkanDisplay::SetWatcherWaitForTesting(LostAfterTheWork);
  std::vector<uint8_t> picture(64 * 48 * 4, 0x40);
  testing::internal::CaptureStderr();
  display->SetFrameTag(3);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  // No listener call will announce the loss, so the flag is polled, for about a second at most.
  for (int i = 0; i < 200 && !ps2gpu::DeviceLost(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ps2gpu::DeviceReallyLost());
  // Put back before the recovery, or the new device's frames would be reported lost as well.
  VulkanDisplay::SetWatcherWaitForTesting(nullptr);
  Idle(*display);  // the device is fine: its work is over
  EXPECT_TRUE(display->RecoverDevice());
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[ps2gpu] the GPU's device was lost (VK_ERROR_DEVICE_LOST)\n"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(lost.WaitFor(0).empty());
}

TEST_F(VulkanPacingTest, RecoveryMakesANewDeviceAndKeepsTheSettingsAndListeners) {
  auto display = Open();
  ASSERT_NE(display, nullptr);
  std::vector<uint8_t> picture(64 * 48 * 4, 0x40);
  LatencyLog latency;
  display->SetLatencyListener(latency.Listener());
  display->SetVsync(true);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  ps2gpu::Gpu* before = display->Gpu();
  ASSERT_NE(before, nullptr);
  {
    TestPicture red(*display, 64, 48, kRed);
    ASSERT_TRUE(display->QueuePacedPicture(red.Handle(), TestPicture::kLayout, 64, 48, 0));
    // No present listener is set here, so a short sleep gives the thread time to present before
    // the device is idled.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Idle(*display);
  }
  // Frames in flight while the device only counts as lost: the recovery waits for them before
  // it destroys anything (the validation layer would see objects destroyed in use).
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  testing::internal::CaptureStderr();
  ps2gpu::MarkDeviceLost();
  ASSERT_TRUE(display->RecoverDevice());
  EXPECT_FALSE(ps2gpu::DeviceLost());
  EXPECT_FALSE(display->PacerRunning());
  ps2gpu::Gpu* after = display->Gpu();
  ASSERT_NE(after, nullptr);
  // The Gpu object and the display must agree on the new device; a handle left from the old one
  // would differ.
  EXPECT_EQ(static_cast<ps2gpu::VulkanGpu*>(after)->device, display->Device());
  display->SetFrameTag(42);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  const std::string printed = testing::internal::GetCapturedStderr();
  // What the validation layer says here would otherwise be swallowed with the capture.
  EXPECT_EQ(printed.find("[vulkan] "), std::string::npos) << printed;
  EXPECT_NE(printed.find("[display] the device made again ("), std::string::npos) << printed;
  EXPECT_NE(printed.find("[display] presenting FIFO (vsync on, vrr off)\n"), std::string::npos)
      << printed;
  EXPECT_TRUE(display->Vsync());
  // The listener was set before the recovery and is not set again, so this call shows that the
  // watcher runs again with it. The earlier frames had no tag, which leaves exactly one call.
  const auto calls = latency.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 42u);
  // The next paced picture starts a new thread.
  TestPicture green(*display, 64, 48, kGreen);
  PresentLog log;
  display->SetPresentListener(log.Listener());
  ASSERT_TRUE(display->QueuePacedPicture(green.Handle(), TestPicture::kLayout, 64, 48, 0));
  EXPECT_TRUE(display->PacerRunning());
  EXPECT_EQ(log.WaitFor(1).size(), 1u);
  Idle(*display);
}

TEST_F(VulkanPacingTest, AFailedRecoveryLeavesTheDeviceLostAndDrawsNothing) {
  auto display = Open();
  ASSERT_NE(display, nullptr);
  std::vector<uint8_t> picture(64 * 48 * 4, 0x40);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  testing::internal::CaptureStderr();
  // Good for one recovery: the one at the end of the test succeeds without the flag being cleared.
  VulkanDisplay::FailNextRecoveryForTesting(true);
  EXPECT_FALSE(display->RecoverDevice());
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[display] the device could not be made again: vkCreateDevice failed"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(ps2gpu::DeviceLost());
  EXPECT_EQ(display->Device(), VK_NULL_HANDLE);
  EXPECT_EQ(display->Gpu(), nullptr);
  // Every picture call returns without drawing; the window is still open.
  EXPECT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  // Handle 1 is no real image. These calls can take it because they return before using it, and
  // their true says that the window is open, not that something was drawn.
  EXPECT_TRUE(display->PresentImage(1, 0, 64, 48));
  EXPECT_TRUE(display->QueuePacedPicture(1, 0, 64, 48, 0));
  // Unlike the others this returns a slot, and -1 tells the caller that there is none to give a
  // due time to.
  EXPECT_EQ(display->QueuePacedPictureUntimed(1, 0, 64, 48), -1);
  EXPECT_FALSE(display->PacerRunning());
  // Another recovery brings it back.
  ASSERT_TRUE(display->RecoverDevice());
  EXPECT_FALSE(ps2gpu::DeviceLost());
  // The same window and display object draw again, with no need to open a new one.
  EXPECT_TRUE(display->ShowPicture(picture.data(), 64, 48));
}

}  // namespace
