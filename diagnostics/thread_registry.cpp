#include "diagnostics/thread_registry.h"

#include <mutex>

#include "diagnostics/zone_profiler.h"
#include "platform/thread.h"

namespace ps2host {
namespace {

std::mutex registryMutex;
std::vector<RegisteredThread> registry;

}  // namespace

void RegisterThread(const std::string& name) {
  platform::SetCurrentThreadName(name);
  CurrentZoneCounters();
  std::lock_guard lock(registryMutex);
  registry.push_back(RegisteredThread{name, platform::CurrentThreadId()});
}

std::vector<RegisteredThread> RegisteredThreads() {
  std::lock_guard lock(registryMutex);
  return registry;
}

}  // namespace ps2host
