/*
 * Fits the mission loop to pictures drawn between game steps. On the loop's own calls, the pad
 * edge update is left out when a picture has no step, while the terrain kick and the object list
 * are only noted in the shared MissionState as owed. Calls from other sites run as usual. The
 * pacing settings are handed over at registration.
 */
#include "game/highfps/high_fps.h"

#include "game/highfps/mission_state.h"
#include "game/override_registration.h"
#include "gs/high_fps.h"
#include "guest/scheduler.h"
#include "guest/vblank.h"

namespace ks2 {
namespace {

constexpr uint32_t kPadEdgeFunction = 0x101F10;
constexpr uint32_t kPadEdgeCall = 0x1084E8;
constexpr uint32_t kTerrainKickCall = 0x1084A8;
constexpr uint32_t kObjectListCall = 0x108ADC;
constexpr uint32_t kBlankWaitFunction = 0x281BA0;
constexpr uint32_t kBlankPollLoops[] = {0x2835A0, 0x2835F0};

bool CalledFrom(const lifted::Context& context, uint32_t site) {
  return lifted::Word(context, lifted::kRa) == site;
}

// Both must hold; otherwise the kick and the list run at once, as the game calls them.
bool Deferring() { return TheMissionState().missionOn && ps2host::HighFpsActive(); }

void PadEdge(lifted::Context& context) {
  if (CalledFrom(context, kPadEdgeCall) && TheMissionState().nonStepPicture) return;
  RunTranslated(context, kPadEdgeFunction);
}

void TerrainKick(lifted::Context& context) {
  if (CalledFrom(context, kTerrainKickCall) && Deferring()) {
    MissionState& m = TheMissionState();
    m.deferredTerrainKick = true;
    // The argument is saved with the flag because a0 will have been reused by the time a late kick
    // runs.
    m.deferredKickA0 = lifted::Word(context, lifted::kA0);
    return;
  }
  RunTranslated(context, kTerrainKickFunction);
}

void ObjectList(lifted::Context& context) {
  if (CalledFrom(context, kObjectListCall) && Deferring()) {
    TheMissionState().deferredObjectList = true;
    return;
  }
  RunTranslated(context, kObjectListFunction);
}

// Leaves the host wait however the game's wait ends.
class HostWait {
 public:
  HostWait() { ps2host::EnterHostWait(); }
  ~HostWait() { ps2host::Vblank().hostWaitCount.fetch_sub(1); }
  // Not copyable, since each copy's destructor would lower the wait count once more than it was
  // raised.
  HostWait(const HostWait&) = delete;
  HostWait& operator=(const HostWait&) = delete;
};

void BlankWait(lifted::Context& context) {
  // High frame rate pacing is told to stop before the thread enters the wait.
  ps2host::HighFpsStopped();
  const HostWait wait;
  RunTranslated(context, kBlankWaitFunction);
}

}  // namespace

ps2host::HighFpsTrackConfig GameHighFpsConfig() {
  ps2host::HighFpsTrackConfig config;
  config.multiplier = 1.0;
  config.defaultRate = "60";
  config.maxStep = 50.0f;
  config.fallbackPictures = 8;
  config.settlePictures = 16;
  config.stopFrames = 30;
  config.adaptive = false;
  config.clockSteps = true;
  return config;
}

void RegisterHighFpsOverrides() {
  ps2host::HighFpsTrack(GameHighFpsConfig());
  for (const uint32_t pc : kBlankPollLoops) ps2host::AddIdleLoop(pc);
  RegisterOverride(kPadEdgeFunction, &PadEdge,
                   "KS2 high fps: skip pad edge update on non-step pictures");
  RegisterOverride(kTerrainKickFunction, &TerrainKick,
                   "KS2 high fps: defer terrain VIF1 kick until interpolated");
  RegisterOverride(kObjectListFunction, &ObjectList,
                   "KS2 high fps: defer dynamic object list build until interpolated");
  RegisterOverride(kBlankWaitFunction, &BlankWait, "KS2 high fps: blank watchdog and idle wait");
}

}  // namespace ks2
