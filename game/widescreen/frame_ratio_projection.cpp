/*
 * Narrows the game's 3D projections by scaling the float argument registers before the translated
 * setup routine runs. The setups also keep the unscaled factors of the main and menu records, so
 * ApplyProjectionScale can later write a new scale straight into those records without another
 * setup. Submenu routines raise a depth counter while they run, and the projection setup picks its
 * pivot by that counter. Captures and depth share one unlocked state, so the handlers must stay on
 * one thread.
 */
#include "game/widescreen/frame_ratio_projection.h"

#include <bit>
#include <cmath>

#include "game/override_registration.h"
#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/hud_placement.h"
#include "guest/ee_bus.h"

namespace ks2 {
namespace {

constexpr int kF12 = 12, kF13 = 13, kF14 = 14, kF15 = 15, kF16 = 16;
constexpr float kFieldCentre = 2048.0f;
constexpr float kSubmenuCentreX = 1856.0f;
constexpr float kSubmenuCentreY = 2096.0f;
// The field is 640 pixels wide around 2048: 2048 - 320 = 1728 and 2048 + 320 = 2368.
constexpr float kMenuLeftEdge = 1728.0f;
constexpr float kMenuRightEdge = 2368.0f;
constexpr float kOffCentre = 0.5f;

// The base values are the factors before scaling. The last values are the scale the record was
// last written with, which tells ApplyProjectionScale whether it has anything to do.
struct MainCapture {
  uint8_t captured = 0;
  float baseX = 0, baseY = 0;
  float lastX = 0, lastY = 0;
};

// Unlike the main capture this one keeps the centre and the layout flag, because a change of
// layout moves the centre even at an unchanged scale.
struct MenuCapture {
  uint8_t captured = 0;
  float baseX = 0, baseY = 0;
  float centreX = 0, centreY = 0;
  float lastX = 0, lastY = 0;
  uint8_t lastExtended = 0;
};

struct ProjectionState {
  MainCapture main;
  MenuCapture menu;
  int32_t submenuDepth = 0;
};

ProjectionState& State() {
  static ProjectionState state;
  return state;
}

float Fpr(const lifted::Context& context, int reg) {
  return std::bit_cast<float>(context.fpr[reg]);
}
void SetFpr(lifted::Context& context, int reg, float value) {
  context.fpr[reg] = std::bit_cast<uint32_t>(value);
}

void WriteFloat(uint32_t address, float value) {
  ps2host::EeBus::Instance().Write(address, std::bit_cast<uint32_t>(value), 4);
}
float ReadFloat(uint32_t address) {
  return std::bit_cast<float>(static_cast<uint32_t>(ps2host::EeBus::Instance().Read(address, 4)));
}

// With value 1856, scale 0.75 and centre 2048 the result is -192 * 0.75 + 2048 = 1904.
float Pivot(float value, float scale, float centre) { return (value - centre) * scale + centre; }

bool OffCentre(float value) { return std::fabs(value - kFieldCentre) > kOffCentre; }

// Keeps the submenu depth raised for the lifetime of the guard, exceptions included.
class SubmenuDepthGuard final {
 public:
  SubmenuDepthGuard() { ++State().submenuDepth; }
  ~SubmenuDepthGuard() { --State().submenuDepth; }
  SubmenuDepthGuard(const SubmenuDepthGuard&) = delete;
  SubmenuDepthGuard& operator=(const SubmenuDepthGuard&) = delete;
};

bool GarageCaller(uint32_t ra) {
  // The subtractions are unsigned, so an address below a range wraps to a huge number and fails
  // the same single comparison. The first range is 0x216948 up to, but not including, 0x216C60.
  return ra - 0x216948u < 792u || ra - 0x1C53B0u < 848u || ra - 0x1D9DA0u <= 2399u;
}

}  // namespace

// In the extended layout a model keeps its scaled distance to the nearer edge: at 0.75, a centre
// of 1888 goes to 1728 + 160 * 0.75 = 1848, and 2208 goes to 2368 - 160 * 0.75 = 2248. Centres
// from 2040 to 2056 count as the middle and pivot on 2048.
float MenuCentreX(float c, float sx, bool extended) {
  if (sx < 1.0f && extended) {
    if (c < 2040.0f) return Pivot(c, sx, kMenuLeftEdge);
    if (c > 2056.0f) return kMenuRightEdge - (kMenuRightEdge - c) * sx;
  }
  return Pivot(c, sx, kFieldCentre);
}

void ProjectionSetupOverride(lifted::Context& context) {
  const uint32_t record = lifted::Word(context, lifted::kA0);
  if (record == kOtherProjection) {
    RunTranslated(context, kProjectionSetup);
    return;
  }
  const AspectScale scale = AspectScaleNow();
  if (record == kMainProjection) {
    MainCapture& main = State().main;
    // Captured before F13 and F14 are scaled below. Taken afterwards, the base would already hold
    // the scale and ApplyProjectionScale would apply it twice.
    main.baseX = Fpr(context, kF12) * Fpr(context, kF13);
    main.baseY = Fpr(context, kF12) * Fpr(context, kF14);
    main.captured = 1;
    main.lastX = scale.x;
    main.lastY = scale.y;
  }
  if (!scale.active) {
    RunTranslated(context, kProjectionSetup);
    return;
  }
  SetFpr(context, kF13, Fpr(context, kF13) * scale.x);
  SetFpr(context, kF14, Fpr(context, kF14) * scale.y);
  // Inside a submenu the centre pivots on the submenu's own point, whichever record is set up.
  // Outside it the main record keeps its centre, and other records move theirs only when it lies
  // more than half a pixel from 2048.
  if (State().submenuDepth > 0) {
    SetFpr(context, kF15, Pivot(Fpr(context, kF15), scale.x, kSubmenuCentreX));
    SetFpr(context, kF16, Pivot(Fpr(context, kF16), scale.y, kSubmenuCentreY));
  } else if (record != kMainProjection) {
    if (OffCentre(Fpr(context, kF15))) {
      SetFpr(context, kF15, Pivot(Fpr(context, kF15), scale.x, kFieldCentre));
    }
    if (OffCentre(Fpr(context, kF16))) {
      SetFpr(context, kF16, Pivot(Fpr(context, kF16), scale.y, kFieldCentre));
    }
  }
  RunTranslated(context, kProjectionSetup);
}

void MenuProjectionSetupOverride(lifted::Context& context) {
  if (GarageCaller(lifted::Word(context, lifted::kRa))) TheMenuFrame().garageModel = 1;
  const AspectScale scale = AspectScaleNow();
  const bool extended = MenuLayoutExtended();
  if (lifted::Word(context, lifted::kA0) == kMenuProjection) {
    MenuCapture& menu = State().menu;
    menu.baseX = Fpr(context, kF12) * Fpr(context, kF13);
    menu.baseY = Fpr(context, kF12) * Fpr(context, kF14);
    menu.centreX = Fpr(context, kF15);
    menu.centreY = Fpr(context, kF16);
    menu.captured = 1;
    menu.lastX = scale.x;
    menu.lastY = scale.y;
    menu.lastExtended = extended ? 1 : 0;
  }
  if (!scale.active) {
    RunTranslated(context, kMenuProjectionSetup);
    return;
  }
  SetFpr(context, kF13, Fpr(context, kF13) * scale.x);
  SetFpr(context, kF14, Fpr(context, kF14) * scale.y);
  if (OffCentre(Fpr(context, kF15))) {
    SetFpr(context, kF15, MenuCentreX(Fpr(context, kF15), scale.x, extended));
  }
  if (OffCentre(Fpr(context, kF16))) {
    SetFpr(context, kF16, Pivot(Fpr(context, kF16), scale.y, kFieldCentre));
  }
  RunTranslated(context, kMenuProjectionSetup);
}

void CutsceneFovOverride(lifted::Context& context) {
  // Read before the translated routine runs, since that run may change the register or the memory
  // behind it.
  const float fov = ReadFloat(lifted::Word(context, lifted::kA0) + 8);
  RunTranslated(context, kCutsceneFov);
  MainCapture& main = State().main;
  main.baseX = fov;
  main.baseY = fov / 2.0f;
  main.captured = 1;
  // The routine has just written unscaled values, so the last scale is recorded as 1. The call
  // below then rewrites the record whenever the current scale differs from 1, and leaves it alone
  // at 4:3.
  main.lastX = 1.0f;
  main.lastY = 1.0f;
  const AspectScale scale = AspectScaleNow();
  ApplyProjectionScale(scale.x, scale.y);
}

void ApplyProjectionScale(float x, float y) {
  MainCapture& main = State().main;
  if (main.captured && (x != main.lastX || y != main.lastY)) {
    WriteFloat(kMainProjection, x * main.baseX);
    WriteFloat(kMainProjection + 0x14, main.baseY * y);
    main.lastX = x;
    main.lastY = y;
  }
  MenuCapture& menu = State().menu;
  const uint8_t extended = MenuLayoutExtended() ? 1 : 0;
  // The layout flag takes part in the test, so switching between centered and extended rewrites
  // the record even when x and y are the same.
  if (menu.captured && !(x == menu.lastX && y == menu.lastY && extended == menu.lastExtended)) {
    WriteFloat(kMenuProjection, x * menu.baseX);
    WriteFloat(kMenuProjection + 0x14, menu.baseY * y);
    const float centreX =
        OffCentre(menu.centreX) ? MenuCentreX(menu.centreX, x, extended != 0) : menu.centreX;
    WriteFloat(kMenuProjection + 0x20, centreX);
    WriteFloat(kMenuProjection + 0x24, Pivot(menu.centreY, y, kFieldCentre));
    menu.lastX = x;
    menu.lastY = y;
    menu.lastExtended = extended;
  }
}

void SubmenuProjectionOverride(lifted::Context& context) {
  SubmenuDepthGuard depth;
  RunTranslated(context, kSubmenuProjection);
}

// The raised depth makes SubmenuKickOverride pass its kicks straight through instead of installing
// a menu placement over the one set here.
void SubmenuSubmitOverride(lifted::Context& context) {
  HudPlacement none;
  none.halfWidth = 5120;
  const ScopedPlacement placement(none);
  SubmenuDepthGuard depth;
  RunTranslated(context, kSubmenuSubmit);
}

void GarageDetectionOverride(lifted::Context& context) {
  // Set before the run, so that packets sent during it are already anchored by the garage rules.
  TheMenuFrame().garageModel = 1;
  RunTranslated(context, kGarageDetection);
}

int32_t SubmenuDepth() { return State().submenuDepth; }

// Must not be called while a SubmenuDepthGuard is alive: its destructor would take the fresh depth
// to -1.
void ResetProjectionCapturesForTests() { State() = ProjectionState{}; }

}  // namespace ks2
