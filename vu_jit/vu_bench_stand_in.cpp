#include <cstdio>

#include "vu_jit/vu_bench.h"

namespace ps2host {

// The VU studies are not built yet: the bench runs nothing and fails.
int RunVuBench(const std::string& recordedRunsFile, int, bool) {
  std::fprintf(stderr, "[vu] stand-in: the VU bench study is not built; %s not read\n",
               recordedRunsFile.c_str());
  return 2;
}

}  // namespace ps2host
