/*
 * Ties the widescreen features to the guest program and to the PC menu. One constant table pairs
 * guest function addresses with handlers, and registration walks it once, then installs the direct
 * packet hook and adds the three DISPLAY rows. Those rows call the choice functions, which
 * translate between a list index and a stored setting. After that the per-frame step picks up what
 * the settings and the editor changed and passes the current aspect scale to the projection.
 */
#include "game/widescreen/widescreen_overrides.h"

#include <iterator>
#include <string>

#include "display/window_settings.h"
#include "game/override_registration.h"
#include "game/pc_menu_registry.h"
#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/frame_ratio_projection.h"
#include "game/widescreen/direct_packet.h"
#include "game/widescreen/gif_kick_overrides.h"
#include "game/widescreen/hud_editor.h"
#include "game/widescreen/hud_layout_state.h"
#include "game/widescreen/hud_slot_overrides.h"
#include "game/widescreen/menu_panels.h"
#include "game/widescreen/screen_overrides.h"
#include "settings/settings.h"

namespace ks2 {
namespace {

// The name is shared by a whole group of rows, so it does not identify a slot. The address and the
// template argument do.
constexpr const char* kHudSlot = "KS2 widescreen HUD slot";
constexpr const char* kVsHudSlot = "KS2 widescreen VS HUD slot";

// The handlers of the rows without one here (the HUD slots, screens, packet rewrites and menu
// windows) come with their own features.
constexpr WidescreenOverrideRow kRows[] = {
    {0x28AD48, "KS2 arbitrary aspect 3D projection", &ProjectionSetupOverride},
    {0x1B3D90, "KS2 arbitrary aspect menu 3D projection", &MenuProjectionSetupOverride},
    {0x1AB6E0, "KS2 arbitrary aspect cutscene FOV", &CutsceneFovOverride},
    {0x115CA8, kHudSlot, &HudSlotOverride<0>},
    {0x1160E0, kHudSlot, &HudSlotOverride<1>},
    {0x1164E0, kHudSlot, &HudSlotOverride<2>},
    {0x116908, kHudSlot, &HudSlotOverride<3>},
    {0x116E30, kHudSlot, &HudSlotOverride<4>},
    {0x117258, kHudSlot, &HudSlotOverride<5>},
    {0x1173E0, kHudSlot, &HudSlotOverride<6>},
    {0x117D80, kHudSlot, &HudSlotOverride<7>},
    {0x118050, kHudSlot, &HudSlotOverride<8>},
    {0x1182E0, kHudSlot, &HudSlotOverride<9>},
    {0x118568, kHudSlot, &HudSlotOverride<10>},
    {0x119438, kHudSlot, &HudSlotOverride<11>},
    {0x119780, kHudSlot, &HudSlotOverride<12>},
    {0x119990, kHudSlot, &HudSlotOverride<13>},
    {0x119BA8, kHudSlot, &HudSlotOverride<14>},
    {0x11A130, kHudSlot, &HudSlotOverride<15>},
    {0x11A498, kHudSlot, &HudSlotOverride<16>},
    {0x11AAF8, kHudSlot, &HudSlotOverride<17>},
    {0x11B160, kHudSlot, &HudSlotOverride<18>},
    {0x11B5C0, kHudSlot, &HudSlotOverride<19>},
    {0x117B30, kHudSlot, &HudSlotOverride<20>},
    {0x117550, kHudSlot, &HudSlotOverride<21>},
    {0x117938, kHudSlot, &HudSlotOverride<22>},
    {0x11C5C8, kHudSlot, &HudSlotOverride<23>},
    {0x11C9E0, kHudSlot, &HudSlotOverride<24>},
    {0x11CEA0, kHudSlot, &HudSlotOverride<25>},
    {0x11D3D0, kHudSlot, &HudSlotOverride<26>},
    {0x11D838, kHudSlot, &HudSlotOverride<27>},
    {0x11DBD8, kHudSlot, &HudSlotOverride<28>},
    {0x11DE08, kHudSlot, &HudSlotOverride<29>},
    {0x11E070, kHudSlot, &HudSlotOverride<30>},
    {0x11E308, kHudSlot, &HudSlotOverride<31>},
    {0x11E5C0, kHudSlot, &HudSlotOverride<32>},
    {0x11B7D0, kHudSlot, &HudSlotOverride<33>},
    {0x11F8E8, kVsHudSlot, &HudSlotOverride<34>},
    {0x11FA50, kVsHudSlot, &HudSlotOverride<35>},
    {0x120358, kVsHudSlot, &HudSlotOverride<36>},
    {0x1206C8, kVsHudSlot, &HudSlotOverride<37>},
    {0x120998, kVsHudSlot, &HudSlotOverride<38>},
    {0x120AD0, kVsHudSlot, &HudSlotOverride<39>},
    {0x120C38, kVsHudSlot, &HudSlotOverride<40>},
    {0x120ED0, kVsHudSlot, &HudSlotOverride<41>},
    {0x121060, kVsHudSlot, &HudSlotOverride<42>},
    {0x1212A8, kVsHudSlot, &HudSlotOverride<43>},
    {0x121690, kVsHudSlot, &HudSlotOverride<44>},
    {0x121888, kVsHudSlot, &HudSlotOverride<45>},
    {0x121E38, kVsHudSlot, &HudSlotOverride<46>},
    {0x11EA18, "KS2 widescreen radar blips and area bounds", &ScreenPlacementOverride<kRadarBlips>},
    {0x115250, "KS2 widescreen VS split-screen HUD", &VsSplitHudOverride},
    {0x1153F0, "KS2 widescreen VS shared HUD", &VsSharedHudOverride},
    {0x115460, "KS2 widescreen replay HUD", &ReplayHudOverride},
    {0x123CC8, "KS2 widescreen 3D-to-2D reticle pivot capture", &ReticlePivotOverride},
    {0x159080, "KS2 widescreen target lock-on reticles", &ScreenPlacementOverride<kTargetReticles>},
    {0x1595D0, "KS2 widescreen secondary lock reticles",
     &ScreenPlacementOverride<kSecondaryReticles>},
    {0x159C30, "KS2 widescreen 3D lock-on reticle sprites",
     &ScreenPlacementOverride<kReticleSprites>},
    {0x198D80, "KS2 widescreen message box text", &ScreenPlacementOverride<kMessageText>},
    {0x199098, "KS2 widescreen message box frame", &ScreenPlacementOverride<kMessageFrame>},
    {0x1036E0, "KS2 widescreen pause menu", &ScreenPlacementOverride<kPauseDraw>},
    {0x107410, "KS2 widescreen title screen", &ScreenPlacementOverride<kTitleScreen>},
    {0x106B40, "KS2 widescreen title menu", &ScreenPlacementOverride<kTitleMenu>},
    {0x19EDE0, "KS2 widescreen splash and loading screens",
     &ScreenPlacementOverride<kSplashScreen>},
    {0x269500, "KS2 native 4:3 pillarboxing during FMV playback", &MoviePillarboxOverride},
    {0x1144A0, "KS2 HUD: exact 1/256 ST divisor and CLAMP wrap", &HudStFixOverride},
    {0x1146D8, "KS2 HUD: CLAMP wrap on 256x256 HUD sheets", &HudSheetClampOverride},
    {0x114800, "KS2 HUD: exact 1/256 ST divisor for glyph sprites", &GlyphStFixOverride},
    {0x114A98, "KS2 HUD: exact 1/256 ST divisor for scaled HUD sprites",
     &ScaledSpriteStFixOverride},
    {0x232B90, "KS2 menu: fix +1 texel UV bleed on header text", &HeaderTextOverride},
    {0x10A980, "KS2 widescreen HUD/2D GIF PATH3 rewrite", &HudKickOverride},
    {0x232688, "KS2 widescreen menu GIF PATH3 rewrite", &MenuKickOverride},
    {0x232440, "KS2 widescreen menu scissor rewrite", &MenuScissorOverride},
    {0x2425B0, "KS2 widescreen submenu 3D KS projection", &SubmenuProjectionOverride},
    {0x242ED8, "KS2 widescreen submenu 3D KS submit", &SubmenuSubmitOverride},
    {0x248778, "KS2 widescreen submenu 2D GIF PATH3 rewrite", &SubmenuKickOverride},
    {0x1EC3A0, "KS2 widescreen menu frame start", &MenuFrameStartOverride},
    {0x1B57D0, "KS2 widescreen menu 3-slice window", &MenuThreeSliceWindowOverride},
    {0x1B6580, "KS2 widescreen menu bordered window", &MenuBorderedWindowOverride},
    {0x1B6ED8, "KS2 widescreen menu alt window", &MenuAltWindowOverride},
    {0x1FEAE0, "KS2 widescreen menu backdrop vignette", &MenuBackdropOverride},
    {0x1FECA0, "KS2 widescreen menu clipped backdrop vignette", &MenuClippedBackdropOverride},
    {0x1DFCB0, "KS2 widescreen garage 3D KS detection", &GarageDetectionOverride},
};
// Catches a row lost or doubled by accident. Adding a row means raising this number and the count
// given in the header together.
static_assert(std::size(kRows) == 83);

// Each row's get answers an index into its options and its set takes the same kind of index, so
// the order of the options is part of the contract with the choice functions below.
void AddDisplayRows() {
  ps2host::PcMenuRow aspect;
  aspect.section = "DISPLAY";
  aspect.label = "ASPECT RATIO";
  aspect.description =
      "Screen ratio scaling: 4:3, 16:10, 16:9, 21:9, 32:9, or AUTO (fill any window aspect "
      "ratio). Any custom W:H also works in pc_settings.ini.";
  // The menu shows AspectLabels, but AspectChoice and ChooseAspect index AspectValues. The two
  // lists have to run in the same order, or picking one label would store another ratio.
  aspect.options = AspectLabels();
  aspect.get = AspectChoice;
  aspect.set = ChooseAspect;

  ps2host::PcMenuRow hud;
  hud.section = "DISPLAY";
  hud.label = "HUD LAYOUT";
  hud.description =
      "CORNERS pushes outer in-game HUD elements (AP, Energy, Radar, Weapon, Heat) to the screen "
      "corners; CENTERED keeps them in the 4:3 safe area. Press F10 in-game to customize "
      "individual elements.";
  // CORNERS has to stay first: HudLayoutChoice answers 0 for it and ChooseHudLayout stores
  // "centered" for index 1.
  hud.options = {"CORNERS", "CENTERED"};
  hud.get = HudLayoutChoice;
  hud.set = ChooseHudLayout;

  ps2host::PcMenuRow menu;
  menu.section = "DISPLAY";
  menu.label = "MENU LAYOUT";
  menu.description =
      "EXTENDED stretches menu header/footer bars across the full width and anchors "
      "Garage/Assembly panels to the edges; CENTERED keeps menu panels in the 4:3 safe area.";
  // The same pairing holds here, with 0 for EXTENDED and 1 for CENTERED in MenuLayoutChoice and
  // ChooseMenuLayout.
  menu.options = {"EXTENDED", "CENTERED"};
  menu.get = MenuLayoutChoice;
  menu.set = ChooseMenuLayout;

  ps2host::AddPcMenuRows({aspect, hud, menu});
}

}  // namespace

// Hands out the table itself, which lives as long as the program, so the caller must not free it.
// The count is written without a check and needs a valid pointer.
const WidescreenOverrideRow* WidescreenOverrideRows(int* count) {
  *count = static_cast<int>(std::size(kRows));
  return kRows;
}

// Looks for the stored text among the listed values by exact comparison, with "4:3" standing in
// when the setting is absent.
int AspectChoice() {
  const std::string value = ps2host::Settings::Get("aspect", "4:3");
  const std::vector<std::string>& values = AspectValues();
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == value) return static_cast<int>(i);
  }
  // A value outside the list, such as a custom W:H from pc_settings.ini, is shown as index 5. The
  // setting itself is not changed by this.
  return 5;
}

// An index below 0 or past the last value is ignored, so the current aspect stays. With six
// values, for example, 5 is accepted and 6 is not.
void ChooseAspect(int index) {
  const std::vector<std::string>& values = AspectValues();
  if (index < 0 || index >= static_cast<int>(values.size())) return;
  ps2host::SetAspectSetting(values[static_cast<size_t>(index)]);
}

int HudLayoutChoice() { return HudLayoutCorners() ? 0 : 1; }

// Anything other than 1 counts as corners, including indexes the menu does not offer. The reset
// follows the store so that the layout state starts again from the new setting.
void ChooseHudLayout(int index) {
  ps2host::Settings::Set("hud_layout", index == 1 ? "centered" : "corners");
  ResetHudLayoutState();
}

int MenuLayoutChoice() { return MenuLayoutExtended() ? 0 : 1; }

// Here storing the setting is enough; unlike the HUD layout, no state is reset. An index other
// than 1 means extended.
void ChooseMenuLayout(int index) {
  ps2host::Settings::Set("menu_layout", index == 1 ? "centered" : "extended");
}

// The layout state is reset before the first handler is registered, so a handler cannot meet it
// unprepared. Call this once at start-up, as it also adds the menu rows.
void RegisterWidescreenOverrides() {
  ResetHudLayoutState();
  for (const WidescreenOverrideRow& row : kRows) {
    // A null handler leaves its guest function without an override from this table, while the
    // remaining rows are still registered.
    if (row.handler != nullptr) RegisterOverride(row.address, row.handler, row.name);
  }
  InstallDirectPacketHook();
  AddDisplayRows();
}

// MenuFrameStartOverride also calls this, ahead of the guest's own frame start. The order matters:
// a changed layout is reset before the editor works on it, and the aspect is read last, so a
// change made earlier in the step already shapes this frame's projection.
void UpdateWidescreenFrame() {
  if (HudLayoutChangedSinceReset()) ResetHudLayoutState();
  HudEditorFrame();
  const AspectScale scale = AspectScaleNow();
  ApplyProjectionScale(scale.x, scale.y);
}

}  // namespace ks2
