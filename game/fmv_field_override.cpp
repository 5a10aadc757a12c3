/*
 * Wraps the game's movie field setup. While the native movie picture shows, it signals the
 * transfer's end and skips the game's function; otherwise it may adjust the field words in guest
 * memory and then runs that function.
 */
#include "game/fmv_field_override.h"

#include "ee_devices/dma.h"
#include "game/override_registration.h"
#include "guest/ee_bus.h"
#include "video/native_mpeg.h"
#include "video/native_video_hooks.h"
#include "video/native_video_picture.h"

namespace ks2 {
namespace {

constexpr uint32_t kFirstFieldWord = 0x1A4A0;
constexpr uint32_t kSecondFieldWord = 0x1A4C0;
constexpr uint32_t kGifChannel = 2;

}  // namespace

void FmvFieldOverride(lifted::Context& context) {
  if (ps2host::NativeVideoEnabled() && ps2host::NativeMpegOpen && ps2host::NativeVideoShowing()) {
    ps2host::SignalDmaEnd(kGifChannel);
    return;
  }
  // Only the movie routine's call is adjusted; calls from elsewhere run unchanged.
  if (lifted::Word(context, lifted::kRa) == kFmvFieldCallReturn) {
    ps2host::EeBus& bus = ps2host::EeBus::Instance();
    const uint32_t record = lifted::Word(context, lifted::kA0);
    const auto first = static_cast<uint32_t>(bus.Read(record + kFirstFieldWord, 4));
    const auto second = static_cast<uint32_t>(bus.Read(record + kSecondFieldWord, 4));
    // The second field's lines start one line lower (bit 20 of both words); the same lines twice.
    if ((first & 0xFFFF0000u) == 0x00180000u && (second & 0xFFFF0000u) == 0x1C180000u) {
      // Must happen before the translated function runs. For example, 0x00180040 becomes
      // 0x00080040 and 0x1C180040 becomes 0x1C080040.
      bus.Write(record + kFirstFieldWord, first & 0x0008FFFFu, 4);
      bus.Write(record + kSecondFieldWord, (second - 0x00100000u) & 0x1C08FFFFu, 4);
    }
  }
  RunTranslated(context, kFmvFieldFunction);
}

}  // namespace ks2
