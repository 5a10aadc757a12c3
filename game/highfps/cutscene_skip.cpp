/*
 * Fast-forwards cutscenes by standing in for functions the mission loop calls. StartCheck sees the
 * Start press, runs the game's own skip calls and sets a request; the next FrameBoundary turns it
 * into skipping, and from then on the handlers leave out picture, pad and sound work while the
 * game's steps run on. FrameBoundary also ends the skip. Most handlers compare the return address,
 * so calls from elsewhere still reach the translated function, and several also serve high frame
 * rate pictures drawn without a game step.
 */
#include "game/highfps/cutscene_skip.h"

#include "display/host_window.h"
#include "game/highfps/mission_state.h"
#include "game/menu_hold.h"
#include "game/override_registration.h"
#include "game/widescreen/widescreen_overrides.h"
#include "gs/high_fps.h"
#include "guest/ee_bus.h"
#include "guest/scheduler.h"

namespace ks2 {
namespace {

// The constants ending in Call that CalledFrom compares hold the address the call returns to, as
// found in ra, not the address of the jump.
constexpr uint32_t kFrameBoundary = 0x10A8B8;
constexpr uint32_t kFrameBoundaryCall = 0x108458;
constexpr uint32_t kGsSetup = 0x1102F8;
constexpr uint32_t kGsSetupCall = 0x108480;
constexpr uint32_t kTerrainBuild = 0x12CA78;
constexpr uint32_t kTerrainBuildCall = 0x108494;
constexpr uint32_t kPadPoll = 0x277438;
constexpr uint32_t kPadPollCall = 0x1084DC;
constexpr uint32_t kStartCheck = 0x108C88;
constexpr uint32_t kStartCheckCall = 0x10883C;
constexpr uint32_t kSoundTick = 0x196F38;
constexpr uint32_t kSoundTickCall = 0x108ACC;
constexpr uint32_t kBgmPoll = 0x197748;
constexpr uint32_t kBgmPollCall = 0x108AD4;
constexpr uint32_t kRenderCall = 0x108B04;
constexpr uint32_t kHudCall = 0x108B6C;
constexpr uint32_t kDialogueBox = 0x199AF8;
constexpr uint32_t kDialogueBoxCall = 0x108BA8;
constexpr uint32_t kMessages = 0x199780;
constexpr uint32_t kCutsceneSfx = 0x197EF8;
constexpr uint32_t kMusicFade = 0x1AB248;
constexpr uint32_t kMusicStop = 0x1978D0;
constexpr uint32_t kSkipCount = 0x3E8D8C;
// Unlike the call sites above, these two are run directly by BeginCutsceneSkip.
constexpr uint32_t kSkipSceneCall = 0x198708;
constexpr uint32_t kSkipDialogueCall = 0x199AA8;

constexpr uint32_t kFadeMode = 0x2B68ED;
constexpr uint32_t kFadeLevel = 0x2B68EE;
constexpr uint32_t kFadeStep = 0x2B68F0;
constexpr uint32_t kStartBit = 0x8;
// Upper limit for one skip, so a cutscene that does not end by itself cannot hold the loop in
// fast-forward for good.
constexpr uint32_t kMostSkippedFrames = 12000;
constexpr uint32_t kKeepAliveEvery = 256;
constexpr uint32_t kSkippedSfxAnswer = 82;
constexpr int32_t kMusicCallsBeforeStop = 59;

ps2host::EeBus& Bus() { return ps2host::EeBus::Instance(); }
uint32_t Read32(uint32_t address) { return static_cast<uint32_t>(Bus().Read(address, 4)); }
void Write32(uint32_t address, uint32_t value) { Bus().Write(address, value, 4); }

bool CalledFrom(const lifted::Context& context, uint32_t site) {
  return lifted::Word(context, lifted::kRa) == site;
}

bool Skipping() { return TheCutsceneSkip().skipping; }
bool NonStepPicture() { return TheMissionState().nonStepPicture; }

void FrameBoundary(lifted::Context& context) {
  CutsceneSkipState& s = TheCutsceneSkip();
  // A call from outside the mission loop drops any request, skip or latch, so none is carried into
  // the next mission.
  if (!CalledFrom(context, kFrameBoundaryCall)) {
    BeginMissionFrame(context, false);
    s.skipRequested = false;
    s.skipping = false;
    s.skippedFrames = 0;
    s.startLatched = false;
    UpdateWidescreenFrame();
    RunTranslated(context, kFrameBoundary);
    return;
  }
  // The request is used up even if the cutscene can no longer be skipped by now; it does not wait
  // for a later one.
  if (s.skipRequested) {
    s.skipRequested = false;
    if (CutsceneSkippable()) {
      if (HighFpsPacingInForce()) LeaveHighFpsMission("cutscene skip");
      s.skipping = true;
      s.skippedFrames = 0;
    }
  }
  if (s.skipping) {
    // Tested again on each skipped frame, so the skip stops as soon as the cutscene does, or when
    // the host wants to quit. The code then falls through to a normal frame boundary in this same
    // call.
    if (!CutsceneSkippable() || s.skippedFrames >= kMostSkippedFrames ||
        ps2host::AbortFlag().load() || ps2host::WindowClosed.load()) {
      s.skipping = false;
      s.skippedFrames = 0;
    } else {
      // The boundary itself is left out while skipping, so the window is served here instead, on
      // skipped frames 256, 512 and so on.
      if (++s.skippedFrames % kKeepAliveEvery == 0) {
        ++s.windowKeptAlive;
        ps2host::KeepWindowAlive();
      }
      return;
    }
  }
  // Begin and end enclose the boundary, and the flag true marks the loop's own call; the branch
  // for other callers passes false and has no matching end.
  BeginMissionFrame(context, true);
  UpdateWidescreenFrame();
  RunTranslated(context, kFrameBoundary);
  EndMissionFrame(context, true);
}

void GsSetup(lifted::Context& context) {
  if (CalledFrom(context, kGsSetupCall) && Skipping()) return;
  RunTranslated(context, kGsSetup);
}

void TerrainBuild(lifted::Context& context) {
  if (CalledFrom(context, kTerrainBuildCall) && Skipping()) {
    // The word is cleared in place of the build, so a later reader finds zero and not a value left
    // from an earlier frame.
    Write32(lifted::Word(context, lifted::kGp) - 0x4D84, 0);
    return;
  }
  RunTranslated(context, kTerrainBuild);
}

// Left out while skipping and on a picture without a game step.
template <uint32_t kFunction, uint32_t kSite>
void OmittedOffStep(lifted::Context& context) {
  // Function and call site are template arguments because a handler receives nothing but the
  // context.
  if (CalledFrom(context, kSite) && (Skipping() || NonStepPicture())) return;
  RunTranslated(context, kFunction);
}

// Runs the Start check with Start hidden in the first pad word, which is then put back.
void MaskedStartCheck(lifted::Context& context, uint32_t padAddress, uint32_t pad) {
  // With a pad word of 0x18 the check sees 0x10. The full word goes back afterwards, so later
  // readers still see Start held.
  Write32(padAddress, pad & ~kStartBit);
  RunTranslated(context, kStartCheck);
  Write32(padAddress, pad);
}

void StartCheck(lifted::Context& context) {
  if (!CalledFrom(context, kStartCheckCall)) {
    RunTranslated(context, kStartCheck);
    return;
  }
  if (Skipping() || NonStepPicture()) {
    // The caller reads its answer from v0, so a check that is not run must still answer 0.
    lifted::SetWord(context, lifted::kV0, 0);
    return;
  }
  CutsceneSkipState& s = TheCutsceneSkip();
  const uint32_t padAddress = lifted::Word(context, lifted::kA0);
  const uint32_t pad = Read32(padAddress);
  const uint32_t other = Read32(lifted::Word(context, lifted::kA1));
  // Start has to be set in both words, at a0 and at a1. A request already waiting blocks a second
  // one, so the game's skip calls run once per request.
  if (!s.skipRequested && !MenuHoldsInput() && CutsceneSkippable() && (pad & kStartBit) != 0 &&
      (other & kStartBit) != 0) {
    BeginCutsceneSkip(context);
    s.skipRequested = true;
    s.startLatched = true;
    MaskedStartCheck(context, padAddress, pad);
    return;
  }
  // The latch hides Start for as long as it stays held, so the press that asked for the skip does
  // not also act as a normal Start press. It outlasts the skip, since the skipping branch returns
  // before reaching it, and falls at the first step that finds Start released.
  if (s.startLatched) {
    if ((pad & kStartBit) != 0) {
      MaskedStartCheck(context, padAddress, pad);
      return;
    }
    s.startLatched = false;
  }
  RunTranslated(context, kStartCheck);
}

// The 3D scene is not drawn while skipping, but the fade goes on at its own pace.
void AdvanceFade(lifted::Context& context) {
  const auto mode = static_cast<uint8_t>(Bus().Read(kFadeMode, 1));
  if (mode == 0) {
    Bus().Write(kFadeLevel, 0, 2);
    return;
  }
  if (mode == 1 || mode == 2 || mode == 6) {
    const auto level = static_cast<uint16_t>(Bus().Read(kFadeLevel, 2));
    const auto step = static_cast<int8_t>(Bus().Read(kFadeStep, 1));
    // The step is signed, so a fade can run either way: level 100 with step -4 gives 96. Level 250
    // with step 10 gives 260, which is over 254 and is stored as 255.
    const auto sum = static_cast<int16_t>(static_cast<uint16_t>(level + step));
    if (sum > 254) {
      // Mode 1 ends when the level is full, and the next call then resets the level to 0; modes 2
      // and 6 stay on at 255.
      if (mode == 1) Bus().Write(kFadeMode, 0, 1);
      Bus().Write(kFadeLevel, 255, 2);
    } else {
      Bus().Write(kFadeLevel, static_cast<uint16_t>(sum), 2);
    }
    return;
  }
  // Modes not handled above still run the whole render function.
  RunTranslated(context, kRenderFunction);
}

void Render(lifted::Context& context) {
  if (CalledFrom(context, kRenderCall)) {
    if (Skipping()) {
      AdvanceFade(context);
      return;
    }
    // A true result means the picture has been dealt with, so the translated render must not run a
    // second time.
    if (RenderHighFpsPicture(context)) return;
  }
  RunTranslated(context, kRenderFunction);
}

void Hud(lifted::Context& context) {
  if (CalledFrom(context, kHudCall)) {
    if (Skipping() || DrawHudKeepingState(context)) return;
  }
  RunTranslated(context, kHudFunction);
}

void DialogueBox(lifted::Context& context) {
  if (CalledFrom(context, kDialogueBoxCall)) {
    if (Skipping() || RedrawDialogueBox(context)) return;
  }
  RunTranslated(context, kDialogueBox);
}

void Messages(lifted::Context& context) {
  // No call site is tested, and the request alone is enough, so no message appears in the rest of
  // the frame between the Start press and the next boundary.
  if (Skipping() || TheCutsceneSkip().skipRequested) return;
  RunTranslated(context, kMessages);
}

void CutsceneSfx(lifted::Context& context) {
  if (Skipping()) {
    lifted::SetWord(context, lifted::kV0, kSkippedSfxAnswer);
    return;
  }
  RunTranslated(context, kCutsceneSfx);
}

// While skipping the music's own fade is not run; from its 60th call the music is stopped.
void MusicFade(lifted::Context& context) {
  if (!Skipping()) {
    RunTranslated(context, kMusicFade);
    return;
  }
  const uint32_t record = lifted::Word(context, lifted::kA0);
  // The first skipped call marks the record as fading and starts its count at 0. A record already
  // marked keeps the count it has.
  if (Read32(record + 0x84) == 0) {
    Write32(record + 0x84, 1);
    Write32(record + 0x8C, 0);
  }
  const uint32_t calls = Read32(record + 0x8C);
  Write32(record + 0x8C, calls + 1);  // wraps in 32 bits
  // Started from 0, the calls see 0 to 58 and return; the 60th sees 59 and goes on to the stop.
  if (static_cast<int32_t>(calls) < kMusicCallsBeforeStop) return;
  // The stop runs on a copy, with the record still in a0, so the registers it changes do not reach
  // the caller.
  lifted::Context copy = context;
  RunTranslated(copy, kMusicStop);
  Write32(record, 0);
}

}  // namespace

CutsceneSkipState& TheCutsceneSkip() {
  static CutsceneSkipState state;
  return state;
}

// Each byte can refuse by itself: four must be zero, the one at 0x2B68EC must not be, and fade
// modes 3, 4 and 5 are refused. StartCheck asks before a skip and FrameBoundary during it, so the
// same rule starts and ends one.
bool CutsceneSkippable() {
  if (Bus().Read(kLinkModeByte, 1) != 0) return false;
  if (Bus().Read(0x2B68F2, 1) != 0) return false;
  if (Bus().Read(0x2B68F6, 1) != 0) return false;
  const uint64_t mode = Bus().Read(kFadeMode, 1);
  if (mode == 3 || mode == 4 || mode == 5) return false;
  if (Bus().Read(0x2B68EC, 1) == 0) return false;
  return Bus().Read(0x3C3160, 1) == 0;
}

void BeginCutsceneSkip(const lifted::Context& context) {
  // Read as signed: a count of 3 passes 2 in a0, while zero or less leaves this call out and still
  // runs the dialogue call below.
  const auto n = static_cast<int32_t>(Read32(kSkipCount));
  if (n > 0) {
    lifted::Context copy = context;
    lifted::SetWord(copy, lifted::kA0, static_cast<uint32_t>(n) - 1);
    lifted::SetWord(copy, lifted::kA1, 0);
    RunTranslated(copy, kSkipSceneCall);
  }
  // A fresh copy, so registers changed by the first call do not leak into the second; what it
  // wrote to guest memory stays.
  lifted::Context copy = context;
  RunTranslated(copy, kSkipDialogueCall);
}

void RegisterCutsceneSkipOverrides() {
  RegisterOverride(kFrameBoundary, &FrameBoundary,
                   "KS2 cutscene skip: frame boundary and fast-forward");
  RegisterOverride(kGsSetup, &GsSetup, "KS2 cutscene skip: omit GS setup while skipping");
  RegisterOverride(kTerrainBuild, &TerrainBuild,
                   "KS2 cutscene skip: omit terrain VIF1 build while skipping");
  RegisterOverride(kPadPoll, &OmittedOffStep<kPadPoll, kPadPollCall>,
                   "KS2 cutscene skip: omit pad poll while skipping");
  RegisterOverride(kStartCheck, &StartCheck,
                   "KS2 cutscene skip: Start trigger and pause suppression");
  RegisterOverride(kSoundTick, &OmittedOffStep<kSoundTick, kSoundTickCall>,
                   "KS2 cutscene skip: omit sound tick while skipping");
  RegisterOverride(kBgmPoll, &OmittedOffStep<kBgmPoll, kBgmPollCall>,
                   "KS2 cutscene skip: omit BGM poll while skipping");
  RegisterOverride(kRenderFunction, &Render, "KS2 cutscene skip: advance fades without 3D render");
  RegisterOverride(kHudFunction, &Hud, "KS2 cutscene skip: omit HUD render while skipping");
  RegisterOverride(kDialogueBox, &DialogueBox,
                   "KS2 cutscene skip: omit dialogue box while skipping");
  RegisterOverride(kMessages, &Messages, "KS2 cutscene skip: suppress cutscene dialogue messages");
  RegisterOverride(kCutsceneSfx, &CutsceneSfx,
                   "KS2 cutscene skip: suppress cutscene SFX while skipping");
  RegisterOverride(kMusicFade, &MusicFade, "KS2 cutscene skip: fast BGM fade-out without RPC spam");
}

}  // namespace ks2
