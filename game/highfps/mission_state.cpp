/*
 * Runs the mission loop's pictures at a rate above the game's own steps. EndMissionFrame asks the
 * engine whether a step is due; if not, it marks a non-step picture and saves two game words,
 * which the next BeginMissionFrame puts back. RenderHighFpsPicture captures the values after a
 * step, blends them for the picture, runs the deferred calls and the render, then takes the blend
 * out of guest memory again. The functions share one MissionState, whose saved flags say what must
 * still be restored, so a new way out of the mission has to go through LeaveHighFpsMission.
 */
#include "game/highfps/mission_state.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "game/highfps/camera_blend.h"
#include "game/override_registration.h"
#include "gs/high_fps.h"
#include "guest/ee_bus.h"
#include "guest/guest_memory.h"
#include "platform/process.h"

namespace ks2 {
namespace {

// Subtracted from gp: a gp of 0x2C0000 puts the hold word at 0x2BB214.
constexpr uint32_t kHoldWordOffset = 0x4DEC;
// A smaller gp is not used to reach the hold word; with gp 0 the subtraction would wrap to
// 0xFFFFB214.
constexpr uint32_t kLowestGp = 0x100000;
constexpr uint32_t kStateWord = 0x2B68FC;
constexpr uint32_t kFadeState = 0x2B68ED;
constexpr uint32_t kHudBlock = 0x3C2AA0;
constexpr uint32_t kHudBlockBytes = 2176;
constexpr uint32_t kHudCounterA = 0x2BB900;
constexpr uint32_t kHudCounterB = 0x2BF1E0;
constexpr uint32_t kDialogueHidden = 0x2B6905;
constexpr uint32_t kDialogueShown = 0x3B8E83;
constexpr uint32_t kDialogueKind = 0x3E8D78;
constexpr uint32_t kDialogueValue = 0x3E8D7C;
constexpr uint32_t kDialogueText = 0x199098;
constexpr uint32_t kDialogueFrame = 0x198D80;

ps2host::EeBus& Bus() { return ps2host::EeBus::Instance(); }
uint32_t Read32(uint32_t address) { return static_cast<uint32_t>(Bus().Read(address, 4)); }
void Write32(uint32_t address, uint32_t value) { Bus().Write(address, value, 4); }

// Keeps the named registers of a context and puts them back when it leaves scope.
class KeptRegisters {
 public:
  // Name at most eight registers, the size of kept_; the longest list here has seven.
  KeptRegisters(lifted::Context& context, std::initializer_list<int> registers)
      : context_(context) {
    for (const int r : registers) {
      kept_[count_++] = {r, context.gprLow[r]};
    }
  }
  // Being a destructor, this also runs when the translated call leaves by an exception.
  ~KeptRegisters() {
    for (int i = 0; i < count_; ++i) context_.gprLow[kept_[i].first] = kept_[i].second;
  }
  KeptRegisters(const KeptRegisters&) = delete;
  KeptRegisters& operator=(const KeptRegisters&) = delete;

 private:
  lifted::Context& context_;
  std::array<std::pair<int, uint64_t>, 8> kept_{};
  int count_ = 0;
};

// The words held over a pass without a game step go back; the hold word only where gp can hold
// it (a low gp never had it saved or written).
void PutBackHeldWords(MissionState& m) {
  // The address is rebuilt from missionGp while EndMissionFrame used the context's gp, so the two
  // must agree for the word to go back where it came from.
  if (m.holdWordSaved && m.missionGp >= kLowestGp) {
    Write32(m.missionGp - kHoldWordOffset, m.savedHoldWord);
  }
  m.holdWordSaved = false;
  if (m.stateWordSaved) Write32(kStateWord, m.savedStateWord);
  m.stateWordSaved = false;
}

void ClearDeferred(MissionState& m) {
  m.deferredTerrainKick = false;
  m.deferredKickA0 = 0;
  m.deferredObjectList = false;
}

// On a step picture the render runs as it is. On a non-step picture the four fade bytes are put
// back afterwards, so that drawing an extra picture does not advance them.
void RunGameRender(lifted::Context& context, MissionState& m) {
  if (!m.nonStepPicture) {
    RunTranslated(context, kRenderFunction);
    return;
  }
  uint8_t fade[4];
  for (uint32_t i = 0; i < 4; ++i) fade[i] = static_cast<uint8_t>(Bus().Read(kFadeState + i, 1));
  const uint64_t a0 = context.gprLow[lifted::kA0];
  // savedHoldWord is the value from before EndMissionFrame wrote 1 over it. If it was 0 the render
  // gets 1 in a0, otherwise the caller's a0 stands.
  if (m.savedHoldWord == 0) lifted::SetWord(context, lifted::kA0, 1);
  RunTranslated(context, kRenderFunction);
  context.gprLow[lifted::kA0] = a0;
  Bus().WriteBlock(kFadeState, fade, sizeof fade);
}

}  // namespace

MissionState& TheMissionState() {
  static MissionState state;
  return state;
}

bool HighFpsPacingInForce() { return TheMissionState().missionOn || ps2host::HighFpsActive(); }

void BeginMissionFrame(lifted::Context& context, bool inMissionLoop) {
  MissionState& m = TheMissionState();
  RestoreBlendedMemory();
  // Set before either exit and before the put-back, because PutBackHeldWords finds the hold word
  // through it.
  m.missionGp = lifted::Word(context, lifted::kGp);
  if (!inMissionLoop) {
    // Once the mission state is off and the engine is no longer raised, later passes outside the
    // loop skip this call.
    if (HighFpsPacingInForce()) LeaveHighFpsMission("left mission loop");
    return;
  }
  if (Bus().Read(kLinkModeByte, 1) == 1) {
    if (HighFpsPacingInForce()) LeaveHighFpsMission("iLink mode");
    return;
  }
  PutBackHeldWords(m);
  // A call deferred in the last pass that no render picked up is dropped, not carried into this
  // pass.
  ClearDeferred(m);
  m.missionOn = true;
}

void EndMissionFrame(lifted::Context& context, bool inMissionLoop) {
  MissionState& m = TheMissionState();
  // The engine is asked last, so a pass outside the mission never reaches the question.
  if (!inMissionLoop || !m.missionOn || ps2host::HighFpsStepsDue(1, 1) != 0) {
    m.nonStepPicture = false;
    return;
  }
  m.nonStepPicture = true;
  const uint32_t gp = lifted::Word(context, lifted::kGp);
  if (gp >= kLowestGp) {
    m.savedHoldWord = Read32(gp - kHoldWordOffset);
    m.holdWordSaved = true;
    Write32(gp - kHoldWordOffset, 1);
  }
  // This word is saved but not changed here; putting it back undoes whatever is written to it in
  // between.
  m.savedStateWord = Read32(kStateWord);
  m.stateWordSaved = true;
}

// Works with nothing held, since the saved flags decide what is written back. The step counter is
// not reset and runs on into the next mission.
void LeaveHighFpsMission(const char* reason) {
  MissionState& m = TheMissionState();
  RestoreBlendedMemory();
  PutBackHeldWords(m);
  m.missionOn = false;
  m.nonStepPicture = false;
  ClearDeferred(m);
  ForgetCaptures();
  ps2host::HighFpsSetRate(reason);
}

bool RenderHighFpsPicture(lifted::Context& context) {
  MissionState& m = TheMissionState();
  if (!m.missionOn) return false;
  if (m.nonStepPicture) {
    ps2host::HighFpsLateReport(static_cast<uint32_t>(m.stepCounter), 1);
  } else {
    // Counts step pictures only: with two pictures to a step the reports run 5, 5, 6, 6.
    ++m.stepCounter;
    ps2host::HighFpsLateReport(static_cast<uint32_t>(m.stepCounter), 1);
    // The capture must come before BlendPicture, or it would take blended values for the step's
    // own.
    CaptureGameStep(lifted::Word(context, lifted::kGp));
    ps2host::HighFpsCapture();
  }
  ps2host::HighFpsPicture();
  if (ps2host::HighFpsActive()) {
    // The environment is read once, at the first picture with the engine active. Only the
    // variable's presence counts; its text is ignored.
    if (!m.blendEnabledRead) {
      std::string unused;
      m.blendEnabled = !ps2host::platform::GetEnvironment("PS2HOST_HIGH_FPS_NO_BLEND", &unused);
      m.blendEnabledRead = true;
    }
    if (m.blendEnabled) BlendPicture(ps2host::TheHighFps().t);
  }
  if (m.deferredTerrainKick) {
    m.deferredTerrainKick = false;
    // A deferred a0 of 0 drops the kick without a call.
    if (m.deferredKickA0 != 0) {
      KeptRegisters kept(context, {lifted::kV0, lifted::kV1, lifted::kA0, lifted::kRa});
      lifted::SetWord(context, lifted::kA0, m.deferredKickA0);
      RunTranslated(context, kTerrainKickFunction);
    }
    m.deferredKickA0 = 0;
  }
  if (m.deferredObjectList) {
    m.deferredObjectList = false;
    KeptRegisters kept(context, {lifted::kV0, lifted::kV1, lifted::kA0, lifted::kA1, lifted::kRa});
    RunTranslated(context, kObjectListFunction);
  }
  RunGameRender(context, m);
  // Must follow the render at once, so that the next game step works from its own values and not
  // the blended ones.
  RestoreBlendedMemory();
  return true;
}

bool DrawHudKeepingState(lifted::Context& context) {
  if (!TheMissionState().nonStepPicture) return false;
  std::array<uint8_t, kHudBlockBytes> block;
  // If the block cannot be reached the HUD is still drawn, only without its state being kept.
  const uint8_t* hud = ps2host::GuestPointer(kHudBlock, kHudBlockBytes);
  const bool copied = hud != nullptr;
  if (copied) std::memcpy(block.data(), hud, kHudBlockBytes);
  const uint32_t gp = lifted::Word(context, lifted::kGp);
  // The choice is made before the draw, so the same counter is written back even if the draw
  // changes the word that selects it.
  const uint32_t counter = Read32(gp - 0x4D48) == 0 ? kHudCounterA : kHudCounterB;
  const uint64_t count = Bus().Read(counter, 2);
  RunTranslated(context, kHudFunction);
  if (copied) {
    if (uint8_t* back = ps2host::GuestPointer(kHudBlock, kHudBlockBytes)) {
      std::memcpy(back, block.data(), kHudBlockBytes);
    }
  }
  Bus().Write(counter, count, 2);
  return true;
}

bool RedrawDialogueBox(lifted::Context& context) {
  if (!TheMissionState().nonStepPicture) return false;
  // Nothing to draw still counts as handled: true keeps the caller from running the game's own
  // function.
  if (Bus().Read(kDialogueHidden, 1) != 0 || Bus().Read(kDialogueShown, 1) == 0) return true;
  const auto kind = static_cast<uint16_t>(Bus().Read(kDialogueKind, 2));
  const uint32_t value = Read32(kDialogueValue);
  KeptRegisters kept(context, {lifted::kV0, lifted::kV1, lifted::kA0, lifted::kA1, lifted::kA2,
                               lifted::kA3, lifted::kRa});
  // Kinds 1 and 3 draw the text alone from the value; kind 2 draws text and then the frame, which
  // takes the value in a3. Other kinds draw nothing.
  if (kind == 1 || kind == 3) {
    lifted::SetWord(context, lifted::kA0, value);
    RunTranslated(context, kDialogueText);
  } else if (kind == 2) {
    lifted::SetWord(context, lifted::kA0, 999);
    RunTranslated(context, kDialogueText);
    // Loaded after the text call, which may have changed the argument registers.
    lifted::SetWord(context, lifted::kA0, 170);
    lifted::SetWord(context, lifted::kA1, 167);
    lifted::SetWord(context, lifted::kA2, 0x3E8C80);
    lifted::SetWord(context, lifted::kA3, value);
    RunTranslated(context, kDialogueFrame);
  }
  return true;
}

}  // namespace ks2
