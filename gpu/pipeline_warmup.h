#pragma once

#include <cstddef>

namespace ps2gpu {

// The GPU renderer's pipeline warm-up: pipelines made so far and in all; true while it runs.
bool PipelineWarmupProgress(size_t& made, size_t& total);

}  // namespace ps2gpu
