#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Process-wide GPU state shared by the device, the renderer, the displays and the host: the
// settings handed down before a renderer exists, the device-lost flag and the queue lock.
namespace ps2gpu {

// Bit 0: the device counts as lost (a real loss, a fence that never answered, or a simulated
// loss). Bit 1: a Vulkan call really returned VK_ERROR_DEVICE_LOST, so the GPU will touch nothing
// more and objects may go without waiting.
inline constexpr uint8_t kCountedLost = 1;
inline constexpr uint8_t kReallyLost = 2;
extern std::atomic<uint8_t> DeviceLostFlag;

bool DeviceLost();
bool DeviceReallyLost();
// Clears both bits; true when the device counted as lost.
bool ClearDeviceLost();
// Simulates a loss: "[ps2gpu] the GPU's device taken as lost" from the first setter only.
void MarkDeviceLost();
// A call returned VK_ERROR_DEVICE_LOST: both bits; the first setter prints the lost line.
void NoteDeviceLost();
// A fence never answered: counted as lost; the first setter prints the line with the label.
void NoteAnsweredNothing(const char* label);
// How long a fence may go unanswered before the device counts as lost: 15 s, or
// PS2HOST_GPU_ANSWER_S seconds (read once; sanitized test runs on a busy CPU driver set more).
uint64_t AnswerWaitNs();

// Every vkQueueSubmit, vkQueuePresentKHR and vkDeviceWaitIdle on the shared queue runs under it.
extern std::mutex QueueMutex;

using WaitListener = void (*)(const char* label, uint64_t startNs, uint64_t endNs);
void SetWaitListener(WaitListener listener);
WaitListener CurrentWaitListener();

void SetEnhance(int level);
int Enhance();
void SetMsaa(uint32_t samples);
uint32_t Msaa();
bool HalfPixelOffset();

using GpuThreadHook = void (*)();
void SetGpuThreadHook(GpuThreadHook hook);
GpuThreadHook CurrentGpuThreadHook();

void SetCacheDir(const std::string& folder);
const std::string& CacheDir();
void AddKnownPipelines(const uint32_t* keys, size_t count);
const std::vector<uint32_t>& KnownPipelines();

// The GPU's total busy time in ns from each submitted frame slot's timestamps; 0 without them.
uint64_t GpuBusyNanoseconds();

}  // namespace ps2gpu
