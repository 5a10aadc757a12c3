#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ps2host {

// A registered host thread. Entries are never removed: an ended thread keeps its entry, and the
// report then leaves it out since it can no longer be asked.
struct ThreadEntry {
  std::string name;       // whole, also when the system keeps less of it
  unsigned long thread;   // the system's id of the thread
  uint64_t total = 0;     // kernel + user at the previous report, in 100-ns units
  uint64_t kernel = 0;    // kernel at the previous report, in 100-ns units
};

// Names the calling thread, keeps it in the registry for the CPU report and, while a timeline is
// being recorded, names its track there.
void RegisterThread(const char* name);

// "EE 97%, vertical blank timer 1%" (or "name 97% (kernel 3%)" with PS2HOST_CPU_KERNEL): the
// processor share of every registered thread since the previous call; empty when there is none.
std::string ThreadCpuReport();

// A copy of the registry, in order of registration.
std::vector<ThreadEntry> RegisteredThreads();

// The GPU renderer thread's identity, published by the first hook that runs on it; 0 until then.
struct RendererThread {
  std::atomic<unsigned long> thread{0};
};
RendererThread& TheRendererThread();
// Called on the renderer thread: publishes its identity (once) and starts its cycle count.
void PublishRendererThread();
// The renderer thread's kernel + user time in ms, and its processor cycles since it was
// published; 0 when there is no identity or the system does not say.
double RendererThreadCpuMs();
uint64_t RendererThreadCycles();

}  // namespace ps2host
