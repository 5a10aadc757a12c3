/*
 * Prints the closing report to stdout from the counters and state that a run leaves behind.
 * PrintHostReport fixes the order of the sections and calls the helpers, which read the run report
 * and the EE bus. The option reportLimit shortens the stacks, the most-called list and the
 * register lists.
 */
#include "host/host_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "diagnostics/sample_report.h"
#include "diagnostics/zone_profiler.h"
#include "ee_devices/vif_statistics.h"
#include "ee_devices/vif_stream.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gs/gs_model.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/guest_thread.h"
#include "guest/run_report.h"
#include "guest/syscalls.h"
#include "iop/status_report.h"
#include "platform/process.h"

namespace ps2host {
namespace {

// Keeps the innermost entries, which are at the end: 50 entries with a limit of 40 start at index
// 10. A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
// count.
void PrintStack(const std::vector<uint32_t>& stack, int limit) {
  const size_t count = std::min(stack.size(), static_cast<size_t>(std::max(limit, 0)));
  for (size_t i = stack.size() - count; i < stack.size(); ++i) {
    std::printf("  %s\n", DescribeGuestAddress(stack[i]).c_str());
  }
}

void DumpRam(const std::string& path) {
  if (path.empty()) return;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(EeBus::Instance().Ram(), 1, EeBus::kRamBytes, file);
  std::fclose(file);
  std::printf("EE RAM written to %s\n", path.c_str());
}

// Shows 64 bytes as 16 words, four to a row, so rows start at offsets 0, 0x10, 0x20 and 0x30. A
// word without storage behind it prints as dashes and the dump goes on.
void Peek(uint32_t address) {
  std::printf("memory at 0x%08X:", address);
  for (uint32_t offset = 0; offset < 64; offset += 4) {
    if ((offset & 0xC) == 0) std::printf("\n  +%02X", offset);
    const uint8_t* word = EeBus::Instance().Storage(address + offset, 4);
    if (word == nullptr) {
      std::printf("  --------");
    } else {
      // Builds the word low byte first, as the EE stores it: bytes 78 56 34 12 print as 12345678.
      // The top byte is cast so that its shift cannot run into the sign bit of an int.
      const uint32_t value = static_cast<uint32_t>(word[0]) | word[1] << 8 | word[2] << 16 |
                             static_cast<uint32_t>(word[3]) << 24;
      std::printf("  %08X", value);
    }
  }
  std::printf("\n");
}

// Merges two sets of counts into one list in order of service number, so a number present in both
// gets one line with the sum.
void PrintKernelServices(const RunReport& report) {
  std::map<int32_t, uint64_t> counts = report.kernelCallCountsBeyond;
  for (size_t k = 0; k < report.kernelCallCounts.size(); ++k) {
    if (report.kernelCallCounts[k] != 0) {
      // Index 0 holds service -256 and index 260 holds service 4, so negative numbers have a place
      // in the array.
      counts[static_cast<int32_t>(k) - 256] += report.kernelCallCounts[k];
    }
  }
  std::printf("kernel services used:\n");
  for (const auto& [number, count] : counts) {
    std::printf("  %4d  %-24s x%llu\n", number, KernelServiceName(number),
                static_cast<unsigned long long>(count));
  }
}

void PrintMostCalled(const RunReport& report, int limit) {
  std::vector<std::pair<uint32_t, uint64_t>> calls(report.callCounts.begin(),
                                                   report.callCounts.end());
  // The stable sort leaves functions with equal counts in the order callCounts gave them.
  std::stable_sort(calls.begin(), calls.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::printf("most called:\n");
  const size_t count = std::min(calls.size(), static_cast<size_t>(std::max(limit, 0)));
  for (size_t i = 0; i < count; ++i) {
    std::printf("  %-40s x%llu\n", DescribeGuestAddress(calls[i].first).c_str(),
                static_cast<unsigned long long>(calls[i].second));
  }
}

// The heading gives the full number of registers even when the limit cuts the list, which runs in
// address order. A limit of 0 or less prints the heading alone.
void PrintRegisters(const char* what, const std::map<uint32_t, uint64_t>& counts, int limit) {
  std::printf("%s: %zu\n", what, counts.size());
  int printed = 0;
  for (const auto& [address, count] : counts) {
    if (printed++ >= limit) break;
    std::printf("  0x%08X x%llu\n", address, static_cast<unsigned long long>(count));
  }
}

int SampleTopEntries() {
  std::string value;
  if (!platform::GetEnvironment("PS2HOST_SAMPLE_TOP", &value)) return 30;
  // Text that does not start with a number gives 0 here, not the default of 30.
  return std::atoi(value.c_str());
}

}  // namespace

void PrintHostReport(const HostOptions& options, const std::string& reasonLine) {
  const int limit = options.reportLimit;
  const RunReport& report = GetRunReport();
  std::printf("\n=== host report ===\n%s\n", reasonLine.c_str());
  std::printf("functions executed: %zu distinct\n", report.callCounts.size());
  if (!report.stopStack.empty()) {
    std::printf("guest call stack where it stopped (innermost last):\n");
    PrintStack(report.stopStack, limit);
  }
  if (!report.interruptedStack.empty()) {
    std::printf("in an interrupt handler; the thread it interrupted was in:\n");
    PrintStack(report.interruptedStack, limit);
  }
  std::printf("threads:\n%s%s", DescribeThreads().c_str(), iop::DumpStatus().c_str());
  DumpRam(options.ramDumpFile);
  for (const uint32_t address : options.peekedAddresses) Peek(address);
  std::string text = VifStats(Vif1Stream());
  std::printf("VIF1 commands:%s\n", text.c_str());

  gs::Gs& gs = gs::GetGs();
  // Has to come before the counts below are read, or work still queued would be missing from them.
  gs.FinishJobs();
  std::printf("GS: %llu primitives, %llu pixels written\n",
              static_cast<unsigned long long>(gs.primitives),
              static_cast<unsigned long long>(gs.pixelsWritten.load()));
  std::printf("%s\n", gs.Stats().c_str());
  std::printf("%s\n", ZoneReport().c_str());
  VuProfileReport();
  VuNativeReport();
  VifNativeReport();
  text = SampleReport(SampleTopEntries());
  if (!text.empty()) std::printf("%s", text.c_str());
  text = GpuSummary();
  if (!text.empty()) std::printf("%s\n", text.c_str());
  PrintKernelServices(report);
  PrintMostCalled(report, limit);
  const EeBus& bus = EeBus::Instance();
  PrintRegisters("device registers read", bus.AccessCounts(false), limit);
  PrintRegisters("device registers written", bus.AccessCounts(true), limit);
  for (const DiscoveredCode& code : report.discoveredCode) {
    std::printf("discovered: code at 0x%08X is a copy of 0x%08X\n", code.address, code.origin);
  }
  // Pushes the report out now, so that trouble later in the shutdown cannot lose buffered lines.
  std::fflush(stdout);
}

}  // namespace ps2host
