#pragma once

#include <string>
#include <vector>

namespace ps2host {

struct RegisteredThread {
  std::string name;
  unsigned long osThread = 0;
};

// Names the calling thread and keeps it in the registry (its zone counters are made too).
void RegisterThread(const std::string& name);

// A copy of the registry, in order of registration.
std::vector<RegisteredThread> RegisteredThreads();

}  // namespace ps2host
