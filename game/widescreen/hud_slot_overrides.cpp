/*
 * Runs a HUD drawing routine with a placement that names its element, so that packets written
 * meanwhile can be anchored. Rows combine the slot labels with default anchors and are built once,
 * at first use.
 */
#include "game/widescreen/hud_slot_overrides.h"

#include <array>

#include "game/override_registration.h"
#include "game/widescreen/hud_editor.h"
#include "game/widescreen/hud_slot_labels.h"

namespace ks2 {
namespace {

// Both are in 1/16 pixel: 5120 / 16 = 320, half of a 640-pixel field, and 2560 / 16 = 160 for a
// split half.
constexpr int32_t kFieldHalfWidth = 5120;
constexpr int32_t kSplitHalfWidth = 2560;

// In the order of the slot labels.
constexpr uint32_t L = kAnchorLeft, R = kAnchorRight, C = kAnchorCentre;
// Paired by index: row 0, RADAR, takes R.
constexpr std::array<uint32_t, kHudSlotCount> kCornersDefaults = {
    R, L, L, L, R, L, R, C, R, C, C, C, C, C, R, L, R, C, L, L, R, R, R, C,
    C, C, C, C, C, C, C, C, C, C, R, L, L, R, L, R, R, L, R, R, R, C, L,
};

std::array<HudSlot, kHudSlotCount> MakeSlots() {
  int count = 0;
  const HudSlotLabel* labels = HudSlotLabels(&count);
  std::array<HudSlot, kHudSlotCount> slots{};
  for (int i = 0; i < kHudSlotCount && i < count; ++i) {
    slots[i] = {labels[i].address,
                labels[i].label,
                {labels[i].tag[0], labels[i].tag[1], 0},
                kCornersDefaults[i]};
  }
  return slots;
}

}  // namespace

// The row is not checked and must lie from 0 to kHudSlotCount - 1.
const HudSlot& HudSlotRow(int row) {
  static const std::array<HudSlot, kHudSlotCount> slots = MakeSlots();
  return slots[static_cast<size_t>(row)];
}

void RunHudSlot(lifted::Context& context, int row) {
  const HudSlot& slot = HudSlotRow(row);
  const bool split = VsNestingDepth() > 0;
  HudPlacement placement;
  placement.mode = 1;
  // A main HUD routine drawn during split screen gets the VS owner, and so its own setting key.
  placement.key.owner = row >= kMainHudSlotCount || split ? kOwnerVsHud : kOwnerMainHud;
  placement.key.slot = slot.address;
  placement.key.tag[0] = slot.tag[0];
  placement.key.tag[1] = slot.tag[1];
  placement.halfWidth = split ? kSplitHalfWidth : kFieldHalfWidth;
  // Leaving here skips the whole routine for this blink period.
  if (HudEditorHidesElement(placement.key, true)) return;
  const ScopedPlacement scoped(placement);
  RunTranslated(context, slot.address);
}

}  // namespace ks2
