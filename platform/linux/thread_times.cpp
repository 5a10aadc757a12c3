#include "platform/thread_times.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ps2host::platform {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000;

bool ReadSmallFile(const char* path, char* buffer, size_t size) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  const size_t got = std::fread(buffer, 1, size - 1, file);
  std::fclose(file);
  buffer[got] = '\0';
  return got > 0;
}

}  // namespace

bool QueryThreadTimes(unsigned long threadId, ThreadTimes* times) {
  char path[64];
  char text[1024];
  std::snprintf(path, sizeof path, "/proc/self/task/%lu/stat", threadId);
  if (!ReadSmallFile(path, text, sizeof text)) return false;
  // The command name in parentheses may hold blanks; the fields after the last ')' are fixed.
  const char* field = std::strrchr(text, ')');
  if (field == nullptr) return false;
  ++field;
  // Fields 3.. follow: state is field 3, utime 14, stime 15.
  unsigned long long values[13] = {};
  char state = 0;
  if (std::sscanf(field, " %c %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &state,
                  &values[0], &values[1], &values[2], &values[3], &values[4], &values[5],
                  &values[6], &values[7], &values[8], &values[9], &values[10], &values[11]) != 13) {
    return false;
  }
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) return false;
  const uint64_t tickNs = kNsPerSecond / static_cast<uint64_t>(ticksPerSecond);
  const uint64_t userNs = values[10] * tickNs;
  const uint64_t kernelNs = values[11] * tickNs;
  times->kernelNs = kernelNs;
  times->totalNs = userNs + kernelNs;
  // The scheduler's own account is in nanoseconds, finer than the tick counts.
  std::snprintf(path, sizeof path, "/proc/self/task/%lu/schedstat", threadId);
  if (ReadSmallFile(path, text, sizeof text)) {
    unsigned long long runNs = 0;
    if (std::sscanf(text, "%llu", &runNs) == 1 && runNs > 0) {
      times->totalNs = runNs;
      if (times->kernelNs > runNs) times->kernelNs = runNs;
    }
  }
  return true;
}

double ThreadCpuTime() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

uint64_t ProcessCpuNs() {
  timespec now{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

ThreadCycleCounter::~ThreadCycleCounter() {
  if (descriptor_ >= 0) close(descriptor_);
}

bool ThreadCycleCounter::OpenForCurrentThread() {
  if (descriptor_ >= 0) return true;
  perf_event_attr attributes{};
  attributes.type = PERF_TYPE_HARDWARE;
  attributes.size = sizeof attributes;
  attributes.config = PERF_COUNT_HW_CPU_CYCLES;
  attributes.exclude_kernel = 1;
  attributes.exclude_hv = 1;
  const long descriptor =
      syscall(SYS_perf_event_open, &attributes, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
  if (descriptor < 0) return false;
  descriptor_ = static_cast<int>(descriptor);
  return true;
}

uint64_t ThreadCycleCounter::Read() const {
  if (descriptor_ < 0) return 0;
  uint64_t count = 0;
  if (read(descriptor_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return 0;
  return count;
}

}  // namespace ps2host::platform
