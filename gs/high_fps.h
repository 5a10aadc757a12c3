#pragma once

// The high-frame-rate pacing engine: the game layer calls it once per picture; it chooses the
// picture rate, re-times the guest's vertical blank for it, counts the game steps due, and on
// in-between pictures writes blended positions and matrices into guest memory. Every operation
// runs on the EE thread.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace ps2host {

// Guest memory [first, end) searched for matrices.
struct HighFpsRange {
  uint32_t first = 0;
  uint32_t end = 0;
};

// A block of 32-bit words the game rewrites once per game step.
struct HighFpsThing {
  uint32_t address = 0;
  int32_t words = 0;         // 1 or less tracks one word
  int32_t position = 0;      // first of three position words
  int32_t orientation = -1;  // first orientation word; negative: none
  uint8_t quaternion = 0;    // 1: four quaternion words; 0: a direction of three
};

// The game's description of high frame rate; these defaults hold when the game passes none.
struct HighFpsTrackConfig {
  double multiplier = 1.0;         // game steps per 60 Hz period; base rate = 60 x this
  const char* defaultRate = "60";  // default of "frame_rate"; lives for the whole run
  std::vector<HighFpsRange> matrixRanges;
  std::vector<HighFpsThing> things;
  float maxStep = 50.0f;         // largest difference blended
  int32_t fallbackPictures = 8;  // pictures without a report before the base rate is wanted
  int32_t settlePictures = 30;   // pictures a change down to the base rate must persist
  int32_t stopFrames = 30;       // 60 Hz periods without a report before stopping
  std::vector<uint32_t> probes;  // guest addresses of three floats, for the trace
  bool adaptive = true;          // ramp the rate up, cap it after late presents
  bool clockSteps = false;       // game steps fall due by the clock, not by reported ticks
};

struct HighFpsThingState {
  std::vector<float> last;     // snapshot at the step before the latest
  std::vector<float> now;      // snapshot at the latest step
  std::vector<float> blended;  // what the last blend wrote
  std::vector<float> saved;    // the guest's words just before that write
  bool placed = false;
  float before = 0;  // distance moved at the latest step
  float turn = 0;    // last kept turn angle, degrees
  float move[3] = {0, 0, 0};
  bool cut = false;
  bool turnCut = false;
};

struct HighFpsMatrix {
  uint32_t address = 0;
  float words[16] = {};
};

struct HighFpsMotion {
  float moved = 0;
  float turn = 0;  // degrees
};

struct HighFpsWrite {
  uint32_t address = 0;
  float found[16] = {};
  float written[16] = {};
};

// The engine's plain fields; HighFpsState adds the one shared counter.
struct HighFpsFields {
  HighFpsTrackConfig config;
  bool configured = false;

  // Picture rate and game steps.
  double rate = 0;  // pictures a second; 0: base rate or unlocked
  bool unlocked = false;
  double stepRatio = 1.0;
  float t = 1.0f;
  double accumulator = 1.0;
  uint64_t stepsLastNs = 0;
  double phase = 0;
  uint32_t ticks = 1;
  uint32_t blanks = 1;
  uint32_t lastCounter = 0;
  bool haveCounter = false;
  uint64_t reports = 0;
  int64_t lastReportNs = 0;
  int32_t repeats = 99;
  uint64_t lastSeenReports = 0;
  int32_t mismatch = 0;
  double cap = 0;
  double rampTarget = 0;
  int64_t rampStartNs = 0;
  int64_t rampStepNs = 0;
  uint64_t rampLateAtStep = 0;
  bool rampJustStarted = false;
  int32_t rampStage = 1;
  int32_t latePictures = 0;
  int32_t lateChecks = 0;
  uint64_t lateAtCheck = 0;

  // Tracked things, in the order of config.things.
  std::vector<HighFpsThingState> thingStates;

  // Matrices.
  std::unordered_map<uint32_t, HighFpsMatrix> current;
  std::unordered_map<uint32_t, HighFpsMatrix> previous;
  std::vector<uint32_t> known;
  uint32_t placeCalls = 0;
  std::unordered_map<uint32_t, HighFpsMotion> motion;
  std::unordered_map<uint32_t, HighFpsMotion> previousMotion;
  std::vector<HighFpsWrite> writes;
  uint64_t blendLogStart = 0;
  std::unordered_map<uint32_t, float> loggedMoves;

  // The picture's trace.
  uint64_t lastTraced = 0;
  std::vector<uint32_t> nearest;
};

struct HighFpsState : HighFpsFields {
  std::atomic<int32_t> picturesSinceReport{0};  // idle waits since the last report
};

// The one engine state.
HighFpsState& TheHighFps();

// Active while unlocked or above the base rate.
bool HighFpsActive();

// Copies the game's description and starts the thing states afresh.
void HighFpsTrack(const HighFpsTrackConfig& config);
// Game steps due on the next picture (0 to max), or -1 while high frame rate is off.
int32_t HighFpsStepsDue(uint32_t ticks, int32_t max);
// A picture's report: true when the counter moved or high frame rate is off.
bool HighFpsLateReport(uint32_t tickCounter, uint32_t blanks);
// Snapshots of the things and matrices at a game step.
void HighFpsCapture();
// One picture: the rate, then the blend, the poke and the trace row.
void HighFpsPicture();
// An idle wait of the game for a blank.
void HighFpsStopped();
// Back to the base rate, with the reason in the log line.
void HighFpsSetRate(const char* reason);
// Puts back the matrices and things the last blend wrote, where the game left them.
void HighFpsRestore();

// The steady clock the engine reads (tests put a fake one in; null restores the real one).
void SetHighFpsSteadyClock(uint64_t (*clock)());
// Times the engine drained the VIF1 worker and the GS ring.
uint64_t HighFpsDrainCount();
// Tests: every field back to its start value (files and knobs read once stay).
void ResetHighFpsForTests();

}  // namespace ps2host
