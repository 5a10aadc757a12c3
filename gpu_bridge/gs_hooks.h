#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "gpu_bridge/gpu_bridge.h"

namespace ps2host::gs {
class Gs;
}  // namespace ps2host::gs

namespace ps2host {

// The keys of the native meshes the renderer holds (the meshes' words are NativeMeshes().held).
std::unordered_set<uint64_t>& HeldMeshes();

// The GS model's hooks in the mode where the GPU draws instead of the software GS.
void CpuAccessHook(GpuBridge& bridge, uint32_t firstBlock, uint32_t endBlock, bool write);
void TransferHook(GpuBridge& bridge, uint32_t firstBlock, uint32_t endBlock, const uint8_t* flags);
bool ClutLoadHook(GpuBridge& bridge, uint64_t tex0, uint64_t texa);
bool LocalCopyHook(GpuBridge& bridge, uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg);
void ReplayMeshHook(std::FILE* stream);

// Called on the GS thread: takes the bridge's renderer lock while it stores the record.
void HandOverPicture(GpuBridge& bridge);
// The picture source (window thread): the hand-over's target read back, at most 640 x 448,
// with red and blue exchanged; false without one.
bool PictureSource(GpuBridge& bridge, std::vector<uint32_t>* pixels, uint32_t* width,
                   uint32_t* height);

// Installs the hooks of the mode on the model (StartGpuRenderer's order).
void InstallGsHooks(GpuBridge& bridge, gs::Gs& gs, int mode, bool show);

}  // namespace ps2host
