/*
 * Brings up GPU drawing for the GS: picks or creates a device, builds a renderer on it, sets the
 * texture and drawing switches and hooks the result into the GS model. StartGpuRenderer runs these
 * steps in order and publishes the bridge through SetActiveBridge only once a renderer exists. The
 * bridge is a single function-local record, which ReleaseBridgeAtExit empties at process exit.
 * ApplyNativeRenderer and ApplyEnhancements read their settings anew on each call, apart from
 * PS2HOST_GS_SPLIT, which is read once.
 */
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "diagnostics/profile_trace.h"
#include "diagnostics/thread_registry.h"
#include "display/display.h"
#include "display/host_window.h"
#include "display/overlay.h"
#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu/threaded_renderer.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_frame_hook.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/renderer_start.h"
#include "gpu_bridge/texture_pack_folder.h"
#include "gpu_bridge/texture_pack_index.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_model.h"
#include "guest/guest_clock.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace ps2host {
namespace {

bool GetVariable(const char* name, std::string* value) {
  return platform::GetEnvironment(name, value);
}

// Only an input to ApplyNativeRenderer; what NativeRendererOn reports is the atomic result below.
// It starts false, so the native renderer stays off until SetHasMeshes(true) has been followed by
// ApplyNativeRenderer.
bool HasMeshesFlag = false;
std::atomic<bool> NativeRendererFlag{false};
std::string GpuDescriptionText;

void CreateRendererWorker(ps2gpu::Gpu* gpu, ps2gpu::GsRendererPointer* out, std::string* error,
                          std::atomic<bool>* busy) {
  ps2gpu::GsRendererPointer made = ps2gpu::CreateGsRenderer(gpu, error);
  *out = std::move(made);
  // Cleared last, when the renderer and any error text are already in place, because the starting
  // thread waits in WaitForPipelines on this flag.
  busy->store(false);
}

// Declared ahead of its definition because ReleaseBridgeAtExit, above that definition, needs it.
GpuBridge& TheBridgeRecord();

// The renderer thread's start when the run samples nothing there: its name for the reports and
// its identity for the stall watch and the processor-time report.
void NameRendererThread() {
  RegisterThread("GPU renderer");
  PublishRendererThread();
}

// The renderer's waits for the GPU in the calling thread's profile, a burst of one kind merged
// into one interval.
void RecordWait(const char* label, uint64_t startNs, uint64_t endNs) {
  if (!ProfileRecording() || endNs <= startNs) return;
  ThreadProfile().AppendMerging(startNs, endNs, label);
}

void ReleaseBridgeAtExit() {
  GpuBridge& bridge = TheBridgeRecord();
  // The active pointer is cleared before anything is torn down, and the renderer goes before the
  // device it draws on. A device that came from the window belongs to the display and is not held
  // in bridge.gpu.
  SetActiveBridge(nullptr);
  bridge.renderer.reset();
  bridge.gpu.reset();
}

}  // namespace

// A set variable decides alone, whatever the settings say. "1" and "1x" mean no upscaling and so
// count as off; a value that matches none of the listed ones gives 4x, so "3" yields {true, 4}.
// Without the variable the upscaler needs both a settings file and the offer, and a scale setting
// other than "2x" means 4.
HdTextureChoice ChooseHdTextures(const char* variable, bool settingsLoaded, bool offered,
                                 const std::string& scaleSetting, bool onSetting) {
  if (variable != nullptr) {
    const std::string v = variable;
    if (v == "0" || v == "1" || v == "1x" || v == "off") return {false, 0};
    if (v == "2" || v == "2x") return {true, 2};
    return {true, 4};
  }
  if (!settingsLoaded || !offered) return {false, 0};
  return {onSetting, scaleSetting == "2x" ? 2u : 4u};
}

void ApplyHdTextureChoice(const HdTextureChoice& choice) {
  TextureSwitches& switches = TheTextureSwitches();
  if (choice.on) {
    // A new scale counts as a change here only if the upscaler was already on. Going from off at
    // 4x to on at 2x therefore moves the generation once, through the flag below, and not twice.
    if (switches.hdScale.exchange(choice.scale) != choice.scale && switches.hdOn.load()) {
      switches.generation.fetch_add(1);
    }
    if (!switches.hdOn.exchange(true)) switches.generation.fetch_add(1);
    return;
  }
  if (switches.hdOn.exchange(false)) switches.generation.fetch_add(1);
}

void ApplyNativeRenderer() {
  // Read on the first call and kept for the run, while the other inputs are read again on every
  // call. A value starting with '1' keeps the native renderer off even when all the others allow
  // it.
  static const bool split = [] {
    std::string value;
    return GetVariable("PS2HOST_GS_SPLIT", &value) && !value.empty() && value[0] == '1';
  }();
  std::string value;
  bool on = HasMeshesFlag;
  if (on && GetVariable("PS2HOST_NATIVE_DRAW", &value) && value == "0") on = false;
  if (on && !Settings::GetBool("native_renderer", true)) on = false;
  NativeRendererFlag.store(on && !split);
}

bool NativeRendererOn() { return NativeRendererFlag.load(); }
void SetHasMeshes(bool hasMeshes) { HasMeshesFlag = hasMeshes; }

uint32_t EnhanceLevel() {
  std::string value;
  if (!GetVariable("PS2HOST_ENHANCE", &value)) return 3;
  // Base 0 accepts hexadecimal and octal: "0x10" gives 16 and "010" gives 8. A value that is set
  // but holds no number gives 0, not the default of 3.
  return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
}

uint32_t MsaaSamples() {
  const std::string setting = Settings::Get("msaa", "off");
  uint32_t samples = setting == "2x" ? 2 : setting == "4x" ? 4 : setting == "8x" ? 8 : 1;
  std::string value;
  // The variable replaces the setting even when it asks for less: "0", "1" or text without a
  // number gives 1 sample. Larger numbers are passed on unrounded.
  if (GetVariable("PS2HOST_MSAA", &value)) {
    const int n = std::atoi(value.c_str());
    samples = n >= 2 ? static_cast<uint32_t>(n) : 1;
  }
  return samples;
}

void ApplyEnhancements() {
  ps2gpu::SetEnhance(static_cast<int>(EnhanceLevel()));
  ps2gpu::SetMsaa(MsaaSamples());
}

bool ThreadedRendererWanted() {
  std::string value;
  return !(GetVariable("PS2HOST_GPU_THREAD", &value) && value == "0");
}

namespace {
GpuBridge& TheBridgeRecord() {
  // Built on the first call. StartGpuRenderer calls this before it registers the exit handler, so
  // that handler runs while the record still exists.
  static GpuBridge bridge;
  return bridge;
}
}  // namespace

// Returns false with a reason in error, which may be null, when there is no device or no renderer.
// The earlier renderer is already gone by then and the active bridge stays null, so a failed start
// does not bring the old one back.
bool StartGpuRenderer(std::string* error, GpuMode mode, bool show) {
  GpuBridge& bridge = TheBridgeRecord();
  bridge.gs = &gs::GetGs();
  // An earlier renderer goes before any device it may draw on.
  SetActiveBridge(nullptr);
  bridge.renderer.reset();
  ps2gpu::Gpu* device = nullptr;
  if (ps2gpu::Display* display = TheDisplay()) {
    // With a window its own device is used. Only without one does the bridge create and own a
    // device.
    device = display->Gpu();
    if (device == nullptr) {
      if (error != nullptr) *error = "the window has no GPU display: the software GS draws";
      return false;
    }
  } else {
    std::string value;
    std::string local;
    // Both device creators get a place for their message even when the caller passed no error
    // string.
    std::string* out = error != nullptr ? error : &local;
    if (GetVariable("PS2HOST_RENDERER", &value) && value == "d3d11") {
      bridge.gpu.reset(ps2gpu::CreateD3D11Gpu(out));
    } else {
      std::unique_ptr<ps2gpu::VulkanGpu> made = ps2gpu::CreateVulkanGpu(out);
      bridge.gpu.reset(made.release());
    }
    if (bridge.gpu == nullptr) return false;
    device = bridge.gpu.get();
  }

  // A hook that is already installed is kept; NameRendererThread is only the fallback.
  if (ps2gpu::CurrentGpuThreadHook() == nullptr) ps2gpu::SetGpuThreadHook(&NameRendererThread);
  const std::string settingsPath = Settings::Store().Path();
  // The cache folder is the one holding the settings file, so without a settings path, or with a
  // virtual guest clock, no cache folder is set here.
  if (!settingsPath.empty() && !GuestClockIsVirtual()) {
    ps2gpu::SetCacheDir(std::filesystem::path(settingsPath).parent_path().string());
  }

  ps2gpu::GsRendererPointer made;
  std::string localError;
  std::atomic<bool> busy{true};
  // Backend 1 builds its renderer on the calling thread. For the others a worker builds it while
  // this thread stays in WaitForPipelines.
  if (device->Backend() == 1) {
    made = ps2gpu::CreateGsRenderer(device, &localError);
    busy.store(false);
    WaitForPipelines(nullptr);
  } else {
    std::thread worker(CreateRendererWorker, device, &made, &localError, &busy);
    WaitForPipelines(&busy);
    // The join must come before made and localError are read, and before the thread object is
    // destroyed, since destroying a joinable std::thread ends the process.
    worker.join();
  }
  if (made == nullptr) {
    if (error != nullptr) *error = localError;
    return false;
  }
  // The optional threaded wrapper goes inside and LockedRenderer outside, so calls through the
  // bridge meet LockedRenderer first in either case.
  if (ThreadedRendererWanted()) made = ps2gpu::MakeThreadedGsRenderer(std::move(made));
  bridge.renderer = std::make_unique<LockedRenderer>(std::move(made));
  SetActiveBridge(&bridge);
  // The driver's own statics were made after the record: without this its exit handlers would
  // run first and the renderer's teardown would call into a driver already gone.
  static const bool releaseAtExit = std::atexit(ReleaseBridgeAtExit) == 0;
  (void)releaseAtExit;

  // HD textures.
  {
    std::string value;
    const bool set = GetVariable("PS2HOST_HD_TEXTURES", &value);
    TextureSwitches& switches = TheTextureSwitches();
    ApplyHdTextureChoice(ChooseHdTextures(
        set ? value.c_str() : nullptr, !settingsPath.empty(), switches.hdOffered.load(),
        Settings::Get("hd_texture_scale", "4x"), Settings::GetBool("hd_textures", true)));
    const bool upscaler = bridge.Renderer().HasUpscaler();
    // Setting the variable makes the feature available even where it is not offered, but without
    // an upscaler in the renderer it stays unavailable.
    switches.hdAvailable.store(upscaler && (set || switches.hdOffered.load()));
    if (switches.hdOn.load() && switches.hdScale.load() >= 2 && upscaler) {
      std::fprintf(stderr, "[hd textures] built-in %ux GPU upscaler active (Tab toggles)\n",
                   switches.hdScale.load());
    }
  }

  // Texture pack.
  {
    std::string folder;
    // A non-empty variable is used as it stands; otherwise the setting is resolved, provided there
    // is a settings file.
    if (!(GetVariable("PS2HOST_TEXTURE_PACK", &folder) && !folder.empty()) &&
        !settingsPath.empty()) {
      // A relative value names a folder beside the settings file (the install folder as the
      // launcher sees it), never one under whatever folder the program was started from.
      const std::string settingsFolder = std::filesystem::path(settingsPath).parent_path().string();
      folder = texture_pack::ResolveFolder(Settings::Get("texture_pack_dir", ""), settingsFolder,
                                           settingsFolder);
    }
    if (!folder.empty()) {
      TextureSwitches& switches = TheTextureSwitches();
      const bool on = Settings::GetBool("texture_pack", true);
      // The generation moves only if the switch really changes, because each move makes the
      // texture cache drop its spares.
      if (switches.packOn.exchange(on) != on) switches.generation.fetch_add(1);
      const bool blocks = bridge.Renderer().BlockCompression();
      // Both copies of the block compression answer are stored before the folder is scanned.
      switches.blockCompression.store(blocks);
      texture_pack::gpu_block_compression.store(blocks);
      const uint64_t count = texture_pack::Scan(folder);
      switches.packLoaded.store(count != 0);
      if (count != 0) {
        std::fprintf(stderr, "[texture pack] %llu textures in %s (%s; Tab turns it on and off)\n",
                     static_cast<unsigned long long>(count), folder.c_str(), on ? "on" : "off");
      }
    }
  }

  const bool instead = mode == GpuMode::Instead;
  bridge.instead = instead;
  ps2gpu::SetWaitListener(&RecordWait);
  {
    std::string value;
    if (GetVariable("PS2HOST_GPU_DUMP_FRAME", &value)) bridge.dumpFirst = std::atoll(value.c_str());
    if (GetVariable("PS2HOST_GPU_DUMP_DIR", &value)) bridge.dumpFolder = value;
  }
  bridge.shadowTargets = mode == GpuMode::ShadowWithTargets;
  if (instead) {
    // The mesh flag must be set first: ApplyNativeRenderer reads it to decide.
    SetHasMeshes(bridge.Renderer().HasMeshes());
    ApplyNativeRenderer();
    ApplyEnhancements();
  }
  // The hooks go in after the bridge's mode and dump fields are filled, so the first hooked call
  // finds them complete.
  InstallGsHooks(bridge, *bridge.gs, static_cast<int>(mode), show);
  if (instead) InstallGpuFrameStep(bridge);

  GpuDescriptionText = device->Describe();
  std::fprintf(stderr, "gpu: drawing on %s %s\n", GpuDescriptionText.c_str(),
               instead ? "instead of the software GS" : "beside the software GS");
  return true;
}

const std::string& GpuDescription() { return GpuDescriptionText; }

}  // namespace ps2host
