#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace ps2host::platform {

namespace {

// Linux keeps 15 bytes of a thread name plus the terminator.
constexpr size_t kNameBytes = 15;

// Cuts at the limit without leaving half of a UTF-8 sequence behind.
std::string TruncatedName(const std::string& name) {
  if (name.size() <= kNameBytes) return name;
  size_t end = kNameBytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// Nice values per thread; the steps mirror the relative distances of the Windows levels.
int NiceValue(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kBelowNormal:
      return 5;
    case ThreadPriority::kNormal:
      return 0;
    case ThreadPriority::kAboveNormal:
      return -5;
    case ThreadPriority::kHighest:
      return -10;
    case ThreadPriority::kTimeCritical:
      return -15;
  }
  return 0;
}

}  // namespace

void SetCurrentThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), TruncatedName(name).c_str());
}

void SetCurrentThreadPriority(ThreadPriority priority) {
  // Raising needs CAP_SYS_NICE or RLIMIT_NICE room; without them the thread keeps its value.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValue(priority));
}

int UsableProcessorCount() {
  // The mask can be wider than cpu_set_t on very large machines: grow until it fits.
  for (size_t processors = CPU_SETSIZE; processors <= (1u << 20); processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (!set) break;
    const size_t bytes = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(bytes, set);
    const int result = sched_getaffinity(0, bytes, set);
    const int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count > 0 ? count : 1;
    if (errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

unsigned long CurrentThreadId() { return static_cast<unsigned long>(gettid()); }

}  // namespace ps2host::platform
