// Paced presentation: GPU pictures copied into four slots of the display's own and presented by a
// thread of its own at their due times.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include "display/vulkan_display.h"
#include "gpu/gpu_status.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace ps2gpu {

namespace {

// Copies each queued picture into a slot image and presents it from a separate thread at its due
// time. QueuePaced chooses a slot through paced_, submits a blit guarded by the slot's fence, and
// only then queues the slot. PacedPresentMain acquires a swapchain image, waits for the due time,
// then takes the oldest queued slot, records the post passes and presents. pacedMutex_ guards the
// queue, the stop flag and the listener, pacedWake_ announces their changes, and QueueMutex covers
// the submissions made here. The present thread takes presentMutex_ before pacedMutex_, and that
// order must be kept.
constexpr uint64_t kLongestWaitNs = 50000000;  // past the pick-up of a picture
constexpr uint64_t kSpinLeadNs = 700000;       // the timer sleeps to this before the deadline
constexpr uint64_t kSpinAboveNs = 1500000;     // shorter waits are spun whole
// The longest an acquired image is held for a new picture once the queue has run empty.
constexpr uint64_t kEmptiedQueueWaitNs = 250000000;
// The processor count is asked again once in this many waits, so a change in it is picked up while
// running.
constexpr int kSpinRecount = 64;
// With fewer usable processors than this the thread sleeps, as spinning would take too large a
// share of them.
constexpr int kSpinProcessors = 4;

std::atomic<int (*)()> processorCount{ps2host::platform::UsableProcessorCount};
// Holds 1 after a slept wait, 2 after one that ended in spinning, and 0 before the first.
std::atomic<int> lastPacedWait{0};
std::atomic<int> blackTurns{0};

uint64_t SteadyNs() { return ps2host::platform::MonotonicNs(); }

// Differs from -1, which means the variable was read and found unset.
constexpr int kSpinUnread = -2;
std::atomic<int> spinForced{kSpinUnread};

// PS2HOST_SPIN, read once: '1' spins, any other value sleeps; unset (-1) asks the processor count.
int SpinForced() {
  int forced = spinForced.load();
  if (forced != kSpinUnread) return forced;
  std::string value;
  if (!ps2host::platform::GetEnvironment("PS2HOST_SPIN", &value)) {
    forced = -1;
  } else {
    // Only the first character counts, so "10" spins too, while a variable set to nothing sleeps.
    forced = !value.empty() && value[0] == '1' ? 1 : 0;
  }
  spinForced.store(forced);
  return forced;
}

// Covers one mip level and one layer of a colour image, and passes no ownership between queue
// families.
void SlotBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                 VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                 VkPipelineStageFlags dstStage) {
  auto barrier = VkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.srcAccessMask = srcAccess;
  barrier.dstAccessMask = dstAccess;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.vkCmdPipelineBarrier(commands, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

}  // namespace

void VulkanDisplay::SetProcessorCountForTesting(int (*count)()) {
  // A null pointer brings the platform's own count back.
  processorCount.store(count != nullptr ? count : ps2host::platform::UsableProcessorCount);
}
int VulkanDisplay::LastPacedWaitForTesting() { return lastPacedWait.load(); }
void VulkanDisplay::ReadSpinAgainForTesting() { spinForced.store(kSpinUnread); }

// False comes only from the -2 result. A picture that was merely skipped (-1) still gives true.
bool VulkanDisplay::QueuePacedPicture(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                                      uint32_t height, uint64_t dueNs) {
  return QueuePaced(reinterpret_cast<VkImage>(image), static_cast<VkImageLayout>(layout), width,
                    height, dueNs, false) != -2;
}

// The result is the slot to hand to SetPacedPictureDue later; both kinds of failure become -1.
int VulkanDisplay::QueuePacedPictureUntimed(GpuImageHandle image, GpuImageLayout layout,
                                            uint32_t width, uint32_t height) {
  const int32_t slot = QueuePaced(reinterpret_cast<VkImage>(image),
                                  static_cast<VkImageLayout>(layout), width, height, 0, true);
  return slot < 0 ? -1 : slot;
}

void VulkanDisplay::SetPacedPictureDue(uint32_t slot, uint64_t dueNs) {
  if (slot >= static_cast<uint32_t>(PacedQueue::kSlots)) return;
  {
    std::lock_guard<std::mutex> hold(pacedMutex_);
    // When the queue refuses the time nothing has changed, so nobody is woken.
    if (!paced_.SetDue(slot, dueNs)) return;
  }
  pacedWake_.notify_all();
}

// The present thread calls a copy taken earlier, so the old listener may still be called once
// after this returns.
void VulkanDisplay::SetPresentListener(PresentListener listener) {
  std::lock_guard<std::mutex> hold(pacedMutex_);
  presentListener_ = std::move(listener);
}

// The device must be idle with respect to the slots. Handles are tested one by one, so half-made
// slots are released too; the command pool stays for the next set.
void VulkanDisplay::DestroyPacedSlots() {
  if (device_ == VK_NULL_HANDLE) return;
  for (PacedSlot& slot : pacedSlots_) {
    if (slot.fence != VK_NULL_HANDLE) vk.vkDestroyFence(device_, slot.fence, nullptr);
    if (slot.commands != VK_NULL_HANDLE) {
      vk.vkFreeCommandBuffers(device_, pacedCommandPool_, 1, &slot.commands);
    }
    if (slot.image != VK_NULL_HANDLE) vk.vkDestroyImage(device_, slot.image, nullptr);
    if (slot.memory != VK_NULL_HANDLE) vk.vkFreeMemory(device_, slot.memory, nullptr);
    slot = PacedSlot{};
  }
  pacedWidth_ = pacedHeight_ = 0;
}

// On false some slots may be made already, and the caller must release them with
// DestroyPacedSlots.
bool VulkanDisplay::MakePacedSlots(uint32_t width, uint32_t height) {
  DestroyPacedSlots();
  if (pacedCommandPool_ == VK_NULL_HANDLE) {
    auto poolInfo = VkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Lets each slot's command buffer be reset alone while the other slots' buffers are still in
    // use.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queueFamily_;
    if (!CheckVk(vk.vkCreateCommandPool(device_, &poolInfo, nullptr, &pacedCommandPool_),
                 "vkCreateCommandPool")) {
      pacedCommandPool_ = VK_NULL_HANDLE;
      return false;
    }
  }
  auto bufferInfo =
      VkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  bufferInfo.commandPool = pacedCommandPool_;
  bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  bufferInfo.commandBufferCount = 1;
  auto fenceInfo = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  // A new slot has no copy behind it, so its fence starts signalled and the first wait on it
  // returns at once.
  fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (PacedSlot& slot : pacedSlots_) {
    if (!MakeImage(VK_FORMAT_B8G8R8A8_UNORM, width, height,
                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                   "vkCreateImage (paced)", "vkAllocateMemory (paced)", nullptr, &slot.image,
                   &slot.memory, nullptr)) {
      return false;
    }
    if (!CheckVk(vk.vkAllocateCommandBuffers(device_, &bufferInfo, &slot.commands),
                 "vkAllocateCommandBuffers (paced)")) {
      slot.commands = VK_NULL_HANDLE;
      return false;
    }
    if (!CheckVk(vk.vkCreateFence(device_, &fenceInfo, nullptr, &slot.fence),
                 "vkCreateFence (paced)")) {
      slot.fence = VK_NULL_HANDLE;
      return false;
    }
  }
  // The size is stored only when every slot is complete; until then it stays zero and the next
  // picture tries again.
  pacedWidth_ = width;
  pacedHeight_ = height;
  return true;
}

// Returns the slot on success, -1 when this picture is skipped or the device is lost, and -2 when
// the display is closed or the slots or submission failed on a live device. The command pool is
// used without a lock, and Vulkan wants it kept to one thread at a time, so calls must not
// overlap.
int32_t VulkanDisplay::QueuePaced(VkImage image, VkImageLayout layout, uint32_t width,
                                  uint32_t height, uint64_t dueNs, bool untimed) {
  if (image == VK_NULL_HANDLE || width == 0 || height == 0) return Closed() ? -2 : -1;
  if (Closed()) return -2;
  if (DeviceLost() || device_ == VK_NULL_HANDLE) return -1;

  if (width != pacedWidth_ || height != pacedHeight_ || pacedSlots_[0].image == VK_NULL_HANDLE) {
    {
      std::unique_lock<std::mutex> hold(pacedMutex_);
      paced_.DropWaiting();
      // The present thread reads its slot without holding this lock, so the slots may only go once
      // it has ended its present. EndPresent and the wake after it release this wait.
      pacedWake_.wait(hold, [this] { return paced_.Busy() < 0; });
    }
    // The slots' last copies and the pictures presented from them may still run; a device lost
    // meanwhile keeps its slots until the recovery has waited for them.
    if (DeviceLost()) return -1;
    {
      // Vulkan requires that no other thread uses the device's queues during this wait, so it
      // takes the same lock as the submissions.
      std::lock_guard<std::mutex> hold(QueueMutex);
      if (vk.vkDeviceWaitIdle(device_) == VK_ERROR_DEVICE_LOST) {
        NoteDeviceLost();
        return -1;
      }
    }
    if (!MakePacedSlots(width, height)) {
      DestroyPacedSlots();
      return DeviceLost() ? -1 : -2;
    }
    // The thread starts with the first set of slots and is kept when a later size change replaces
    // them.
    if (!pacer_.joinable()) {
      try {
        pacer_ = std::thread([this] { PacedPresentMain(); });
      } catch (const std::system_error&) {
        // Without the thread nothing would be presented. Dropping the slots also zeroes the size,
        // so the next picture tries both again.
        DestroyPacedSlots();
        throw;
      }
    }
  }

  int32_t slotIndex = -1;
  {
    std::lock_guard<std::mutex> hold(pacedMutex_);
    bool dropped = false;
    slotIndex = paced_.Choose(&dropped);
    // The dropped picture's due time must be read before Queue gives the slot a new one. The
    // listener runs under pacedMutex_ here, so it must not call anything that takes that lock.
    if (dropped && presentListener_) presentListener_(paced_.Due(slotIndex), 0, true);
  }
  if (slotIndex < 0) return -1;
  PacedSlot& slot = pacedSlots_[static_cast<size_t>(slotIndex)];

  if (DeviceLost()) return -1;
  // The slot's previous copy must have finished before its command buffer may be recorded again.
  // The wait is bounded, so a device that does not answer costs this picture only.
  const VkResult waited =
      vk.vkWaitForFences(device_, 1, &slot.fence, VK_TRUE, ps2gpu::AnswerWaitNs());
  if (waited == VK_TIMEOUT) {
    NoteAnsweredNothing("a paced picture's copy");
    return -1;
  }
  if (waited == VK_ERROR_DEVICE_LOST) {
    NoteDeviceLost();
    return -1;
  }
  if (waited != VK_SUCCESS) return -1;

  // Reset only now, with the submission certain to be tried: a reset fence with no work behind it
  // would make the slot's next wait time out.
  vk.vkResetFences(device_, 1, &slot.fence);
  vk.vkResetCommandBuffer(slot.commands, 0);
  auto begin = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk.vkBeginCommandBuffer(slot.commands, &begin);
  SlotBarrier(slot.commands, image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
              VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
              VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  // The undefined old layout lets the driver discard the previous picture, which the blit
  // overwrites whole.
  SlotBarrier(slot.commands, slot.image, VK_IMAGE_LAYOUT_UNDEFINED,
              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {static_cast<int32_t>(width), static_cast<int32_t>(height), 1};
  blit.dstSubresource = blit.srcSubresource;
  blit.dstOffsets[1] = blit.srcOffsets[1];
  // Both rectangles have the same size, so nearest filtering keeps each texel as it is. Unlike a
  // raw copy, a blit also converts the source's format to the slot's.
  vk.vkCmdBlitImage(slot.commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.image,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
  SlotBarrier(slot.commands, slot.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT);
  // Gives the caller's image back in the layout it arrived in, with its later reads and writes
  // ordered after the blit.
  SlotBarrier(slot.commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, layout,
              VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  vk.vkEndCommandBuffer(slot.commands);
  {
    std::lock_guard<std::mutex> hold(QueueMutex);
    auto submit = VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &slot.commands;
    if (!CheckVk(vk.vkQueueSubmit(queue_, 1, &submit, slot.fence), "vkQueueSubmit (paced)")) {
      // The fence stays unsignalled with nothing behind it: give it back signalled.
      vk.vkDestroyFence(device_, slot.fence, nullptr);
      auto fenceInfo = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
      fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      if (vk.vkCreateFence(device_, &fenceInfo, nullptr, &slot.fence) != VK_SUCCESS) {
        slot.fence = VK_NULL_HANDLE;
        pacedWidth_ = pacedHeight_ = 0;  // the next picture makes the slots again
      }
      return DeviceLost() ? -1 : -2;
    }
  }
  // Written before the slot is queued: the present thread reads the size after taking the slot
  // under pacedMutex_, and the lock makes these writes visible to it.
  slot.width = width;
  slot.height = height;
  {
    std::lock_guard<std::mutex> hold(pacedMutex_);
    // Queued only after the copy was submitted, so the present's own submission follows it on the
    // queue.
    paced_.Queue(slotIndex, dueNs, untimed);
  }
  // The wake is left to SetPacedPictureDue, which supplies the missing time.
  if (untimed) return slotIndex;
  pacedWake_.notify_all();
  return Closed() ? -2 : slotIndex;
}

void VulkanDisplay::StopPacing() {
  // The flag is raised under the lock, but the wait for the thread happens outside it: the thread
  // needs the lock to see the flag.
  {
    std::lock_guard<std::mutex> hold(pacedMutex_);
    stopPacing_ = true;
  }
  pacedWake_.notify_all();
  if (pacer_.joinable()) {
    // A thread that joins itself would never return. The stop flag is already raised by then, so
    // the loop still ends at its next check.
    if (pacer_.get_id() == std::this_thread::get_id()) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                              "the paced present thread cannot stop itself");
    }
    pacer_.join();
  }
}

// Holds presentMutex_ from the acquire to the end of the present, but lets go of pacedMutex_
// during the timed wait and the drawing, so that pictures can be queued meanwhile.
void VulkanDisplay::PacedPresentMain() {
  ps2host::platform::SetCurrentThreadPriority(ps2host::platform::ThreadPriority::kTimeCritical);
  int waits = 0;
  bool spinAllowed = false;
  for (;;) {
    int32_t oldest = -1;
    uint64_t due = 0;
    {
      std::unique_lock<std::mutex> hold(pacedMutex_);
      pacedWake_.wait(hold, [this] { return stopPacing_ || !paced_.Empty(); });
      if (stopPacing_) return;
      // Only looked at, not taken: the picture may still be dropped or replaced during the wait,
      // and the one to show is chosen afterwards.
      oldest = paced_.Oldest();
      due = paced_.Due(oldest);
    }

    std::unique_lock<std::mutex> present(presentMutex_);
    uint32_t imageIndex = 0;
    bool alive = true;
    // Acquiring comes before the timed wait, so time spent blocked here comes out of that wait
    // instead of delaying the present.
    const bool acquired = BeginFrame(&imageIndex, &alive);
    // A picture due 10 ms from now waits 10 ms, one due in 80 ms is cut to 50 ms, and one already
    // late does not wait.
    const uint64_t deadline = std::min(SteadyNs() + kLongestWaitNs, due);

    const int forced = SpinForced();
    if (forced >= 0) {
      spinAllowed = forced == 1;
    } else if (waits % kSpinRecount == 0) {
      // True at waits 0, 64, 128 and so on; in between, the last answer stands.
      spinAllowed = processorCount.load()() >= kSpinProcessors;
    }
    ++waits;
    if (!spinAllowed) {
      ps2host::platform::SleepUntilNs(deadline);
      lastPacedWait.store(1);
    } else {
      const uint64_t now = SteadyNs();
      // With 5 ms left it sleeps about 4.3 ms and spins the last 0.7 ms; with 1 ms left it spins
      // throughout. The first test keeps the unsigned subtraction from wrapping once the deadline
      // has passed.
      if (deadline > now && deadline - now > kSpinAboveNs) {
        ps2host::platform::SleepUntilNs(deadline - kSpinLeadNs);
      }
      while (SteadyNs() < deadline) std::this_thread::yield();
      lastPacedWait.store(2);
    }

    std::unique_lock<std::mutex> hold(pacedMutex_);
    // A size change or a reused slot can empty the queue during the wait. The image is already
    // acquired, so a new picture gets a short time to arrive before the frame is given up.
    if (!stopPacing_ && paced_.Empty() && acquired) {
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::nanoseconds(kEmptiedQueueWaitNs);
      pacedWake_.wait_until(hold, until, [this] { return stopPacing_ || !paced_.Empty(); });
    }
    if (stopPacing_) {
      // The frame's command buffer is closed but not submitted, since the thread ends here.
      if (acquired) vk.vkEndCommandBuffer(currentCommands_);
      return;
    }
    if (!paced_.Empty()) {
      // From here until EndPresent the slot counts as busy, which keeps QueuePaced from rebuilding
      // the slots under it.
      const int32_t taken = paced_.TakeOldest();
      const uint64_t takenDue = paced_.Due(taken);
      hold.unlock();
      // Without a swapchain image the picture is still taken and ended, so a failed acquire does
      // not hold up the queue; the listener is not told of it.
      if (acquired) {
        const PacedSlot& slot = pacedSlots_[static_cast<size_t>(taken)];
        RecordPostPasses(imageIndex, slot.image, slot.width, slot.height);
        SubmitAndPresent(imageIndex);
        PresentListener listener;
        {
          std::lock_guard<std::mutex> copy(pacedMutex_);
          // Copied under the lock but called outside it, so the listener may itself use functions
          // that take pacedMutex_. presentMutex_ is still held during the call.
          listener = presentListener_;
        }
        if (listener) listener(takenDue, SteadyNs(), false);
      }
      present.unlock();
      {
        std::lock_guard<std::mutex> end(pacedMutex_);
        paced_.EndPresent();
      }
      // Wakes a QueuePaced call that waits for the slots to be free before a size change.
      pacedWake_.notify_all();
      continue;
    }
    hold.unlock();
    if (acquired) {
      // The count is shared by the whole process, and only the first five such turns are reported.
      if (blackTurns.fetch_add(1) < 5) {
        std::fprintf(stderr,
                     "[display] a picture's turn with none to show: the screen black once\n");
      }
      // An acquired image cannot just be forgotten, as it would stay out of the swapchain's use,
      // so the frame is closed without a picture.
      CloseAbandonedFrame(imageIndex);
    }
  }
}

}  // namespace ps2gpu
