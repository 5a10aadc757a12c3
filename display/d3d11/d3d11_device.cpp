/*
 * Builds the Direct3D 11 device that the display draws with. Create picks an adapter, makes the
 * device and its immediate context at the best feature level it can get, and adds the rasterizer
 * state that the draws share. Each step fills a field of *out that later steps read, so a failure
 * returns at once and can leave *out partly filled.
 */
#include "display/d3d11/d3d11_device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/process.h"

namespace ps2gpu {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Failed(const char* call, HRESULT result) {
  char text[200];
  std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", call,
                static_cast<unsigned long>(result));
  return text;
}

}  // namespace

std::string NarrowAdapterName(const wchar_t* name) {
  std::string narrow;
  for (; name != nullptr && *name != 0; ++name) {
    // One '?' stands for each UTF-16 unit above 127, so a character made of a surrogate pair gives
    // two.
    narrow += *name > 127 ? '?' : static_cast<char>(*name);
  }
  return narrow;
}

bool D3D11Device::Create(D3D11Device* out, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  HRESULT result = CreateDXGIFactory1(IID_PPV_ARGS(&out->factory));
  if (FAILED(result)) return fail(Failed("CreateDXGIFactory1", result));

  std::string wanted;
  ps2host::platform::GetEnvironment("PS2HOST_GPU", &wanted);
  wanted = Lower(wanted);
  ComPtr<IDXGIAdapter1> firstHardware;
  ComPtr<IDXGIAdapter1> named;
  for (UINT index = 0;; ++index) {
    ComPtr<IDXGIAdapter1> adapter;
    if (out->factory->EnumAdapters1(index, &adapter) == DXGI_ERROR_NOT_FOUND) break;
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(adapter->GetDesc1(&desc))) continue;
    // The name is tested before the software flag, so PS2HOST_GPU can also pick a software
    // adapter. The first match ends the search; when nothing matches, the first hardware adapter
    // is taken.
    if (!wanted.empty() &&
        Lower(NarrowAdapterName(desc.Description)).find(wanted) != std::string::npos) {
      named = adapter;
      break;
    }
    if (!firstHardware && (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) == 0) firstHardware = adapter;
  }
  out->adapter = named ? named : firstHardware;
  if (!out->adapter) return fail("no Direct3D adapter");

  std::string ignored;
  UINT flags = D3D11_CREATE_DEVICE_BGRA_SUPPORT;
  if (ps2host::platform::GetEnvironment("PS2HOST_D3D11_DEBUG", &ignored)) {
    flags |= D3D11_CREATE_DEVICE_DEBUG;
  }
  std::string level;
  ps2host::platform::GetEnvironment("PS2HOST_D3D11_LEVEL", &level);
  const D3D_FEATURE_LEVEL both[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  result = E_FAIL;
  // With 11_0 asked for, result stays E_FAIL and only the second call runs. That call is also the
  // fallback for runtimes that reject a list containing 11_1. Direct3D requires
  // D3D_DRIVER_TYPE_UNKNOWN when an adapter is passed.
  if (level != "11_0") {
    result = D3D11CreateDevice(out->adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, both, 2,
                               D3D11_SDK_VERSION, &out->device, &out->featureLevel, &out->context);
  }
  if (FAILED(result)) {
    result =
        D3D11CreateDevice(out->adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, both + 1, 1,
                          D3D11_SDK_VERSION, &out->device, &out->featureLevel, &out->context);
    if (FAILED(result)) return fail(Failed("D3D11CreateDevice (feature level 11_0)", result));
  }

  D3D11_RASTERIZER_DESC raster{};
  raster.FillMode = D3D11_FILL_SOLID;
  // Nothing is culled, so the winding of a triangle does not matter. Scissoring is on, so each
  // draw must set a scissor rectangle: with none set, nothing would be drawn.
  raster.CullMode = D3D11_CULL_NONE;
  raster.DepthClipEnable = TRUE;
  raster.ScissorEnable = TRUE;
  result = out->device->CreateRasterizerState(&raster, &out->rasterizerState);
  if (FAILED(result)) return fail(Failed("CreateRasterizerState", result));

  DXGI_ADAPTER_DESC1 desc{};
  out->adapter->GetDesc1(&desc);
  char text[400];
  std::snprintf(text, sizeof text, "%s (Direct3D 11, feature level %s)",
                NarrowAdapterName(desc.Description).c_str(),
                out->featureLevel == D3D_FEATURE_LEVEL_11_1 ? "11_1" : "11_0");
  out->description = text;
  return true;
}

}  // namespace ps2gpu
