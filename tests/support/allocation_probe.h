#pragma once

#include <cstddef>

namespace ks2test {

// Watches the sizes given to the global operator new (replaced in every test program) while it
// lives: the largest single request since it was made, on any thread.
class AllocationProbe final {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  size_t Largest() const;
};

}  // namespace ks2test
