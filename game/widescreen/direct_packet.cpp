#include "game/widescreen/direct_packet.h"

#include <optional>

#include "ee_devices/device_registers.h"
#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/gif_relayout.h"
#include "game/widescreen/hud_placement.h"

namespace ks2 {
namespace {

constexpr uint32_t kFieldHalfWidth = 5120;

// The first panel whose stretch holds the source, copied: the list it came from may be replaced
// by the "EE" thread while the packet is walked.
std::optional<MenuPanel> PanelOf(uint32_t source) {
  const MenuFrameState::Panels panels = TheMenuFrame().panels();
  for (const MenuPanel& panel : *panels) {
    if (panel.start <= source && source < panel.end) return panel;
  }
  return std::nullopt;
}

// A packet that is one image transfer: its first tag is IMAGE (or disabled) and its data fills it.
bool OneImageTransfer(const uint32_t* words, uint32_t count) {
  const uint64_t tag = words[0] | (static_cast<uint64_t>(words[1]) << 32);
  const uint32_t flg = static_cast<uint32_t>((tag >> 58) & 3);
  const uint64_t nloop = tag & 0x7FFF;
  return (flg & 2) != 0 && 4 + 4 * nloop >= count;
}

}  // namespace

void RewriteDirectPacket(uint32_t* words, uint32_t count, uint32_t source) {
  if (count < 4 || OneImageTransfer(words, count)) return;
  const AspectScale scale = PublishedAspectScale();
  if (!scale.active) return;
  HudPlacement placement;
  placement.mode = 1;
  placement.key.owner = kOwnerMenuDirect;
  placement.key.slot = kOwnerMenuDirect;
  placement.halfWidth = kFieldHalfWidth;
  placement.menuRules = 1;
  const std::optional<MenuPanel> panel = PanelOf(source);
  if (panel) placement.panel = &*panel;
  RewriteGifPacket(words, count, scale, placement, true, false, false);
}

bool DirectHookWanted() { return PublishedAspectScale().active != 0; }

void InstallDirectPacketHook() {
  ps2host::GifPacketHook = &RewriteDirectPacket;
  ps2host::GifPacketHookActive = &DirectHookWanted;
}

}  // namespace ks2
