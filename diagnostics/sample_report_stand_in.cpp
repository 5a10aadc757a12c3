#include <cstdio>

#include "diagnostics/sample_report.h"

namespace ps2host {

// The sampling profiler is not built yet: nothing is sampled, so the report stays empty.
void StartSampler() {
  static const bool said = [] {
    std::fprintf(stderr, "[sample] stand-in: the sampler is not built; nothing is sampled\n");
    return true;
  }();
  (void)said;
}

void SampleReport(std::string* text, int) { text->clear(); }

}  // namespace ps2host
