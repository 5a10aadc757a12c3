/*
 * Stands in for the Direct3D 11 backend: both factories return null and explain why if given a
 * string.
 */
#include "gpu/gpu.h"
#include "gpu/gs_renderer.h"

namespace ps2gpu {

Gpu* CreateD3D11Gpu(std::string* error) {
  if (error != nullptr) *error = "no Direct3D 11 in this build";
  return nullptr;
}

GsRenderer* CreateD3D11GsRenderer(Gpu*, std::string* error) {
  if (error != nullptr) *error = "no Direct3D 11 GS renderer in this build";
  return nullptr;
}

}  // namespace ps2gpu
