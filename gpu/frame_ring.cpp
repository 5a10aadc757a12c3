// The ring of three frame slots: recording, submission with a fence per slot, the waits on those
// fences, and what happens once the device counts as lost.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"

namespace ps2gpu {

namespace {

// Runs the GPU work through a ring of three slots, each with a command buffer, a fence and a list
// of callbacks. Recording opens on demand, Submit hands the buffer to the queue and moves on to
// the next slot, and waiting for that slot's earlier work is what holds the CPU back. Callbacks
// gathered during recording travel with the slot and run once its fence is settled, so they may
// free what the work used. Once the device counts as lost, recording goes to a spare buffer that
// is never submitted. Once a slot never finishes, callbacks are dropped unrun.
constexpr uint32_t kMarksPerSlot = 8192;
// Slots 0 to 2 belong to the ring; 3 is the spare buffer's place in secondary_used.
constexpr int kSpareSlot = 3;

uint64_t SteadyNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The list is emptied before anything runs, so a callback may add to it without upsetting the
// loop. What it adds waits for the next run.
void RunAll(std::vector<std::function<void()>>* callbacks) {
  std::vector<std::function<void()>> taken = std::move(*callbacks);
  callbacks->clear();
  for (auto& callback : taken) callback();
}

}  // namespace

// For fences outside the slots. A time-out is noted and returned as a lost device, so callers have
// one kind of failure to handle; WaitFence keeps the two apart.
VkResult WaitForFence(VkDevice device, VkFence fence, const char* label) {
  if (DeviceLost()) return VK_ERROR_DEVICE_LOST;
  const VkResult result = vk.vkWaitForFences(device, 1, &fence, VK_TRUE, AnswerWaitNs());
  if (result == VK_TIMEOUT) {
    NoteAnsweredNothing(label);
    return VK_ERROR_DEVICE_LOST;
  }
  if (result == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
  return result;
}

// The callback joins the commands being recorded and runs when their slot is waited for. Added
// while slot 0 records, it normally runs in the third Submit from there, the one that comes back
// round to slot 0.
void VulkanGpu::AddFrameCallback(std::function<void()> callback) {
  deferred.push_back(std::move(callback));
}

// Writes a timestamp and notes its kind at the same index, which is how ReadSlotTimestamps pairs
// them later. Marks beyond the slot's 8192 are dropped.
void VulkanGpu::ProfileMark(VkCommandBuffer commands, int kind, uint32_t targetFlags) {
  if (profile_pool == VK_NULL_HANDLE || on_spare) return;
  const size_t marks = profile_kinds[frame_slot].size();
  if (marks >= kMarksPerSlot) return;
  // Shifting by 13 multiplies by 8192, so slot 2 starts at query 16384 and its fifth mark is query
  // 16388.
  vk.vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, profile_pool,
                         (static_cast<uint32_t>(frame_slot) << 13) + static_cast<uint32_t>(marks));
  profile_kinds[frame_slot].push_back(kind);
  profile_targets[frame_slot].push_back(targetFlags);
}

// Returns the open command buffer, beginning one if needed. The result is null when the device
// counts as lost and there is no spare buffer, so callers have to check it.
VkCommandBuffer VulkanGpu::OpenCommands() {
  if (!recording) {
    // A slot's own buffer may still be in use by a GPU that stopped answering, and resetting it
    // then is not allowed. The spare lets callers go on recording.
    on_spare = DeviceLost();
    if (on_spare) {
      if (spare_command_buffer == VK_NULL_HANDLE) {
        on_spare = false;
        return VK_NULL_HANDLE;
      }
      command_buffer = spare_command_buffer;
    } else {
      command_buffer = command_buffers[frame_slot];
    }
    vk.vkResetCommandBuffer(command_buffer, 0);
    auto begin = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    // A buffer marked for one submission may not be submitted again, so the flag is left out when
    // Resubmit will repeat it.
    begin.flags = resubmissions > 0 ? 0 : VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk.vkBeginCommandBuffer(command_buffer, &begin);
    recording = true;
    ++buffers_begun;
    secondary_used[on_spare ? kSpareSlot : frame_slot] = 0;
    if (!on_spare) {
      const uint32_t slot = static_cast<uint32_t>(frame_slot);
      if (timestamp_pool != VK_NULL_HANDLE) {
        // Queries must be reset before they are written. Recording the reset in the buffer itself
        // also covers repeated submissions.
        vk.vkCmdResetQueryPool(command_buffer, timestamp_pool, 2 * slot, 2);
        vk.vkCmdWriteTimestamp(command_buffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timestamp_pool,
                               2 * slot);
      }
      if (profile_pool != VK_NULL_HANDLE) {
        vk.vkCmdResetQueryPool(command_buffer, profile_pool, slot << 13, kMarksPerSlot);
        profile_kinds[slot].clear();
        profile_targets[slot].clear();
        // This opening mark gives the first real mark an interval to close.
        ProfileMark(command_buffer, 0);
      }
    }
  }
  if (record_hook) record_hook(command_buffer);
  return command_buffer;
}

// Ends the recording, submits it and steps to the next slot. With nothing recording it returns
// true and the ring doesn't move. False means the work wasn't submitted, or the next slot's
// earlier work didn't complete properly.
bool VulkanGpu::Submit() {
  if (!recording) return true;
  if (record_hook) record_hook(command_buffer);
  ProfileMark(command_buffer, 0);
  recording = false;
  const int slot = frame_slot;

  // The commands are ended but dropped, and frame_slot stays where it is.
  if (on_spare || DeviceLost()) {
    vk.vkEndCommandBuffer(command_buffer);
    on_spare = false;
    // The callbacks may free objects that earlier slots still use.
    SettleSlots("a full ring");
    RunOrKeep(&deferred);
    return false;
  }

  if (timestamp_pool != VK_NULL_HANDLE) {
    vk.vkCmdWriteTimestamp(command_buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestamp_pool,
                           2 * static_cast<uint32_t>(slot) + 1);
    timestamps_written[slot] = true;
  }
  vk.vkEndCommandBuffer(command_buffer);

  // The fence is reset only right before a submission that should signal it.
  vk.vkResetFences(device, 1, &fences[slot]);
  auto submit = VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &command_buffer;
  VkResult result;
  {
    // Vulkan requires that access to a queue is serialised, so every submission here takes this
    // mutex.
    std::lock_guard<std::mutex> lock(QueueMutex);
    result = vk.vkQueueSubmit(queue, 1, &submit, fences[slot]);
    if (result != VK_SUCCESS) {
      if (result == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
      // fetch_add returns the old count, so only the first three failures are printed.
      if (SubmitFailures.fetch_add(1) < 3) {
        std::fprintf(stderr, "[ps2gpu] vkQueueSubmit failed: %d (the device lost?)\n",
                     static_cast<int>(result));
      }
    }
  }
  SubmitCount.fetch_add(1, std::memory_order_relaxed);
  const bool submitted = result == VK_SUCCESS;
  // After a failed submission the fence will never signal; false here makes WaitSlot pass over it.
  slot_submitted[slot] = submitted;
  if (submitted && resubmissions > 0) Resubmit(slot, command_buffer);

  // The callbacks now belong to this slot. After a failure no later wait would run them, so they
  // are dealt with below once the other slots have settled.
  std::swap(deferred, slot_deferred[slot]);
  if (!submitted) {
    timestamps_written[slot] = false;
    profile_kinds[slot].clear();
    profile_targets[slot].clear();
    SettleSlots("a full ring");
    RunOrKeep(&slot_deferred[slot]);
  }

  frame_slot = (slot + 1) % 3;
  command_buffer = command_buffers[frame_slot];
  // The next buffer can't be recorded again until its previous work is done. This is where a CPU
  // that is three frames ahead blocks.
  const bool waited = WaitSlot(frame_slot, "a full ring");
  return submitted && waited;
}

// Nothing of ours runs between the slot's own run and these: every object the buffer uses is still
// there, and the time is the driver's alone.
void VulkanGpu::Resubmit(int slot, VkCommandBuffer commands) {
  // The buffer may not be submitted again while it is still pending, hence a wait here and after
  // each repetition. The slot stays marked as submitted, so its normal WaitSlot still follows.
  if (WaitFence(slot, "a resubmission") != VK_SUCCESS) return;
  if (resubmit_fence == VK_NULL_HANDLE) {
    auto fenceInfo = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    if (vk.vkCreateFence(device, &fenceInfo, nullptr, &resubmit_fence) != VK_SUCCESS) {
      resubmit_fence = VK_NULL_HANDLE;
      return;
    }
  }
  auto submit = VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  const uint64_t start = SteadyNs();
  for (int i = 0; i < resubmissions; ++i) {
    vk.vkResetFences(device, 1, &resubmit_fence);
    VkResult result;
    {
      std::lock_guard<std::mutex> lock(QueueMutex);
      result = vk.vkQueueSubmit(queue, 1, &submit, resubmit_fence);
    }
    if (result != VK_SUCCESS ||
        WaitForFence(device, resubmit_fence, "a resubmission") != VK_SUCCESS) {
      break;
    }
    ++resubmitted;
  }
  resubmitted_ns += SteadyNs() - start;
}

void VulkanGpu::SettleSlots(const char* label) {
  for (int slot = 0; slot < 3; ++slot) WaitSlot(slot, label);
}

// Signalled, or the device really lost (the GPU will touch nothing more): the slot's objects may
// go. VK_TIMEOUT: the GPU never answered and may still use them.
VkResult VulkanGpu::WaitFence(int slot, const char* label) {
  if (DeviceReallyLost()) return VK_ERROR_DEVICE_LOST;
  // After one time-out on this device the GPU is taken as hung: later waits only look.
  const uint64_t timeout = answered_nothing ? 0 : AnswerWaitNs();
  const VkResult result = vk.vkWaitForFences(device, 1, &fences[slot], VK_TRUE, timeout);
  if (result == VK_TIMEOUT) {
    answered_nothing = true;
    NoteAnsweredNothing(label);
  } else if (result == VK_ERROR_DEVICE_LOST) {
    NoteDeviceLost();
  }
  return result;
}

// Waits for the slot's work, records the wait and the timings, and settles its callbacks. A slot
// with nothing submitted returns true at once.
bool VulkanGpu::WaitSlot(int slot, const char* label) {
  if (!slot_submitted[slot]) return true;
  // Read before the wait, which may itself note a loss. On a device already counted as lost, a
  // signalled fence still lets the callbacks run, but the result is false.
  const bool countedLost = DeviceLost();
  const uint64_t start = SteadyNs();
  const VkResult result = WaitFence(slot, label);
  const uint64_t end = SteadyNs();
  const bool success = result == VK_SUCCESS && !countedLost;

  const double seconds = static_cast<double>(end - start) / 1e9;
  if (WaitListener listener = CurrentWaitListener(); listener != nullptr && seconds > 0.0001) {
    listener(label, start, end);
  }
  CountWait(label, seconds);

  // Cleared before the callbacks run, so a nested wait on this slot returns straight away.
  slot_submitted[slot] = false;
  if (result != VK_SUCCESS) {
    // Without a finished run there are no valid timestamps, and emptying the records makes the
    // read below skip them.
    timestamps_written[slot] = false;
    profile_kinds[slot].clear();
    profile_targets[slot].clear();
  }
  ReadSlotTimestamps(slot);

  if (result == VK_TIMEOUT) {
    if (!slots_hung) {
      std::fprintf(
          stderr, "[ps2gpu] frame slot %d never finished: the objects it may use are kept\n", slot);
    }
    // Must be set before RunOrKeep, which would otherwise free objects the GPU may still use.
    slots_hung = true;
  }
  RunOrKeep(&slot_deferred[slot]);
  return success;
}

void VulkanGpu::ReadSlotTimestamps(int slot) {
  const uint32_t first = 2 * static_cast<uint32_t>(slot);
  if (timestamps_written[slot]) {
    uint64_t stamps[2] = {};
    const VkResult read =
        vk.vkGetQueryPoolResults(device, timestamp_pool, first, 2, sizeof(stamps), stamps,
                                 sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    // The comparison also keeps the unsigned difference from wrapping. The period converts ticks
    // to nanoseconds.
    if (read == VK_SUCCESS && stamps[1] > stamps[0]) {
      GpuBusyTotal.fetch_add(
          static_cast<uint64_t>(static_cast<double>(stamps[1] - stamps[0]) * timestamp_period),
          std::memory_order_relaxed);
    }
    timestamps_written[slot] = false;
  }
  std::vector<int32_t>& kinds = profile_kinds[slot];
  std::vector<uint32_t>& targets = profile_targets[slot];
  if (profile_pool != VK_NULL_HANDLE && kinds.size() >= 2) {
    std::vector<uint64_t> stamps(kinds.size());
    const VkResult read = vk.vkGetQueryPoolResults(
        device, profile_pool, static_cast<uint32_t>(slot) << 13,
        static_cast<uint32_t>(stamps.size()), stamps.size() * sizeof(uint64_t), stamps.data(),
        sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (read == VK_SUCCESS) {
      // A mark closes the interval of its own kind, begun at the mark before it.
      for (size_t i = 1; i < stamps.size(); ++i) {
        if (stamps[i] <= stamps[i - 1]) continue;
        const uint64_t ns = static_cast<uint64_t>(static_cast<double>(stamps[i] - stamps[i - 1]) *
                                                  timestamp_period);
        // With kinds 0, 1, 0 at 100, 400 and 450 ns, kind 1 gets 300 ns and kind 0 gets 50.
        const int kind = kinds[i];
        if (kind >= 0 && kind < kPassKinds) PassKindTimes[kind].fetch_add(ns);
        if (kind == 1 && targets[i] != 0) AddTargetTime(targets[i], ns);
      }
    }
  }
  kinds.clear();
  targets.clear();
}

// Once a slot never finished, nothing is freed any more: later work may share its objects.
void VulkanGpu::RunOrKeep(std::vector<std::function<void()>>* callbacks) {
  if (!slots_hung) {
    RunAll(callbacks);
    return;
  }
  // Dropping the callbacks without running them keeps what they would have destroyed.
  kept_callbacks += callbacks->size();
  callbacks->clear();
}

// Submits what is open and drains the ring. After submitting slot 0, frame_slot is 1 and the waits
// go 2, 0, 1, the oldest work first.
bool VulkanGpu::Finish(const char* label) {
  bool ok = Submit();
  const int slot = frame_slot;
  // The wait stands left of the && so that an earlier failure doesn't skip it.
  ok = WaitSlot((slot + 1) % 3, label) && ok;
  ok = WaitSlot((slot + 2) % 3, label) && ok;
  ok = WaitSlot(slot, label) && ok;
  // Callbacks added since the submission belong to no slot, and with the ring drained they needn't
  // wait for one.
  RunOrKeep(&deferred);
  return ok;
}

}  // namespace ps2gpu
