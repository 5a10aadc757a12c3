/*
 * Answers the game's sceMpeg calls with a host decoder. The shared native video registry maps a
 * handle's guest address to a NativeMpeg, which holds a demuxer, a decoder and the guest
 * callbacks. Demux calls copy stream bytes from guest memory into the demuxer, whose video goes to
 * the decoder and whose private payloads go to the game's stream callbacks. GetPicture takes a
 * picture from the decoder, running guest callbacks while there is none, then publishes it. Those
 * callbacks can re-enter these handlers, so GetPicture holds a shared_ptr and checks the registry
 * again after each one.
 */
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/guest_call_stack.h"
#include "guest/notes.h"
#include "video/ipu.h"
#include "video/native_mpeg.h"

namespace ps2host {
namespace {

using lifted::kA0;
using lifted::kA1;
using lifted::kA2;
using lifted::kA3;
using lifted::kSp;
using lifted::kT0;
using lifted::kV0;
using lifted::Word;

// Keys under which the game registers callbacks through HleSceMpegAddCallback. Other types are
// stored there too, but RunCallback is asked for just these three.
constexpr uint32_t kNeedsData = 1;
constexpr uint32_t kBackground = 4;
constexpr uint32_t kTimeStamp = 5;
// Rounds of asking the game for data before a call gives up without a picture.
constexpr int kWaitRounds = 4096;
// What one look at the IPU's queue hands to the decoder.
constexpr size_t kIpuTakeBytes = 16384;
// The stream-callback record before the chunk, and the smallest work area that holds a chunk.
constexpr uint32_t kStreamRecordBytes = 64;
// 64 bytes of record plus 256 of payload. The test against it also keeps workSize -
// kStreamRecordBytes in StreamCallbackSink from wrapping, or from being 0, with which the chunk
// loop would not advance.
constexpr uint32_t kSmallestWorkArea = 320;

// Hands out a shared_ptr copy, so the caller's object outlives an erase from the registry. Null
// for an address without a handle.
std::shared_ptr<NativeMpeg> FindHandle(uint32_t address) {
  const auto& handles = GetNativeVideoRegistry().handles;
  const auto found = handles.find(address);
  return found == handles.end() ? nullptr : found->second;
}

// A guest callback may delete or re-create the handle; the call in progress then stops.
bool StillMapped(uint32_t address, const std::shared_ptr<NativeMpeg>& mpeg) {
  // Comparing the object as well as the address catches a delete followed by a create at the same
  // address.
  const auto& handles = GetNativeVideoRegistry().handles;
  const auto found = handles.find(address);
  return found != handles.end() && found->second == mpeg;
}

// Copies every field but the budget and the yield request, which the vertical-blank timer
// writes from its own thread: a plain copy of them would race with those stores and could lose
// one.
void CopyAllButTimerWords(lifted::Context& to, const lifted::Context& from) {
  static_assert(std::is_trivially_copyable_v<lifted::Context>);
  // The copy is made in three spans: before the budget, between it and the yield request, and
  // after that. If the two members changed places, the middle length would wrap to a huge value.
  static_assert(offsetof(lifted::Context, budget) < offsetof(lifted::Context, pending));
  constexpr size_t kBudget = offsetof(lifted::Context, budget);
  constexpr size_t kAfterBudget = kBudget + sizeof(lifted::Context::budget);
  constexpr size_t kPending = offsetof(lifted::Context, pending);
  constexpr size_t kAfterPending = kPending + sizeof(lifted::Context::pending);
  auto* const out = reinterpret_cast<char*>(&to);
  const auto* const in = reinterpret_cast<const char*>(&from);
  std::memcpy(out, in, kBudget);
  std::memcpy(out + kAfterBudget, in + kAfterBudget, kPending - kAfterBudget);
  std::memcpy(out + kAfterPending, in + kAfterPending, sizeof(lifted::Context) - kAfterPending);
}

// Restores the caller's registers around a guest callback, keeping what the callback did to the
// budget and the yield request.
class SavedContext {
 public:
  explicit SavedContext(lifted::Context& context) : context_(context) {
    CopyAllButTimerWords(saved_, context);
  }
  // Runs at the end of the scope, so a callback's v0 has to be read while this object still lives.
  ~SavedContext() { CopyAllButTimerWords(context_, saved_); }
  SavedContext(const SavedContext&) = delete;
  SavedContext& operator=(const SavedContext&) = delete;

 private:
  lifted::Context& context_;
  lifted::Context saved_{};
};

// ran tells a missing callback from one that returned 0; a stamp of -1 means that none was read.
struct CallbackResult {
  bool ran = false;
  uint32_t v0 = 0;
  int64_t stamp = -1;
};

// Calls the guest function registered for a type, with the handle in a0, a 64-byte record in a1
// and the registered data word in a2. Without an entry, or with a function address of 0, nothing
// runs.
CallbackResult RunCallback(lifted::Context& context, const NativeMpeg& mpeg, uint32_t type) {
  CallbackResult result;
  const auto found = mpeg.callbacks.find(type);
  if (found == mpeg.callbacks.end() || found->second.function == 0) return result;
  // Copied out because the callback may register another function for this type, or delete the
  // handle, while it runs.
  const NativeMpegCallback callback = found->second;
  const uint32_t handle = mpeg.handle;
  SavedContext saved(context);
  EeBus& bus = EeBus::Instance();
  // The record lies just below the caller's stack top and sp moves down to it, so the callee's
  // frame grows beneath the record. With sp at 0x1000 the record takes 0xFC0 to 0xFFF.
  const uint32_t record = Word(context, kSp) - 64;
  lifted::SetWord(context, kSp, record);
  for (uint32_t at = 0; at < 64; at += 8) bus.Write(record + at, 0, 8);
  bus.Write(record, type, 4);
  lifted::SetWord(context, kA0, handle);
  context.gprLow[kA1] = record;
  lifted::SetWord(context, kA2, callback.data);
  CallGuest(context, callback.function);
  result.ran = true;
  result.v0 = Word(context, kV0);
  if (type == kTimeStamp && record != 0) {
    result.stamp = static_cast<int64_t>(bus.Read(record + 8, 8));
  }
  return result;
}

// What the game queued for the IPU goes to the decoder; true when there was any.
bool TakeIpuInput(NativeMpeg& mpeg) {
  std::vector<uint8_t> bytes;
  IpuTakeInput(&bytes, kIpuTakeBytes);
  if (bytes.empty()) return false;
  // Bytes from this queue carry no packet headers, hence no PTS; the time-stamp callback may
  // supply one in HleSceMpegGetPicture.
  mpeg.decoder.Feed(bytes.data(), bytes.size(), 0, false);
  return true;
}

// Two independent signs: the demuxer's end mark and the decoder's end of sequence. IPU input
// bypasses the demuxer, so there the decoder has to notice the end.
bool StreamEnded(const NativeMpeg& mpeg) {
  return mpeg.demuxer.ended || mpeg.decoder.SequenceEnded();
}

// Exactly "1" or "on" switches it on; "ON" or "0" does not.
bool NearestChroma() {
  const char* const value = std::getenv("PS2HOST_NATIVE_VIDEO_NEAREST");
  return value != nullptr && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
}

// Size goes to 0 and 4, the frame count to 8, the PTS to both 16 and 24, and its presence flag to
// both 40 and 48. Without a PTS these are written as 0, so the previous picture's stamp does not
// stay behind.
void WriteHandleRecord(const NativeMpeg& mpeg, const NativeVideoPicture& picture) {
  if (mpeg.handle == 0) return;
  EeBus& bus = EeBus::Instance();
  const uint64_t stamp = picture.hasPts ? picture.pts : 0;
  const uint64_t flag = picture.hasPts ? 1 : 0;
  bus.Write(mpeg.handle + 0, picture.width, 4);
  bus.Write(mpeg.handle + 4, picture.height, 4);
  bus.Write(mpeg.handle + 8, mpeg.frames, 4);
  bus.Write(mpeg.handle + 16, stamp, 8);
  bus.Write(mpeg.handle + 24, stamp, 8);
  bus.Write(mpeg.handle + 40, flag, 8);
  bus.Write(mpeg.handle + 48, flag, 8);
}

// The debugging copy into the game's picture buffer. The guest's count is clamped to the
// picture's macroblocks before the size is formed, so the checked range covers every write.
void FillGuestBuffer(const NativeVideoPicture& picture, uint32_t buffer, uint32_t count) {
  if (buffer == 0 || count == 0) return;
  // Each macroblock takes 16 x 16 x 4 = 1024 bytes. A 640x448 picture has 40 x 28 = 1120 of them,
  // so a guest count of 2000 is cut to 1120, or 1146880 bytes.
  const uint64_t macroblocks =
      uint64_t{(picture.width + 15) / 16} * uint64_t{(picture.height + 15) / 16};
  const uint64_t blocks = std::min<uint64_t>(count, macroblocks);
  const uint64_t bytes = blocks * 1024;
  if (blocks == 0 || bytes > UINT32_MAX) return;
  uint8_t* const host = EeBus::Instance().Storage(buffer, static_cast<uint32_t>(bytes));
  if (host == nullptr) return;
  WriteRgbaMacroblocks(picture, reinterpret_cast<uint32_t*>(host), static_cast<unsigned>(blocks),
                       NearestChroma());
}

// Copies [address, address + size) of guest memory into out; pieces the bus does not back stay 0.
void CopyFromGuest(uint32_t address, uint32_t size, uint8_t* out) {
  if (size == 0) return;
  // When Storage gives no pointer, out is left as it was; the zeros come from DemuxImpl, which
  // passes a zero-filled vector.
  if (const uint8_t* host = EeBus::Instance().Storage(address, size)) {
    std::memcpy(out, host, size);
  }
}

void StreamCallbackSink(lifted::Context& context, const std::shared_ptr<NativeMpeg>& mpeg,
                        uint8_t id, const uint8_t* data, size_t length, uint64_t pts, bool hasPts) {
  // Id 0x83 gives channel 3, looked up as 0x200000003 first and 0x100000003 next, so a callback
  // registered under type 2 wins over one under type 1.
  const uint32_t channel = id & 0x0F;
  const auto& callbacks = mpeg->streamCallbacks;
  auto found = callbacks.find((uint64_t{2} << 32) | channel);
  if (found == callbacks.end()) found = callbacks.find((uint64_t{1} << 32) | channel);
  if (found == callbacks.end() || found->second.function == 0) return;
  const NativeMpegCallback callback = found->second;
  const uint32_t work = mpeg->workArea;
  if (work == 0 || mpeg->workSize < kSmallestWorkArea || length == 0) return;
  // The callback may demux more of this stream, which can move the demuxer's buffer.
  const std::vector<uint8_t> payload(data, data + length);
  // A work area of 320 bytes leaves 256 per chunk, so a 600-byte payload goes out as 256, 256 and
  // 88.
  const uint32_t limit = mpeg->workSize - kStreamRecordBytes;
  EeBus& bus = EeBus::Instance();
  const uint32_t handle = mpeg->handle;
  for (size_t at = 0; at < payload.size(); at += limit) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(limit, payload.size() - at));
    bus.WriteBlock(work + kStreamRecordBytes, payload.data() + at, chunk);
    bus.Write(work + 0, 5, 4);
    bus.Write(work + 4, 0, 4);
    bus.Write(work + 8, work + kStreamRecordBytes, 4);
    bus.Write(work + 12, chunk, 4);
    // All ones marks a missing stamp, since 0 is a valid PTS. The chunks of one payload carry the
    // same PTS.
    bus.Write(work + 16, hasPts ? pts : ~uint64_t{0}, 8);
    bus.Write(work + 24, ~uint64_t{0}, 8);
    // Lives for one turn of the loop, so the caller's registers are back before the next chunk and
    // before control returns to the demuxer.
    SavedContext saved(context);
    lifted::SetWord(context, kA0, handle);
    lifted::SetWord(context, kA1, work);
    lifted::SetWord(context, kA2, callback.data);
    CallGuest(context, callback.function);
  }
}

}  // namespace

void HleSceMpegInit(lifted::Context& context) {
  // When this returns true the handler ends at once, before it touches a register or the registry;
  // the other handlers open the same way.
  if (FallBackWhenNativeVideoOff(context)) return;
  // Setting the variable to any value, even 0, turns the copy on. It is looked up here and
  // GetPicture uses the stored flag.
  GetNativeVideoRegistry().fillGuestBuffer =
      std::getenv("PS2HOST_NATIVE_VIDEO_FILL_VOBUF") != nullptr;
  context.gprLow[kV0] = 0;
}

void HleSceMpegCreate(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  // The arguments are read first: the game's own routine is free to change its argument
  // registers.
  const uint32_t handle = Word(context, kA0);
  const uint32_t work = Word(context, kA1);
  const uint32_t workSize = Word(context, kA2);
  NativeVideoRegistry& registry = GetNativeVideoRegistry();
  const CallStack& stack = CurrentCallStack();
  // With an empty call stack or no translation for its top address, the game's own routine is
  // skipped and creation goes on.
  if (!stack.empty()) {
    const auto found = registry.translations.find(stack.back());
    if (found != registry.translations.end() && found->second != nullptr) found->second(context);
  }
  auto mpeg = std::make_shared<NativeMpeg>();
  mpeg->handle = handle;
  mpeg->workArea = work;
  mpeg->workSize = workSize;
  // A raw pointer will do because the demuxer that keeps the lambda and the decoder it feeds are
  // members of one object, which stays in place when the shared_ptr moves into the map.
  Mpeg2Decoder* const decoder = &mpeg->decoder;
  mpeg->demuxer.videoSink = [decoder](const uint8_t* data, size_t length, uint64_t pts,
                                      bool hasPts) { decoder->Feed(data, length, pts, hasPts); };
  registry.handles[handle] = std::move(mpeg);
  NativeMpegOpen = true;
  if (handle != 0) {
    EeBus& bus = EeBus::Instance();
    // Written after the game's own routine, so these zeros replace anything it put in the same
    // fields.
    bus.Write(handle + 0, 0, 4);
    bus.Write(handle + 4, 0, 4);
    bus.Write(handle + 8, 0, 4);
    bus.Write(handle + 32, 0, 8);
  }
  NoteOnce("native_video sceMpegCreate",
           "native video: sceMpegCreate intercepted (GPU YUV420 path active)");
  lifted::SetWord(context, kV0, handle);
}

void HleSceMpegDelete(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  auto& handles = GetNativeVideoRegistry().handles;
  // An unknown handle is no error. A GetPicture call in progress keeps the object alive through
  // its own reference and stops at its next registry check.
  handles.erase(Word(context, kA0));
  if (handles.empty()) {
    NativeMpegOpen = false;
    ClearNativeVideoPicture();
  }
  context.gprLow[kV0] = 0;
}

void HleSceMpegAddCallback(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  if (const auto mpeg = FindHandle(Word(context, kA0))) {
    // Registering a type again replaces the earlier entry, and a function of 0 turns the callback
    // off, since RunCallback skips it.
    mpeg->callbacks[Word(context, kA1)] = {Word(context, kA2), Word(context, kA3)};
  }
  context.gprLow[kV0] = 0;
}

void HleSceMpegAddStrCallback(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  if (const auto mpeg = FindHandle(Word(context, kA0))) {
    // Type in the upper half, channel in the lower: type 2, channel 1 gives 0x200000001.
    // StreamCallbackSink searches types 1 and 2, so entries of other types are kept but not
    // called.
    const uint64_t key = (uint64_t{Word(context, kA1)} << 32) | Word(context, kA2);
    mpeg->streamCallbacks[key] = {Word(context, kA3), Word(context, kT0)};
  }
  context.gprLow[kV0] = 0;
}

// Clears the stream state but keeps callbacks and work area, so the game need not register them
// again. When a stream callback gets here, the demuxer reset makes the running Parse stop.
void HleSceMpegReset(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  if (const auto mpeg = FindHandle(Word(context, kA0))) {
    mpeg->decoder.Reset();
    mpeg->demuxer.Reset();
    mpeg->ended = false;
    mpeg->frames = 0;
    mpeg->hasPicture = false;
  }
  // The IPU state belongs to no single handle, so it is reset even when the lookup finds none.
  IpuReset();
  GetIpuState().memo.valid = false;
  context.gprLow[kV0] = 0;
}

// Reports the flag that DemuxImpl and HleSceMpegGetPicture set and HleSceMpegReset clears. An
// unknown handle reads as not ended.
void HleSceMpegIsEnd(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  const auto mpeg = FindHandle(Word(context, kA0));
  context.gprLow[kV0] = mpeg != nullptr && mpeg->ended ? 1 : 0;
}

void HleSceMpegIsRefIErr(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  context.gprLow[kV0] = 0;
}

// The mode is not read: any value is accepted and the decoder is not told.
void HleSceMpegSetDecodeMode(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  context.gprLow[kV0] = 0;
}

void HleSceMpegDemuxPssRing(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  DemuxImpl(context, true);
}

void HleSceMpegDemuxPss(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  DemuxImpl(context, false);
}

// a1 and a2 give the input and its length; for a ring, a3 and t0 add the ring's start and size.
void DemuxImpl(lifted::Context& context, bool ring) {
  const uint32_t handle = Word(context, kA0);
  const uint32_t address = Word(context, kA1);
  uint32_t size = Word(context, kA2);
  const uint32_t ringStart = ring ? Word(context, kA3) : address;
  const uint32_t ringSize = ring ? Word(context, kT0) : size;
  const auto mpeg = FindHandle(handle);
  // The guest's size sets the length of a host vector, so an excessive one becomes 0 before the
  // allocation.
  if (size > kDemuxLargestCopy) {
    NoteOnce("native_video demux size",
             "native video: a demux call's size is larger than guest memory; taken as no data");
    size = 0;
  }
  if (mpeg == nullptr || size == 0) {
    context.gprLow[kV0] = 0;
    return;
  }
  std::vector<uint8_t> copy(size, 0);
  // Formed in 64 bits, so a ring that ends at the top of the address space does not wrap to a
  // small end.
  const uint64_t ringEnd = uint64_t{ringStart} + ringSize;
  if (ring && ringSize != 0 && ringStart <= address && address < ringEnd) {
    // Input that runs past the ring's end goes on at its start. With a ring of 0x800 bytes at
    // 0x1000, address 0x1700 and size 0x200, first is 0x100 and the other 0x100 bytes come from
    // 0x1000.
    const uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(size, ringEnd - address));
    CopyFromGuest(address, first, copy.data());
    CopyFromGuest(ringStart, size - first, copy.data() + first);
  } else {
    CopyFromGuest(address, size, copy.data());
  }
  // The sink is stored inside the object it refers to; a captured shared_ptr would form a cycle
  // and keep the NativeMpeg alive.
  std::weak_ptr<NativeMpeg> weak = mpeg;
  mpeg->demuxer.privateSink = [&context, weak](uint8_t id, const uint8_t* data, size_t length,
                                               uint64_t pts, bool hasPts) {
    const auto held = weak.lock();
    // A callback may have deleted the handle while Parse still has units left; their private
    // payloads are then dropped.
    if (held != nullptr && StillMapped(held->handle, held)) {
      StreamCallbackSink(context, held, id, data, length, pts, hasPts);
    }
  };
  mpeg->demuxer.Append(copy.data(), copy.size());
  mpeg->demuxer.Parse();
  if (mpeg->demuxer.ended) mpeg->ended = true;
  // All input counts as taken, since a unit cut off at its end waits in the demuxer for the next
  // call.
  lifted::SetWord(context, kV0, size);
}

void HleSceMpegGetPicture(lifted::Context& context) {
  if (FallBackWhenNativeVideoOff(context)) return;
  const uint32_t handle = Word(context, kA0);
  const uint32_t buffer = Word(context, kA1);
  const uint32_t count = Word(context, kA2);
  // Held for the whole call: a callback that deletes the handle must not destroy it under us.
  const std::shared_ptr<NativeMpeg> mpeg = FindHandle(handle);
  if (mpeg == nullptr) {
    context.gprLow[kV0] = ~uint64_t{0};
    return;
  }
  // Set ahead of the callbacks and put back by SavedContext after each, so the returns below give
  // 0 with or without a picture.
  context.gprLow[kV0] = 0;
  const auto gone = [&] { return !StillMapped(handle, mpeg); };
  const auto background = [&] { RunCallback(context, *mpeg, kBackground); };
  background();
  if (gone()) return;

  NativeVideoPicture picture;
  Mpeg2Decoder& decoder = mpeg->decoder;
  const auto decode = [&] { return decoder.DecodePicture(picture, false); };
  bool got = decode();
  if (!got && TakeIpuInput(*mpeg)) got = decode();
  // Tries the IPU queue before asking the game, and both the queue and the decoder after it,
  // because the callback may have queued IPU input or demuxed straight into the decoder.
  for (int round = 0; !got && round < kWaitRounds; ++round) {
    if (StreamEnded(*mpeg)) break;
    if (TakeIpuInput(*mpeg) && (got = decode())) break;
    const CallbackResult needs = RunCallback(context, *mpeg, kNeedsData);
    if (!needs.ran) break;
    if (gone()) return;
    if (TakeIpuInput(*mpeg) && (got = decode())) break;
    if ((got = decode())) break;
    // Zero or less, read as signed, ends the wait. It is tested after the decode attempts, so data
    // delivered along with such an answer still counts.
    if (static_cast<int32_t>(needs.v0) <= 0) break;
    if (StreamEnded(*mpeg)) break;
    // Rounds 15, 31, 47 and so on, so a long wait does not shut the background callback out.
    if (round % 16 == 15) {
      background();
      if (gone()) return;
    }
  }
  if (!got) {
    if (StreamEnded(*mpeg)) got = decoder.DecodePicture(picture, true);
    // Holds even when the last attempt gave a picture, so HleSceMpegIsEnd answers 1 right after
    // the final one.
    if (decoder.SequenceEnded()) mpeg->ended = true;
    if (!got) {
      if (StreamEnded(*mpeg)) mpeg->ended = true;
      return;
    }
  }

  const CallbackResult stamp = RunCallback(context, *mpeg, kTimeStamp);
  if (gone()) return;
  // A PTS from the stream wins over the callback's stamp, and a negative stamp is ignored.
  if (stamp.ran && stamp.stamp >= 0 && !picture.hasPts) {
    picture.pts = static_cast<uint64_t>(stamp.stamp);
    picture.hasPts = true;
  }
  // Raised before WriteHandleRecord stores it, so the first picture after a reset is frame 1.
  mpeg->frames += 1;
  mpeg->hasPicture = true;
  WriteHandleRecord(*mpeg, picture);
  PublishNativeVideoPicture(picture);
  if (GetNativeVideoRegistry().fillGuestBuffer) FillGuestBuffer(picture, buffer, count);
  // Comes last because the move takes the contents that publishing and the guest copy read.
  mpeg->lastPicture = std::move(picture);
}

}  // namespace ps2host
