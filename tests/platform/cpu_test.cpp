#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The kernel's own reading of CPUID, as the "flags" line of /proc/cpuinfo.
bool KernelSaysSse41() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream flags(line.substr(line.find(':') + 1));
    for (std::string flag; flags >> flag;) {
      if (flag == "sse4_1") return true;
    }
    return false;
  }
  return false;
}

TEST(CpuTest, Sse41AgreesWithTheKernel) {
  EXPECT_EQ(KernelSaysSse41(), ps2host::platform::HasSse41());
}

}  // namespace
