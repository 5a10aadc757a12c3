#pragma once

#include <d3d11.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <memory>
#include <mutex>
#include <string>

#include "gpu/gpu.h"

namespace ps2gpu {

using Microsoft::WRL::ComPtr;

// The Direct3D 11 device of the display: the factory, the adapter chosen, the device with its
// immediate context, and what every draw of the display shares.
struct D3D11Device {
  ComPtr<IDXGIFactory2> factory;
  ComPtr<IDXGIAdapter1> adapter;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL featureLevel = D3D_FEATURE_LEVEL_11_0;
  // Held while the immediate context is used for a present.
  std::mutex contextLock;
  ComPtr<ID3D11RasterizerState> rasterizerState;
  std::string description;

  // PS2HOST_GPU picks an adapter by a part of its name; PS2HOST_D3D11_LEVEL=11_0 asks for 11_0;
  // PS2HOST_D3D11_DEBUG asks for the debug layer. False with the failing call in *error.
  static bool Create(D3D11Device* out, std::string* error);
};

// The adapter description narrowed to ASCII ('?' above 127).
std::string NarrowAdapterName(const wchar_t* name);

// The display's device as the GS renderer sees it.
class D3D11Gpu final : public Gpu {
 public:
  std::string Describe() const override { return device ? device->description : std::string(); }
  int Backend() const override { return 1; }

  std::unique_ptr<D3D11Device> device;
};

}  // namespace ps2gpu
