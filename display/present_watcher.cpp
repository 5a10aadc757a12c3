// The present-completion watcher: a fence after each tagged present, and a thread that tells the
// latency listener when the GPU has finished that frame.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "display/vulkan_display.h"
#include "gpu/gpu_status.h"
#include "platform/clock.h"

namespace ps2gpu {

namespace {

// Fence waits are cut into 100 ms steps, which bounds how long a stop request can go unnoticed.
constexpr uint64_t kWaitStepNs = 100000000;
constexpr size_t kMostFences = 16;

VkResult RealFenceWait(VkDevice device, VkFence fence, uint64_t timeoutNs) {
  return vk.vkWaitForFences(device, 1, &fence, VK_TRUE, timeoutNs);
}
// Atomic because the watcher thread loads it for every wait step while a test may be swapping it.
std::atomic<VulkanDisplay::FenceWait> fenceWait{RealFenceWait};

}  // namespace

void VulkanDisplay::SetWatcherWaitForTesting(FenceWait wait) {
  fenceWait.store(wait != nullptr ? wait : RealFenceWait);
}

// The mutex guards pending, spareFences and stop. The listener is set before the thread starts and
// then left alone, so the thread calls it without the lock. A fence sits in pending until its wait
// ends, then in spareFences for reuse.
struct VulkanDisplay::PresentWatcher {
  struct Entry {
    VkFence fence;
    uint64_t tag;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Entry> pending;
  std::vector<VkFence> spareFences;
  bool stop = false;
  LatencyListener listener;
  std::thread thread;
};

// The delete has to stand where the record's type is complete. Its thread must be joined by then,
// since destroying a joinable std::thread ends the process.
void VulkanDisplay::PresentWatcherDeleter::operator()(PresentWatcher* watcher) const {
  delete watcher;
}

size_t VulkanDisplay::WatcherFences() {
  // Where both locks are needed, presentMutex_ is taken before the watcher's mutex; keep that
  // order to avoid a deadlock.
  std::lock_guard<std::mutex> present(presentMutex_);
  if (!presentWatcher_) return 0;
  std::lock_guard<std::mutex> hold(presentWatcher_->mutex);
  return presentWatcher_->pending.size() + presentWatcher_->spareFences.size();
}

void VulkanDisplay::SetLatencyListener(LatencyListener listener) {
  if (!listener) return;
  std::lock_guard<std::mutex> present(presentMutex_);
  if (presentWatcher_) return;  // the first listener stays
  StartPresentWatcher(std::move(listener));
}

LatencyListener VulkanDisplay::WatcherListener() const {
  return presentWatcher_ ? presentWatcher_->listener : LatencyListener();
}

void VulkanDisplay::StartPresentWatcher(LatencyListener listener) {
  std::unique_ptr<PresentWatcher, PresentWatcherDeleter> watcher(new PresentWatcher());
  watcher->listener = std::move(listener);
  PresentWatcher* record = watcher.get();
  // The thread starts before the record is published; it reads the record alone.
  record->thread = std::thread([this, record] { PresentWatcherMain(record); });
  presentWatcher_ = std::move(watcher);
}

// Measures the frame just submitted to the queue; tag 0 means there is nothing to report. Whatever
// fails here costs only this frame's measurement, not the present.
void VulkanDisplay::WatchPresent(uint64_t tag) {
  PresentWatcher* watcher = presentWatcher_.get();
  if (watcher == nullptr || tag == 0 || device_ == VK_NULL_HANDLE) return;
  VkFence fence = VK_NULL_HANDLE;
  {
    std::lock_guard<std::mutex> hold(watcher->mutex);
    // Spares are used first and a new fence is made only below the limit, so this path owns at
    // most sixteen fences, waiting or spare.
    if (!watcher->spareFences.empty()) {
      fence = watcher->spareFences.back();
      watcher->spareFences.pop_back();
    } else if (watcher->pending.size() >= kMostFences) {
      return;  // sixteen frames unfinished: this one goes unmeasured
    }
  }
  if (fence == VK_NULL_HANDLE) {
    auto info = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    if (vk.vkCreateFence(device_, &info, nullptr, &fence) != VK_SUCCESS) return;
  }
  // An empty batch behind the frame's own: its fence signals once the frame's work is done.
  auto submit = VkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  const VkResult submitted = vk.vkQueueSubmit(queue_, 1, &submit, fence);
  std::lock_guard<std::mutex> hold(watcher->mutex);
  if (submitted != VK_SUCCESS) {
    if (submitted == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
    vk.vkDestroyFence(device_, fence, nullptr);
    return;
  }
  // Queued only after the submission succeeded, so the watcher does not wait on a fence that
  // nothing will signal.
  watcher->pending.push_back({fence, tag});
  watcher->wake.notify_one();
}

// Handles entries one at a time, oldest first: wait, take the time, recycle the fence, tell the
// listener. After a stop it still reports entries whose fences have signalled, and leaves at the
// first wait step that times out.
void VulkanDisplay::PresentWatcherMain(PresentWatcher* watcher) {
  const VkDevice device = device_;
  for (;;) {
    PresentWatcher::Entry entry{};
    {
      std::unique_lock<std::mutex> hold(watcher->mutex);
      watcher->wake.wait(hold, [watcher] { return watcher->stop || !watcher->pending.empty(); });
      if (watcher->pending.empty()) return;  // stopped
      // The entry is copied but stays in pending during the wait, so it counts towards the limit
      // and StopPresentWatcher still finds its fence if the thread leaves early.
      entry = watcher->pending.front();
    }
    VkResult result = VK_TIMEOUT;
    for (;;) {
      result = fenceWait.load()(device, entry.fence, kWaitStepNs);
      if (result != VK_TIMEOUT) break;
      std::lock_guard<std::mutex> hold(watcher->mutex);
      if (watcher->stop) return;
    }
    // Taken before any lock, so waiting for the mutex does not add to the measured time.
    const uint64_t completion = ps2host::platform::MonotonicNs();
    if (result == VK_SUCCESS) {
      // A fence must be unsignalled when it is submitted again, so it is reset before it joins the
      // spares.
      vk.vkResetFences(device, 1, &entry.fence);
    } else if (result == VK_ERROR_DEVICE_LOST) {
      NoteDeviceLost();
    }
    {
      std::lock_guard<std::mutex> hold(watcher->mutex);
      // Still the same entry: other threads only append, and this thread alone removes.
      watcher->pending.erase(watcher->pending.begin());
      watcher->spareFences.push_back(entry.fence);
    }
    // Called with the watcher's mutex released, so a slow listener does not block WatchPresent.
    if (result == VK_SUCCESS) watcher->listener(entry.tag, completion);
  }
}

void VulkanDisplay::StopPresentWatcher() {
  if (!presentWatcher_) return;
  PresentWatcher* watcher = presentWatcher_.get();
  {
    std::lock_guard<std::mutex> hold(watcher->mutex);
    // Set under the mutex, or the thread could miss the wake between testing its condition and
    // going to sleep.
    watcher->stop = true;
  }
  watcher->wake.notify_all();
  if (watcher->thread.joinable()) {
    // Reached when the listener itself causes the stop. A thread cannot join itself, so this
    // throws and leaves the record in place.
    if (watcher->thread.get_id() == std::this_thread::get_id()) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                              "the completion watcher cannot stop itself");
    }
    watcher->thread.join();
  }
  if (device_ != VK_NULL_HANDLE) {
    std::vector<VkFence> fences;
    // The thread has ended, so the lists are read without the lock. Entries left here are those it
    // had not finished.
    for (const PresentWatcher::Entry& entry : watcher->pending) fences.push_back(entry.fence);
    // A fence of work still on the GPU cannot go; only a really lost device runs nothing more.
    bool settled = fences.empty() || DeviceReallyLost();
    if (!settled) {
      // The wait is bounded, so a hung GPU cannot block the shutdown forever; on a timeout the
      // fences are leaked rather than destroyed while in use.
      const VkResult result = vk.vkWaitForFences(device_, static_cast<uint32_t>(fences.size()),
                                                 fences.data(), VK_TRUE, ps2gpu::AnswerWaitNs());
      if (result == VK_ERROR_DEVICE_LOST) NoteDeviceLost();
      settled = result == VK_SUCCESS || result == VK_ERROR_DEVICE_LOST;
    }
    if (settled) {
      for (VkFence fence : fences) vk.vkDestroyFence(device_, fence, nullptr);
    } else {
      std::fprintf(stderr, "[display] %zu completion fences never signalled; they stay\n",
                   fences.size());
    }
    for (VkFence fence : watcher->spareFences) vk.vkDestroyFence(device_, fence, nullptr);
  }
  presentWatcher_.reset();
}

// The fence passes to the watcher, which recycles it like its own and destroys it at the stop, so
// the caller must not destroy it. The limit of sixteen is not applied.
bool VulkanDisplay::WatchFenceForTesting(VkFence fence, uint64_t tag) {
  std::lock_guard<std::mutex> present(presentMutex_);
  if (!presentWatcher_) return false;
  std::lock_guard<std::mutex> hold(presentWatcher_->mutex);
  presentWatcher_->pending.push_back({fence, tag});
  presentWatcher_->wake.notify_one();
  return true;
}

// Ends the thread but keeps the record, so WatcherFences can still count what is left. A later
// StopPresentWatcher finds nothing to join and only frees it.
void VulkanDisplay::JoinWatcherForTesting() {
  std::lock_guard<std::mutex> present(presentMutex_);
  if (!presentWatcher_) return;
  {
    std::lock_guard<std::mutex> hold(presentWatcher_->mutex);
    presentWatcher_->stop = true;
  }
  presentWatcher_->wake.notify_all();
  if (presentWatcher_->thread.joinable()) presentWatcher_->thread.join();
}

}  // namespace ps2gpu
