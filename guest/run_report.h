#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ps2host {

struct DiscoveredCode {
  uint32_t address;
  uint32_t
      origin;  // the address itself inside the executable's code, else where it was copied from
};

// What the dispatcher and the kernel observe during a run, for the host report.
struct RunReport {
  std::map<uint32_t, uint64_t> callCounts;  // nodes never move: the dispatch cache points into it
  std::map<int32_t, uint64_t> kernelCallCountsBeyond;  // numbers outside -255..255
  std::array<uint64_t, 512> kernelCallCounts{};        // indexed by number + 256
  std::vector<uint32_t> stopStack;  // where an exception first passed the dispatcher
  std::vector<uint32_t>
      interruptedStack;  // the interrupted thread's stack, for a stop in a handler
  std::vector<std::string> notes;
  std::vector<DiscoveredCode> discoveredCode;
};

// Created on first use; lives until the process ends. EE thread only (notes: under the notes lock).
RunReport& GetRunReport();

}  // namespace ps2host
