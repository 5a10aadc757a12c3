// The GIF packet re-layout on random words with a random scale, placement and flags: the walk
// stays inside the count it was given (words past it keep their values; the buffer ends there for
// the address checker), a walk asked for nothing changes nothing, and a rescaled scissor keeps
// its fields inside 11 bits with each right or bottom edge at or past its left or top edge.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/widescreen/gif_relayout.h"
#include "game/widescreen/hud_layout_state.h"
#include "settings/settings.h"

namespace {

constexpr uint32_t kOwners[] = {0,        0x115078, 0x115250, 0x1030A0,
                                0x107410, 0x199AF8, 0x232688, 0x232689};
constexpr uint32_t kSlots[] = {0, 0x115CA8, 0x1160E0, 0x118050, 0x11F8E8, 0x1B5900};
constexpr char kRows[] = "TMB?";
constexpr char kColumns[] = "LCR?";

ks2::AspectScale ScaleOf(uint8_t choice, uint8_t fraction) {
  const float factor = 0.2f + 0.8f * static_cast<float>(fraction) / 255.0f;
  switch (choice % 6) {
    case 0:
      return {1.0f, 1.0f, 0};
    case 1:
      return {0.75f, 1.0f, 1};
    case 2:
      return {0.26666668f, 1.0f, 1};
    case 3:
      return {1.0f, 0.75f, 1};
    case 4:
      return {factor, 1.0f, 1};
    default:
      return {1.0f, factor, 1};
  }
}

void CheckScissor(uint64_t value, const ks2::AspectScale& scale, uint32_t anchor) {
  const uint64_t out = ks2::RescaleScissor(value, scale, anchor);
  constexpr uint64_t kFields = 0x07FF07FF07FF07FFull;
  if ((out & ~kFields) != (value & ~kFields)) std::abort();
  if (out == value) return;
  const uint64_t x0 = out & 0x7FF, x1 = (out >> 16) & 0x7FF;
  const uint64_t y0 = (out >> 32) & 0x7FF, y1 = (out >> 48) & 0x7FF;
  if (x0 != (value & 0x7FF) && x1 < x0) std::abort();
  if (y0 != ((value >> 32) & 0x7FF) && y1 < y0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = [] {
    ps2host::Settings::Load("");
    ks2::ResetHudLayoutState();
    return true;
  }();
  (void)loaded;
  if (size < 16) return 0;
  uint8_t head[16];
  std::memcpy(head, data, 16);
  data += 16;
  size -= 16;

  const ks2::AspectScale scale = ScaleOf(head[0], head[1]);
  ks2::HudPlacement placement;
  placement.mode = head[2] % 3;
  placement.key.owner = kOwners[head[3] % 8];
  placement.key.slot = kSlots[head[4] % 6];
  placement.key.tag[0] = kRows[head[5] % 4];
  placement.key.tag[1] = kColumns[(head[5] >> 2) % 4];
  placement.halfWidth = (head[6] & 1) != 0 ? 2560 : 5120;
  placement.menuRules = (head[6] >> 1) & 1;
  placement.pivotValid = (head[6] >> 2) & 1;
  placement.pivotX = 0x6C00 + 16 * head[7] * 2;
  placement.pivotY = 0x7900 + 16 * head[8];
  ks2::MenuPanel panel{0,
                       0,
                       static_cast<uint32_t>(head[9] % 6),
                       27648 + 40 * head[10],
                       32768 + 40 * head[11],
                       static_cast<uint32_t>(head[12] % 4)};
  if ((head[6] >> 3) & 1) placement.panel = &panel;
  const bool place = (head[13] & 1) != 0;
  const bool clampFix = (head[13] & 2) != 0;
  const bool uvFix = (head[13] & 4) != 0;
  ks2::TheMenuFrame().garageModel = (head[13] >> 3) & 1;
  ks2::TheMenuFrame().fullWidthWindow = (head[13] >> 4) & 1;

  const uint32_t available = static_cast<uint32_t>(size / 4);
  const uint32_t count = available == 0 ? 0 : (head[14] | (head[15] << 8)) % (available + 1);
  std::vector<uint32_t> words(available);
  if (available != 0) std::memcpy(words.data(), data, available * 4u);
  const std::vector<uint32_t> before = words;

  // The walk sees a buffer that ends at count, so a read or write past it reaches the checker.
  std::vector<uint32_t> exact(words.begin(), words.begin() + count);
  ks2::RewriteGifPacket(exact.data(), count, scale, placement, place, clampFix, uvFix);
  std::copy(exact.begin(), exact.end(), words.begin());
  for (uint32_t i = count; i < available; ++i) {
    if (words[i] != before[i]) std::abort();
  }
  if (!(place && scale.active) && !clampFix && !uvFix && words != before) std::abort();

  for (uint32_t i = 0; i + 1 < available; i += 2) {
    const uint64_t value = before[i] | (static_cast<uint64_t>(before[i + 1]) << 32);
    CheckScissor(value, scale, (before[i] >> 11) & 3);
  }
  return 0;
}
