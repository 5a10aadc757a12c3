#include "gpu/pipeline_warmup.h"

namespace ps2gpu {

// No GPU renderer prepares pipelines yet, so no warm-up ever runs.
bool PipelineWarmupProgress(size_t& made, size_t& total) {
  made = 0;
  total = 0;
  return false;
}

}  // namespace ps2gpu
