#pragma once

#include <string>

namespace ps2gpu {

// The GPU device a renderer draws on: the display's, or one the renderer start made itself.
class Gpu {
 public:
  virtual ~Gpu() = default;
  virtual std::string Describe() const = 0;
  // 0 Vulkan, 1 Direct3D 11.
  virtual int Backend() const = 0;
};

// There is no Direct3D 11 on this platform: always null, with the reason in *error.
Gpu* CreateD3D11Gpu(std::string* error);

}  // namespace ps2gpu
