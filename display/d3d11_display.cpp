#include "display/display.h"

namespace ps2gpu {

// Direct3D 11 exists only on Windows; elsewhere the choice falls through to the next display.
std::unique_ptr<Display> MakeD3D11Display(const std::string&, int, int, std::string* error) {
  if (error) *error = "Direct3D 11 is not available on this platform";
  return nullptr;
}

}  // namespace ps2gpu
