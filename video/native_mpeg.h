#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "guest/context.h"
#include "guest/function_table.h"
#include "guest/override_map.h"
#include "video/mpeg2_decoder.h"
#include "video/native_video_hooks.h"
#include "video/native_video_picture.h"
#include "video/pss_demuxer.h"

namespace ps2host {

// A guest function the game registered with its data word.
struct NativeMpegCallback {
  uint32_t function = 0;
  uint32_t data = 0;
};

// The host side of one sceMpeg handle record.
struct NativeMpeg {
  uint32_t handle = 0;  // guest address of the game's record
  uint32_t workArea = 0;
  uint32_t workSize = 0;
  bool ended = false;
  uint32_t frames = 0;
  Mpeg2Decoder decoder;
  PssDemuxer demuxer;
  NativeVideoPicture lastPicture;
  bool hasPicture = false;
  std::unordered_map<uint32_t, NativeMpegCallback> callbacks;  // by callback type
  // By stream type in the upper half and channel in the lower.
  std::unordered_map<uint64_t, NativeMpegCallback> streamCallbacks;
};

// Process-wide, made on first use, EE thread only. Handles are shared so that a handler keeps
// its NativeMpeg alive while a guest callback deletes or re-creates the handle.
struct NativeVideoRegistry {
  std::unordered_map<uint32_t, HostFunction, GuestAddressHash> translations;
  std::unordered_map<uint32_t, std::shared_ptr<NativeMpeg>, GuestAddressHash> handles;
  const FunctionEntry* table = nullptr;
  size_t tableCount = 0;
  bool fillGuestBuffer = false;
};
NativeVideoRegistry& GetNativeVideoRegistry();

// True from the first sceMpegCreate until sceMpegDelete removes the last handle. EE thread only.
extern bool NativeMpegOpen;

// The host handlers.
void HleSceMpegInit(lifted::Context& context);
void HleSceMpegCreate(lifted::Context& context);
void HleSceMpegDelete(lifted::Context& context);
void HleSceMpegAddCallback(lifted::Context& context);
void HleSceMpegAddStrCallback(lifted::Context& context);
void HleSceMpegReset(lifted::Context& context);
void HleSceMpegIsEnd(lifted::Context& context);
void HleSceMpegIsRefIErr(lifted::Context& context);
void HleSceMpegSetDecodeMode(lifted::Context& context);
void HleSceMpegDemuxPssRing(lifted::Context& context);
void HleSceMpegDemuxPss(lifted::Context& context);
void HleSceMpegGetPicture(lifted::Context& context);

// The body of both demux handlers.
void DemuxImpl(lifted::Context& context, bool ring);

// A demux call's data size above this is refused as no data: it is more than any guest memory.
inline constexpr uint32_t kDemuxLargestCopy = 32u << 20;

}  // namespace ps2host
