// The schema's constant rows: every user setting of "pc_settings.ini" the settings panel offers.
#include <cstddef>
#include <iterator>

#include "settings_ui/setting_schema.h"

namespace ks2::settings {
namespace {

// Takes the array by reference, so N is deduced at compile time: kResolutionValues gives 7. A null
// or plain pointer has no N and does not compile, which is why the range, binding and folder rows
// write their 0 by hand.
template <size_t N>
constexpr int32_t Count(const char* const (&)[N]) {
  // ValueText compares the count with an int32_t index, so the size_t is narrowed once here
  // instead of in each row.
  return static_cast<int32_t>(N);
}

// Position joins a values list to its labels list: ValueText finds the stored word here and
// returns the label at the same index, so "4x" at index 3 shows "4x (2560x1792)". An entry added,
// moved or removed needs the same edit in the labels. The values are also the words kept in the
// settings file; if one is renamed, an entry saved under the old word matches nothing and is shown
// as it is.
constexpr const char* kResolutionValues[] = {"original", "2x", "3x", "4x", "5x", "6x", "display"};
// The sizes are 640x448 multiplied by the factor in both directions: 3x gives 640 * 3 = 1920 by
// 448 * 3 = 1344. They are display text only, so a changed factor has to be worked out again by
// hand. The last entry depends on the screen and names no size.
constexpr const char* kResolutionLabels[] = {
    "1x (640x448)",   "2x (1280x896)",      "3x (1920x1344)",  "4x (2560x1792)",
    "5x (3200x2240)", "6x (3840x2688, 4K)", "Match the screen"};
// These are compared as text, not as numbers. Apply in setting_change.cpp names "display", "144"
// and "unlocked" to decide what it passes to DesktopFullscreenWanted, so a new rate added here is
// treated like "60" and "120" until it is named there too.
constexpr const char* kFrameRateValues[] = {"60", "120", "144", "display", "unlocked"};
constexpr const char* kFrameRateLabels[] = {"60 (Original)", "120", "144", "Display", "Unlocked"};
// This list is not the full set of values the setting can hold. The row's help text allows a
// custom W:H in the settings file, and a text such as "3:2" matches no entry, so ValueText returns
// "3:2" itself in place of a label.
constexpr const char* kAspectValues[] = {"4:3", "16:10", "16:9", "21:9", "32:9", "auto"};
constexpr const char* kAspectLabels[] = {"4:3",  "16:10", "16:9",
                                         "21:9", "32:9",  "Auto (fill window)"};
// A change of this setting in game also calls ResetHudLayoutState, after the new word is stored;
// in the launcher it is only stored.
constexpr const char* kHudLayoutValues[] = {"corners", "centered"};
constexpr const char* kHudLayoutLabels[] = {"Corners", "Centered (4:3)"};
// No branch in Apply or CurrentValue names menu_layout, so it is stored as text by the last line
// of Apply and read back with the row's "extended" as the fallback.
constexpr const char* kMenuLayoutValues[] = {"extended", "centered"};
constexpr const char* kMenuLayoutLabels[] = {"Extended", "Centered (4:3)"};
// The off-first pair serves the switches that default to "off", and kOnOffValues serves those that
// default to "on", so the default is the first entry in both. The words must stay exactly what
// OnOff returns in setting_change.cpp: CurrentValue hands those to ValueText, which compares whole
// strings, so a value spelled "On" here would never match and the raw word would be shown.
constexpr const char* kOffOnValues[] = {"off", "on"};
constexpr const char* kOffOnLabels[] = {"Off", "On"};
// The chosen word is passed on as text to SetFullscreenModeSetting, while reading it back goes to
// the store with "borderless" as the fallback. It is separate from the fullscreen switch, which
// has its own row and setter.
constexpr const char* kFullscreenModeValues[] = {"borderless", "exclusive"};
constexpr const char* kFullscreenModeLabels[] = {"Borderless", "Exclusive (60/120 Hz)"};
// Same two words as kOffOnValues in the other order. Swapping the lists in a row changes the order
// of the choices, not the meaning of a stored value, because a value is looked up by text and not
// by index.
constexpr const char* kOnOffValues[] = {"on", "off"};
constexpr const char* kOnOffLabels[] = {"On", "Off"};
// "off" is one of three words here, not a switch. Apply passes the text on whole; sending this key
// through StoreBool would leave only a bool and lose the difference between "fxaa" and "smaa".
constexpr const char* kAntialiasingValues[] = {"off", "fxaa", "smaa"};
constexpr const char* kAntialiasingLabels[] = {"Off", "FXAA", "SMAA"};
// Like anti-aliasing, this is a text choice that happens to contain "off", so it is stored with
// Settings::Set and not as a bool. In game Apply stores the word first and then calls
// ApplyEnhancements.
constexpr const char* kMsaaValues[] = {"off", "2x", "4x", "8x"};
constexpr const char* kMsaaLabels[] = {"Off", "2x", "4x", "8x"};
// The code behind this list knows two scales only. ExchangeHdScale takes "2x" as 2 and any other
// text as 4, and CurrentValue turns a live 2 into "2x" and anything else into "4x". A third entry
// such as "3x" would run as 4 in game and read back as "4x" unless both are extended. The row's
// default is "4x", the second entry, so code must go by the row's defaultValue and not assume that
// the first choice is the default.
constexpr const char* kHdTextureScaleValues[] = {"2x", "4x"};
constexpr const char* kHdTextureScaleLabels[] = {"2x", "4x"};
// controller_layout has no branch of its own in Apply, so a change reaches the store and no live
// setter is called for it there.
constexpr const char* kControllerLayoutValues[] = {"classic", "modern"};
constexpr const char* kControllerLayoutLabels[] = {"Classic", "Modern"};
constexpr const char* kButtonPromptsValues[] = {"auto", "playstation", "xbox", "switch",
                                                "keyboard"};
// Here the labels are more than the value with a capital letter: the stored "switch" is shown as
// "Nintendo Switch". That makes the matching order matter, as a swapped pair would still compile
// and would show the wrong name.
constexpr const char* kButtonPromptsLabels[] = {"Auto", "PlayStation", "Xbox", "Nintendo Switch",
                                                "Keyboard"};
// The renderer setting has two rows with the same key, one per platform group, and each has its
// own lists. With this shorter list a stored "d3d11" matches nothing, so ValueText shows the bare
// word "d3d11".
constexpr const char* kRendererWithoutD3D11Values[] = {"auto", "vulkan", "sdl"};
constexpr const char* kRendererWithoutD3D11Labels[] = {"Automatic", "Vulkan", "Software (SDL)"};
// "d3d11" sits at index 2, which moves "sdl" from 2 in the shorter list to 3 here. An index is
// therefore good only within one pair of lists; the text is what both rows share through the
// store.
constexpr const char* kRendererWithD3D11Values[] = {"auto", "vulkan", "d3d11", "sdl"};
constexpr const char* kRendererWithD3D11Labels[] = {"Automatic", "Vulkan", "Direct3D 11",
                                                    "Software (SDL)"};

// A row's count is taken from its values list alone, and ValueText uses the same index on the
// labels, so a shorter labels list would be read past its end. These checks stop the build
// instead. They compare lengths only: two labels in the wrong order pass, so the order has to be
// checked by eye. A new pair of lists needs its own line here.
static_assert(std::size(kResolutionValues) == std::size(kResolutionLabels));
static_assert(std::size(kFrameRateValues) == std::size(kFrameRateLabels));
static_assert(std::size(kAspectValues) == std::size(kAspectLabels));
static_assert(std::size(kHudLayoutValues) == std::size(kHudLayoutLabels));
static_assert(std::size(kMenuLayoutValues) == std::size(kMenuLayoutLabels));
static_assert(std::size(kOffOnValues) == std::size(kOffOnLabels));
static_assert(std::size(kFullscreenModeValues) == std::size(kFullscreenModeLabels));
static_assert(std::size(kOnOffValues) == std::size(kOnOffLabels));
static_assert(std::size(kAntialiasingValues) == std::size(kAntialiasingLabels));
static_assert(std::size(kMsaaValues) == std::size(kMsaaLabels));
static_assert(std::size(kHdTextureScaleValues) == std::size(kHdTextureScaleLabels));
static_assert(std::size(kControllerLayoutValues) == std::size(kControllerLayoutLabels));
static_assert(std::size(kButtonPromptsValues) == std::size(kButtonPromptsLabels));
// The two renderer pairs are checked one by one because their lengths differ, 3 entries against 4;
// a values list of one paired with the labels of the other would not pass.
static_assert(std::size(kRendererWithoutD3D11Values) == std::size(kRendererWithoutD3D11Labels));
static_assert(std::size(kRendererWithD3D11Values) == std::size(kRendererWithD3D11Labels));

// The order of the rows is data: kTabs cuts this array into tabs by position, so a row added,
// removed or moved changes the numbers there. Fields are filled by position too, so an omitted one
// shifts all that follow. A binding's default is held twice, as a key name here and as a virtual
// key in DefaultBindingKeys, which is the one CurrentValue uses: "bind.keyboard.play.cross" says
// "SPACE" and kPlay has 0x20 at index 14. Switch defaults are likewise repeated as true or false
// in CurrentValue. Edit both places together.
constexpr SettingRow kRows[] = {
    // DISPLAY
    {"resolution", "Resolution", SettingKind::kChoice, kResolutionValues, kResolutionLabels,
     Count(kResolutionValues), 0, 0, 1, "", "original",
     "The resolution the game is drawn at. Higher is sharper and costs more GPU; 6x is 4K.", "",
     kEveryPlatform},
    {"frame_rate", "Frame rate", SettingKind::kChoice, kFrameRateValues, kFrameRateLabels,
     Count(kFrameRateValues), 0, 0, 1, "", "60",
     "Target pictures a second during gameplay. Simulation and physics stay at 60 Hz; Unlocked "
     "removes the frame cap.",
     "", kEveryPlatform},
    {"aspect", "Aspect ratio", SettingKind::kChoice, kAspectValues, kAspectLabels,
     Count(kAspectValues), 0, 0, 1, "", "4:3",
     "Arbitrary aspect ratio scaling (Hor+ for widescreen, Vert+ for narrower ratios) with "
     "aspect-corrected HUD and menus. Custom W:H also works in pc_settings.ini.",
     "", kEveryPlatform},
    {"hud_layout", "HUD layout", SettingKind::kChoice, kHudLayoutValues, kHudLayoutLabels,
     Count(kHudLayoutValues), 0, 0, 1, "", "corners",
     "Corners pushes outer in-game HUD elements (AP, Energy, Radar, Weapon, Heat) to the screen "
     "corners; Centered keeps them in the 4:3 safe area. Press F10 in-game to customize individual "
     "elements.",
     "", kEveryPlatform},
    {"menu_layout", "Menu layout", SettingKind::kChoice, kMenuLayoutValues, kMenuLayoutLabels,
     Count(kMenuLayoutValues), 0, 0, 1, "", "extended",
     "Extended stretches menu header/footer bars across the full width and anchors Garage and "
     "Assembly panels to the screen edges; Centered keeps menu panels in the 4:3 safe area.",
     "", kEveryPlatform},
    {"fullscreen", "Fullscreen", SettingKind::kChoice, kOffOnValues, kOffOnLabels,
     Count(kOffOnValues), 0, 0, 1, "", "off",
     "Play in a window or on the whole screen. F11 also switches it.", "", kEveryPlatform},
    {"fullscreen_mode", "Fullscreen mode", SettingKind::kChoice, kFullscreenModeValues,
     kFullscreenModeLabels, Count(kFullscreenModeValues), 0, 0, 1, "", "borderless",
     "Borderless doesn't flicker and keeps other screens usable. Exclusive switches the screen to "
     "60 or 120 Hz for no judder.",
     "", kEveryPlatform},
    {"vsync", "V-sync", SettingKind::kChoice, kOffOnValues, kOffOnLabels, Count(kOffOnValues), 0, 0,
     1, "", "off", "Wait for the screen's refresh so the picture never tears.", "", kEveryPlatform},
    {"vrr", "VRR", SettingKind::kChoice, kOffOnValues, kOffOnLabels, Count(kOffOnValues), 0, 0, 1,
     "", "off", "For a G-Sync or FreeSync screen: its refresh follows the game's pictures.", "",
     kEveryPlatform},
    {"frame_pacing", "Frame pacing", SettingKind::kChoice, kOnOffValues, kOnOffLabels,
     Count(kOnOffValues), 0, 0, 1, "", "on",
     "Shows the pictures at an even pace, so motion stays smooth.", "", kEveryPlatform},
    {"hdr", "HDR output", SettingKind::kChoice, kOffOnValues, kOffOnLabels, Count(kOffOnValues), 0,
     0, 1, "", "off",
     "Outputs HDR10 (PQ / Rec.2020) or scRGB where the display supports it, expanding bright "
     "highlights while keeping menus at paper white. Falls back to SDR on SDR displays.",
     "", kEveryPlatform},
    {"hdr_peak_nits", "HDR peak brightness", SettingKind::kRange, nullptr, nullptr, 0, 400, 2000,
     100, " nits", "1000",
     "Peak display luminance in nits for HDR highlight expansion and HDR10 metadata. Match your "
     "monitor or TV's peak HDR brightness.",
     "", kEveryPlatform},
    {"hdr_paper_white", "HDR paper white", SettingKind::kRange, nullptr, nullptr, 0, 100, 400, 25,
     " nits", "200",
     "Reference SDR white and UI brightness in nits when HDR is active. 200 nits is the BT.2408 "
     "standard; raise it for bright rooms or lower it for dark rooms.",
     "", kEveryPlatform},
    // GRAPHICS
    {"antialiasing", "Anti-aliasing", SettingKind::kChoice, kAntialiasingValues,
     kAntialiasingLabels, Count(kAntialiasingValues), 0, 0, 1, "", "off",
     "Smooths edges over the finished picture: FXAA is soft and cheap, SMAA is sharper.", "",
     kEveryPlatform},
    {"msaa", "MSAA", SettingKind::kChoice, kMsaaValues, kMsaaLabels, Count(kMsaaValues), 0, 0, 1,
     "", "off",
     "Draws the 3D's edges with 2 to 8 samples a pixel for clean, steady edges. Costs GPU.", "",
     kEveryPlatform},
    {"gpu_boost", "GPU boost", SettingKind::kChoice, kOnOffValues, kOnOffLabels,
     Count(kOnOffValues), 0, 0, 1, "", "on",
     "Keeps an NVIDIA GPU's clocks up so a new scene doesn't hitch. Off saves battery.", "",
     kEveryPlatform},
    {"hd_textures", "HD Texture Pack (Built-in)", SettingKind::kChoice, kOnOffValues, kOnOffLabels,
     Count(kOnOffValues), 0, 0, 1, "", "on",
     "Built-in HD texture mod: neural/edge-aware GPU upscaling of all game textures with mipmaps "
     "and 16x anisotropic filtering. Press Tab in-game to compare.",
     "mods", kEveryPlatform},
    {"hd_texture_scale", "HD texture scale", SettingKind::kChoice, kHdTextureScaleValues,
     kHdTextureScaleLabels, Count(kHdTextureScaleValues), 0, 0, 1, "", "4x",
     "Upscale factor for the built-in HD texture pack mod. 4x gives the sharpest mech armor and "
     "HUD detail.",
     "mods", kEveryPlatform},
    {"texture_pack", "Texture pack", SettingKind::kChoice, kOnOffValues, kOnOffLabels,
     Count(kOnOffValues), 0, 0, 1, "", "on",
     "Use the texture pack's textures instead of the game's own. Tab switches it in game.", "mods",
     kEveryPlatform},
    {"texture_pack_dir", "Texture pack folder", SettingKind::kFolder, nullptr, nullptr, 0, 0, 0, 1,
     "", "",
     "Where the texture pack is. Empty means the \"texture pack\" folder beside the settings file.",
     "mods", kEveryPlatform},
    // AUDIO
    {"master_volume", "Master volume", SettingKind::kRange, nullptr, nullptr, 0, 0, 100, 5, "%",
     "50", "The game's sound, from silent to full.", "", kEveryPlatform},
    // CONTROLS
    {"controller_layout", "Controller layout", SettingKind::kChoice, kControllerLayoutValues,
     kControllerLayoutLabels, Count(kControllerLayoutValues), 0, 0, 1, "", "classic",
     "Modern is an KS6-style twin-stick layout for missions and the arena: left stick moves, right "
     "stick looks, R2 fires, L2 blade. Menus stay normal.",
     "", kEveryPlatform},
    {"invert_look_y", "Invert look Y", SettingKind::kChoice, kOffOnValues, kOffOnLabels,
     Count(kOffOnValues), 0, 0, 1, "", "off",
     "With the Modern controller layout, pushing the right stick up looks down.", "",
     kEveryPlatform},
    {"mouse_look", "Mouse camera", SettingKind::kChoice, kOnOffValues, kOnOffLabels,
     Count(kOnOffValues), 0, 0, 1, "", "on",
     "Native raw mouse camera in missions and the arena: moves KS yaw and pitch directly (not "
     "emulated), LMB fires, RMB blade/event, wheel swaps weapon, MMB centers camera. Releases "
     "cursor in menus and pause.",
     "", kEveryPlatform},
    {"mouse_sensitivity", "Mouse sensitivity", SettingKind::kRange, nullptr, nullptr, 0, 10, 200,
     10, "%", "100", "Native mouse camera speed (10% to 200%).", "", kEveryPlatform},
    {"invert_mouse_y", "Invert mouse Y", SettingKind::kChoice, kOffOnValues, kOffOnLabels,
     Count(kOffOnValues), 0, 0, 1, "", "off",
     "With native mouse camera on, moving the mouse up looks down.", "", kEveryPlatform},
    {"button_prompts", "Button prompts", SettingKind::kChoice, kButtonPromptsValues,
     kButtonPromptsLabels, Count(kButtonPromptsValues), 0, 0, 1, "", "auto",
     "Which button icons appear in menus and Key Assign. Auto switches live between Keyboard "
     "(reflecting your current keybindings), PlayStation, Xbox, and Nintendo Switch as you use "
     "them.",
     "", kEveryPlatform},
    // KEYBOARD
    {"bind.keyboard.play.up", "Move forward", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1,
     "", "W", "Moves your KS forward in missions and the arena.", "", kEveryPlatform},
    {"bind.keyboard.play.down", "Move back", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1,
     "", "S", "Moves your KS backward in missions and the arena.", "", kEveryPlatform},
    {"bind.keyboard.play.left", "Strafe left", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1,
     "", "A", "Strafes left in missions and the arena.", "", kEveryPlatform},
    {"bind.keyboard.play.right", "Strafe right", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0,
     1, "", "D", "Strafes right in missions and the arena.", "", kEveryPlatform},
    {"bind.keyboard.play.cross", "Boost / jump", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0,
     1, "", "SPACE", "Jumps and fires boosters in missions and the arena.", "", kEveryPlatform},
    {"bind.keyboard.play.l3", "Over boost", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1, "",
     "LEFT SHIFT", "Activates Over Boost in missions and the arena.", "", kEveryPlatform},
    {"bind.keyboard.play.square", "Fire weapon (also LMB)", SettingKind::kBinding, nullptr, nullptr,
     0, 0, 0, 1, "", "F",
     "Fires the active weapon. Left mouse button also fires when Mouse camera is on.", "",
     kEveryPlatform},
    {"bind.keyboard.play.circle", "Blade / event (also RMB)", SettingKind::kBinding, nullptr,
     nullptr, 0, 0, 0, 1, "", "E",
     "Swings the laser blade and activates switches/doors. Right mouse button also activates this.",
     "", kEveryPlatform},
    {"bind.keyboard.play.triangle", "Change weapon (also wheel)", SettingKind::kBinding, nullptr,
     nullptr, 0, 0, 0, 1, "", "Q", "Cycles equipped weapons. The mouse wheel also swaps weapons.",
     "", kEveryPlatform},
    {"bind.keyboard.play.l1", "Extension", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1, "",
     "R", "Triggers your KS's equipped Extension part.", "", kEveryPlatform},
    {"bind.keyboard.play.r3", "Center camera (also MMB)", SettingKind::kBinding, nullptr, nullptr,
     0, 0, 0, 1, "", "C",
     "Resets vertical camera pitch to level. Middle mouse button also centers the camera.", "",
     kEveryPlatform},
    {"bind.keyboard.play.select", "Map", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1, "",
     "M", "Opens and closes the mission map overlay.", "", kEveryPlatform},
    {"bind.keyboard.play.start", "Pause (also Esc)", SettingKind::kBinding, nullptr, nullptr, 0, 0,
     0, 1, "", "ENTER",
     "Pauses a mission or skips dialogue cutscenes. Esc also pauses and resumes.", "",
     kEveryPlatform},
    {"bind.keyboard.game.up", "Menu up", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1, "",
     "UP ARROW", "Moves up in menus (W also moves up unless rebound).", "", kEveryPlatform},
    {"bind.keyboard.game.down", "Menu down", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1,
     "", "DOWN ARROW", "Moves down in menus (S also moves down unless rebound).", "",
     kEveryPlatform},
    {"bind.keyboard.game.left", "Menu left", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1,
     "", "LEFT ARROW", "Moves left in menus (A also moves left unless rebound).", "",
     kEveryPlatform},
    {"bind.keyboard.game.right", "Menu right", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1,
     "", "RIGHT ARROW", "Moves right in menus (D also moves right unless rebound).", "",
     kEveryPlatform},
    {"bind.keyboard.game.cross", "Menu confirm (Cross)", SettingKind::kBinding, nullptr, nullptr, 0,
     0, 0, 1, "", "X", "Confirms in menus (Space also confirms unless rebound).", "",
     kEveryPlatform},
    {"bind.keyboard.game.circle", "Menu back (Circle)", SettingKind::kBinding, nullptr, nullptr, 0,
     0, 0, 1, "", "C", "Goes back or cancels in menus (Esc also goes back).", "", kEveryPlatform},
    {"bind.keyboard.game.square", "Menu Square", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0,
     1, "", "Z", "Presses Square in menus.", "", kEveryPlatform},
    {"bind.keyboard.game.triangle", "Menu Triangle", SettingKind::kBinding, nullptr, nullptr, 0, 0,
     0, 1, "", "V", "Presses Triangle in menus.", "", kEveryPlatform},
    {"bind.keyboard.game.l1", "Menu L1", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1, "",
     "Q", "Presses L1 in menus (switches tabs / rotates KS in Garage).", "", kEveryPlatform},
    {"bind.keyboard.game.r1", "Menu R1", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1, "",
     "E", "Presses R1 in menus (switches tabs / rotates KS in Garage).", "", kEveryPlatform},
    {"bind.keyboard.game.l2", "Menu L2", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1, "",
     "1", "Presses L2 in menus.", "", kEveryPlatform},
    {"bind.keyboard.game.r2", "Menu R2", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1, "",
     "3", "Presses R2 in menus.", "", kEveryPlatform},
    {"bind.keyboard.game.l3", "Menu L3", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1, "",
     "NONE", "Presses L3 in menus.", "", kEveryPlatform},
    {"bind.keyboard.game.r3", "Menu R3", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1, "",
     "NONE", "Presses R3 in menus.", "", kEveryPlatform},
    {"bind.keyboard.game.start", "Menu Start", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0, 1,
     "", "ENTER", "Presses Start on the title screen and in menus.", "", kEveryPlatform},
    {"bind.keyboard.game.select", "Menu Select", SettingKind::kBinding, nullptr, nullptr, 0, 0, 0,
     1, "", "BACKSPACE", "Presses Select in menus.", "", kEveryPlatform},
    // SYSTEM
    {"renderer", "Renderer", SettingKind::kChoice, kRendererWithoutD3D11Values,
     kRendererWithoutD3D11Labels, Count(kRendererWithoutD3D11Values), 0, 0, 1, "", "auto",
     "The graphics backend. Automatic tries Vulkan first; Software is slow and only for a GPU that "
     "can't run Vulkan.",
     "", kWithoutD3D11},
    {"renderer", "Renderer", SettingKind::kChoice, kRendererWithD3D11Values,
     kRendererWithD3D11Labels, Count(kRendererWithD3D11Values), 0, 0, 1, "", "auto",
     "The graphics backend. Automatic tries Vulkan, then Direct3D 11; Software is slow and a last "
     "resort.",
     "", kWithD3D11},
    {"fps_counter", "FPS counter", SettingKind::kChoice, kOffOnValues, kOffOnLabels,
     Count(kOffOnValues), 0, 0, 1, "", "off",
     "Shows the pictures a second in a corner. F1 also switches it.", "", kEveryPlatform},
    {"fps_detail", "FPS detail", SettingKind::kChoice, kOffOnValues, kOffOnLabels,
     Count(kOffOnValues), 0, 0, 1, "", "off",
     "With the FPS counter on, also shows how busy the CPU threads and GPU are.", "",
     kEveryPlatform},
    {"fast_loading", "Fast loading", SettingKind::kChoice, kOffOnValues, kOffOnLabels,
     Count(kOffOnValues), 0, 0, 1, "", "off",
     "Reads the disc as fast as the PC can instead of at a PS2 drive's speed. Off is the console's "
     "timing.",
     "", kEveryPlatform},
    {"vu_fast", "VU1 fast mode", SettingKind::kChoice, kOnOffValues, kOnOffLabels,
     Count(kOnOffValues), 0, 0, 1, "", "on",
     "Skips flag work no VU1 program reads. Checked identical across KS2's missions; off is exact "
     "and slower.",
     "", kEveryPlatform},
    {"native_video", "Native MPEG-2 video", SettingKind::kChoice, kOnOffValues, kOnOffLabels,
     Count(kOnOffValues), 0, 0, 1, "", "on",
     "Decodes FMVs natively to a progressive GPU texture instead of emulating the PS2 IPU and "
     "interlaced GS field uploads. Off falls back to software IPU emulation.",
     "", kEveryPlatform},
    {"refresh_lock", "Refresh lock", SettingKind::kChoice, kOnOffValues, kOnOffLabels,
     Count(kOnOffValues), 0, 0, 1, "", "on",
     "Locks the game's frames to the screen's refresh for even motion. Ignored with VRR on.", "",
     kEveryPlatform},
    {"update_check", "Check for updates", SettingKind::kChoice, kOnOffValues, kOnOffLabels,
     Count(kOnOffValues), 0, 0, 1, "", "on",
     "Automatically check GitHub for newer Vesklin releases when the launcher opens. You can still "
     "check manually in UPDATES.",
     "", kEveryPlatform},
};

// Each tab is a slice of kRows, given as its first row and its number of rows. Each start is the
// previous start plus the previous count: 0, 13, 13 + 7 = 20, 20 + 1 = 21, 21 + 6 = 27, 27 + 29 =
// 56. A second AUDIO row would make that count 2 and raise the starts of CONTROLS, KEYBOARD and
// SYSTEM by one. KEYBOARD's 29 are 13 play bindings and 16 menu bindings, and SYSTEM's 9 count
// both renderer rows, though each is meant for a different platform group.
constexpr SettingTab kTabs[kSettingTabCount] = {
    {"display", "DISPLAY", kRows + 0, 13},    {"graphics", "GRAPHICS", kRows + 13, 7},
    {"audio", "AUDIO", kRows + 20, 1},        {"controls", "CONTROLS", kRows + 21, 6},
    {"keyboard", "KEYBOARD", kRows + 27, 29}, {"system", "SYSTEM", kRows + 56, 9},
};
// Compares the end of the last slice, 65, with the length of kRows, so a row added or removed
// without new numbers stops the build. The 56 and 9 are typed again here and must follow the
// SYSTEM entry. The earlier starts and counts are not part of the sum: moving a row from one tab
// to another keeps the total at 65, so those numbers have to be checked by hand.
static_assert(56 + 9 == std::size(kRows), "the tabs cover every row once");

}  // namespace

// The pointer carries no length, so a caller has to stop after kSettingTabCount entries. The tabs
// and the rows they point to are constants with static storage: the pointer stays valid for the
// whole run, and nobody has to free it.
const SettingTab* SettingTabs() { return kTabs; }

}  // namespace ks2::settings
