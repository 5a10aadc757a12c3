/*
 * Runs guest drawing routines under host state that lasts just as long as the routine. A screen
 * handler finds its table row from the address at compile time, asks the HUD editor whether the
 * element is hidden, and otherwise keeps a placement current while the translated code draws. The
 * handlers meet through shared state: the split-screen handler raises a nesting depth that changes
 * the radar row's placement, and the pivot handler writes into the placement a reticle row has
 * set. The movie handler forces the aspect in the same scoped way.
 */
#include "game/widescreen/screen_overrides.h"

#include <cstring>
#include <string>

#include "display/window_settings.h"
#include "game/override_registration.h"
#include "game/widescreen/hud_editor.h"
#include "game/widescreen/hud_placement.h"
#include "guest/guest_memory.h"
#include "settings/settings.h"
#include "video/native_mpeg.h"
#include "video/native_video_picture.h"

namespace ks2 {
namespace {

constexpr int32_t kFieldHalfWidth = 5120;
constexpr int32_t kSplitHalfWidth = 2560;
constexpr uint32_t kRadarSlot = 0x115CA8;
constexpr uint32_t kVsRadarSlot = 0x11F8E8;

// How a row meets the HUD layout editor.
enum class EditorUse : uint8_t {
  kNone,
  kMarkAndBlink,  // listed in the editor, hidden in odd periods while selected
  kBlinkOnly,     // follows another element's key: blinks with it, never listed by itself
};

enum class RowRule : uint8_t {
  kPlain,
  kRadarBlips,        // the radar's key and width, in or out of the VS split screen
  kInsideProjection,  // already drawing projected sprites: the current placement stays
};

// The row's own address says which routine runs, while owner, slot and tag form the key the editor
// knows it by. The message text and frame rows both carry slot kMessageFrame, so the two routines
// count as one element.
struct ScreenRow {
  uint32_t address;
  uint32_t mode;
  uint32_t owner;
  uint32_t slot;
  char tag[3];
  EditorUse editor;
  RowRule rule;
};

constexpr ScreenRow kScreenRows[] = {
    {kRadarBlips, 1, kOwnerMainHud, kRadarSlot, "TR", EditorUse::kBlinkOnly, RowRule::kRadarBlips},
    {kTargetReticles, 2, 0, 0, "??", EditorUse::kNone, RowRule::kPlain},
    {kSecondaryReticles, 2, 0, 0, "??", EditorUse::kNone, RowRule::kPlain},
    {kReticleSprites, 2, 0, 0, "??", EditorUse::kNone, RowRule::kInsideProjection},
    {kMessageText, 1, kOwnerMessage, kMessageFrame, "BC", EditorUse::kMarkAndBlink,
     RowRule::kPlain},
    {kMessageFrame, 1, kOwnerMessage, kMessageFrame, "BC", EditorUse::kMarkAndBlink,
     RowRule::kPlain},
    {kPauseDraw, 1, kOwnerPause, kPauseDraw, "MC", EditorUse::kMarkAndBlink, RowRule::kPlain},
    {kTitleScreen, 1, kOwnerTitle, kTitleScreen, "MC", EditorUse::kNone, RowRule::kPlain},
    {kTitleMenu, 1, kOwnerTitle, kTitleMenu, "BC", EditorUse::kNone, RowRule::kPlain},
    {kSplashScreen, 1, kOwnerSplash, kSplashScreen, "MC", EditorUse::kNone, RowRule::kPlain},
};

// Evaluated for a constexpr reference in ScreenPlacementOverride, so an address without a row
// reaches the throw during constant evaluation and the build fails instead of the game.
constexpr const ScreenRow& RowOf(uint32_t address) {
  for (const ScreenRow& row : kScreenRows) {
    if (row.address == address) return row;
  }
  throw "no screen row at this address";  // only reached at compile time
}

HudPlacement PlacementOf(const ScreenRow& row) {
  HudPlacement placement;
  placement.mode = row.mode;
  placement.key.owner = row.owner;
  placement.key.slot = row.slot;
  placement.key.tag[0] = row.tag[0];
  placement.key.tag[1] = row.tag[1];
  placement.halfWidth = kFieldHalfWidth;
  // Within VsSplitHudOverride the depth is above 0, so the radar blips take the VS radar's key and
  // a half width of 2560 instead of 5120. Mode and tag stay those of the row.
  if (row.rule == RowRule::kRadarBlips && VsNestingDepth() > 0) {
    placement.key.owner = kOwnerVsHud;
    placement.key.slot = kVsRadarSlot;
    placement.halfWidth = kSplitHalfWidth;
  }
  return placement;
}

void RunPlaced(const ScreenRow& row, lifted::Context& context) {
  // Sprites drawn inside a mode 2 placement keep it, because a fresh placement would lose the
  // pivot ReticlePivotOverride stored there. Called from elsewhere, the row gets its own mode 2
  // placement below.
  if (row.rule == RowRule::kInsideProjection && CurrentPlacement().mode == 2) {
    RunTranslated(context, row.address);
    return;
  }
  const HudPlacement placement = PlacementOf(row);
  // A hidden element's routine does not run at all. The second argument is true just for
  // kMarkAndBlink rows, the ones the editor lists.
  if (row.editor != EditorUse::kNone &&
      HudEditorHidesElement(placement.key, row.editor == EditorUse::kMarkAndBlink)) {
    return;
  }
  const ScopedPlacement scoped(placement);
  RunTranslated(context, row.address);
}

// Keeps the VS nesting depth raised for its lifetime, exceptions from the guest run included.
class VsDepthGuard final {
 public:
  VsDepthGuard() { ++VsNestingDepth(); }
  ~VsDepthGuard() { --VsNestingDepth(); }
  VsDepthGuard(const VsDepthGuard&) = delete;
  VsDepthGuard& operator=(const VsDepthGuard&) = delete;
};

// After the movie routine, however it ends: the movie's picture goes, and a 4:3 forced for the
// movie gives way to the aspect chosen before it (a choice made during the movie stays).
class MovieAspectGuard final {
 public:
  // The chosen aspect must be read before the override is set, since the destructor expects Get to
  // answer with the override afterwards.
  MovieAspectGuard() : chosen_(ps2host::Settings::Get("aspect", "4:3")) {
    forced_ = chosen_ != "4:3";
    if (forced_) ps2host::SetAspectOverride("4:3");
  }
  ~MovieAspectGuard() {
    ps2host::NativeMpegOpen = false;
    ps2host::ClearNativeVideoPicture();
    // With 16:9 chosen, the movie runs at 4:3 and 16:9 returns here. If the user picked 21:9
    // meanwhile, Get no longer answers 4:3 and the pick stands.
    if (forced_ && ps2host::Settings::Get("aspect", "4:3") == "4:3") {
      ps2host::SetAspectOverride(chosen_);
    }
  }
  MovieAspectGuard(const MovieAspectGuard&) = delete;
  MovieAspectGuard& operator=(const MovieAspectGuard&) = delete;

 private:
  std::string chosen_;
  bool forced_ = false;
};

}  // namespace

template <uint32_t Address>
void ScreenPlacementOverride(lifted::Context& context) {
  static constexpr const ScreenRow& kRow = RowOf(Address);
  RunPlaced(kRow, context);
}

// The template's body is in this source file, so other files can link only to the addresses
// instantiated here. A new table row needs its line as well.
template void ScreenPlacementOverride<kRadarBlips>(lifted::Context&);
template void ScreenPlacementOverride<kTargetReticles>(lifted::Context&);
template void ScreenPlacementOverride<kSecondaryReticles>(lifted::Context&);
template void ScreenPlacementOverride<kReticleSprites>(lifted::Context&);
template void ScreenPlacementOverride<kMessageText>(lifted::Context&);
template void ScreenPlacementOverride<kMessageFrame>(lifted::Context&);
template void ScreenPlacementOverride<kPauseDraw>(lifted::Context&);
template void ScreenPlacementOverride<kTitleScreen>(lifted::Context&);
template void ScreenPlacementOverride<kTitleMenu>(lifted::Context&);
template void ScreenPlacementOverride<kSplashScreen>(lifted::Context&);

void VsSplitHudOverride(lifted::Context& context) {
  const VsDepthGuard guard;
  RunTranslated(context, kVsSplitHud);
}

void VsSharedHudOverride(lifted::Context& context) { RunTranslated(context, kVsSharedHud); }

void ReplayHudOverride(lifted::Context& context) { RunTranslated(context, kReplayHud); }

void ReticlePivotOverride(lifted::Context& context) {
  // The output address is taken before the run, because the routine is free to overwrite a1.
  const uint32_t out = lifted::Word(context, lifted::kA1);
  RunTranslated(context, kReticlePivot);
  HudPlacement& placement = CurrentPlacement();
  if (placement.mode != 2 || out == 0) return;
  const uint8_t* bytes = ps2host::GuestPointer(out, 8);
  if (bytes == nullptr) return;
  uint32_t xy[2];
  std::memcpy(xy, bytes, sizeof(xy));
  constexpr uint32_t kSign = 0x80000000u;
  // The low four bits are cleared, so 0x80F7 becomes 0x80F0. A coordinate that is negative or
  // above 0xFFFF leaves the placement's earlier pivot as it was.
  const uint32_t x = xy[0] & ~0xFu;
  const uint32_t y = xy[1] & ~0xFu;
  if ((xy[0] & kSign) != 0 || (xy[1] & kSign) != 0 || x > 0xFFFF || y > 0xFFFF) return;
  placement.pivotValid = 1;
  placement.pivotX = static_cast<int32_t>(x);
  placement.pivotY = static_cast<int32_t>(y);
}

void MoviePillarboxOverride(lifted::Context& context) {
  const MovieAspectGuard guard;
  RunTranslated(context, kMovieRoutine);
}

}  // namespace ks2
