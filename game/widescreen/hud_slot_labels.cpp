/*
 * Maps the address of each HUD drawing routine to a display label and a position tag. The table is
 * constant; callers either walk it by row through HudSlotLabels or look up one address with
 * HudSlotLabelOf.
 */
#include "game/widescreen/hud_slot_labels.h"

#include <iterator>

namespace ks2 {
namespace {

// Row order matters: the slot overrides pair their anchor table with these rows by index, so a row
// added, removed or moved here needs the same change there. Labels may repeat, as "BANNER" does,
// so only the address identifies a routine.
constexpr HudSlotLabel kSlots[] = {
    {0x115CA8, "RADAR", "TR"},      {0x1160E0, "AP", "TL"},        {0x1164E0, "ENEMY AP", "TL"},
    {0x116908, "ENERGY", "ML"},     {0x116E30, "WEAPON", "MR"},    {0x117258, "BOOST IND", "ML"},
    {0x1173E0, "SUB WEAPON", "MR"}, {0x117D80, "TIMER", "TC"},     {0x118050, "HEAT", "BR"},
    {0x1182E0, "OVERBOOST", "BC"},  {0x118568, "ARENA BAR", "BC"}, {0x119438, "STATUS", "BC"},
    {0x119780, "VS P1", "TC"},      {0x119990, "VS P2", "TC"},     {0x119BA8, "HEAT NUM", "BR"},
    {0x11A130, "SPEED", "ML"},      {0x11A498, "ALTITUDE", "TR"},  {0x11AAF8, "TARGET AP", "TC"},
    {0x11B160, "BL GAUGE", "BL"},   {0x11B5C0, "BL INFO", "BL"},   {0x117B30, "EXTENSION", "TR"},
    {0x117550, "AREA WARN", "TR"},  {0x117938, "WARN BOX", "TR"},  {0x11C5C8, "BANNER", "MC"},
    {0x11C9E0, "BANNER", "MC"},     {0x11CEA0, "BANNER", "MC"},    {0x11D3D0, "BANNER", "MC"},
    {0x11D838, "START", "MC"},      {0x11DBD8, "BANNER", "MC"},    {0x11DE08, "BANNER", "MC"},
    {0x11E070, "BANNER", "MC"},     {0x11E308, "BANNER", "MC"},    {0x11E5C0, "BANNER", "MC"},
    {0x11B7D0, "PITCH", "MC"},      {0x11F8E8, "VS RADAR", "TR"},  {0x11FA50, "VS AP", "TL"},
    {0x120358, "VS ENERGY", "ML"},  {0x1206C8, "VS WEAPON", "MR"}, {0x120998, "VS IND L", "ML"},
    {0x120AD0, "VS SUBWPN", "MR"},  {0x120C38, "VS HEAT", "BR"},   {0x120ED0, "VS BL", "BL"},
    {0x121060, "VS EXT", "TR"},     {0x1212A8, "VS WARN", "TR"},   {0x121690, "VS WARN2", "TR"},
    {0x121888, "VS TIMER", "TC"},   {0x121E38, "REPLAY", "TL"},
};

}  // namespace

const HudSlotLabel* HudSlotLabels(int* count) {
  *count = static_cast<int>(std::size(kSlots));
  return kSlots;
}

// A plain scan over the table; null lets the caller choose its own fallback text.
const char* HudSlotLabelOf(uint32_t address) {
  for (const HudSlotLabel& slot : kSlots) {
    if (slot.address == address) return slot.label;
  }
  return nullptr;
}

}  // namespace ks2
