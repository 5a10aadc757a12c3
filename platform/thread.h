#pragma once

#include <string>

namespace ps2host::platform {

enum class ThreadPriority { kBelowNormal, kNormal, kAboveNormal, kHighest, kTimeCritical };

// Best effort: failures (no rights to raise a priority, names over the OS limit) are ignored.
void SetCurrentThreadName(const std::string& name);
void SetCurrentThreadPriority(ThreadPriority priority);

// How many processors this process may run on (its affinity mask), at least 1.
int UsableProcessorCount();

// A small integer naming the calling OS thread, for logs and reports.
unsigned long CurrentThreadId();

}  // namespace ps2host::platform
