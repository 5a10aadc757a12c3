// One picture of the pacing engine: the rate first, then (while high frame rate is active) the
// previous picture's writes put back, this picture's blend, the test poke and the trace row.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gs/high_fps.h"
#include "gs/high_fps_parts.h"

namespace ps2host {
namespace high_fps {
namespace {

// Runs the sequence behind each picture, showing states that lie between two game steps.
// HighFpsPicture settles the rate, puts the last picture's writes back, blends tracked things and
// then matrices at the fraction t, and ends with the poke and the trace. HighFpsCapture takes the
// snapshots the blend works between; HighFpsRestore takes the blend out of guest memory. They
// share the one state from TheHighFps, and a blend has to be undone before the next one is made,
// or blended words would be saved as the game's own.
constexpr uint64_t kTraceFlushEvery = 120;

// PS2HOST_HIGH_FPS_NO_BLEND set (any value): the rate is paced, guest memory left alone.
bool BlendOn() {
  // Read on the first call and kept, so a later change of the environment has no effect.
  static const bool on = [] {
    std::string value;
    return !Environment("PS2HOST_HIGH_FPS_NO_BLEND", &value);
  }();
  return on;
}

// Reads up to the first character that is no hex digit, with or without 0x: "0x1F" gives 1, then 1
// * 16 + 15 = 31. Beyond eight digits the upper ones are shifted out; no digits give 0, which
// PokeAddress treats as unset.
uint32_t LeadingHex(const std::string& text) {
  size_t i = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    value = value << 4 | digit;
  }
  return value;
}

// PS2HOST_HIGH_FPS_POKE as a hexadecimal guest address; 0 when unset.
uint32_t PokeAddress() {
  static const uint32_t address = [] {
    std::string value;
    return Environment("PS2HOST_HIGH_FPS_POKE", &value) ? LeadingHex(value) : 0u;
  }();
  return address;
}

// A float moved by half a unit every picture shows at once whether the blend's writes are seen.
void Poke() {
  const uint32_t address = PokeAddress();
  if (address == 0) return;
  uint8_t* bytes = GuestBlock(address, 4);
  if (bytes == nullptr) return;
  float value = 0;
  std::memcpy(&value, bytes, 4);
  // The sum goes back to guest memory and is not undone later, so a word the game leaves alone
  // drifts by 0.5 with each picture.
  value += 0.5f;
  std::memcpy(bytes, &value, 4);
}

std::FILE* OpenTrace(const HighFpsState& state) {
  std::string name;
  if (!Environment("PS2HOST_HIGH_FPS_TRACE", &name)) return nullptr;
  std::FILE* file = std::fopen(name.c_str(), "w");
  if (file == nullptr) return nullptr;
  // The columns here must match TraceRow: 8 leading values, then 11 for each thing from TraceThing
  // and 12 for each probe from TraceProbe. The header is written once, so it fits the things and
  // probes tracked at that moment.
  std::fputs("frame,ms,rate,ticks,t,placed,blanks,known", file);
  for (size_t i = 0; i < state.thingStates.size(); ++i) {
    std::fprintf(file,
                 ",c%zu_last_x,c%zu_last_y,c%zu_last_z,c%zu_now_x,c%zu_now_y,c%zu_now_z,c%zu_x,"
                 "c%zu_y,c%zu_z,c%zu_step,c%zu_turn",
                 i, i, i, i, i, i, i, i, i, i, i);
  }
  for (size_t j = 0; j < state.config.probes.size(); ++j) {
    std::fprintf(file,
                 ",s%zu_addr,s%zu_off,s%zu_last_x,s%zu_last_y,s%zu_last_z,s%zu_now_x,s%zu_now_y,"
                 "s%zu_now_z,s%zu_x,s%zu_y,s%zu_z,s%zu_placed",
                 j, j, j, j, j, j, j, j, j, j, j, j);
  }
  std::fputc('\n', file);
  return file;
}

std::FILE* Trace(const HighFpsState& state) {
  static bool tried = false;
  static std::FILE* file = nullptr;
  if (!tried) {
    // Set before opening, so a missing variable or a file that fails to open is not tried again on
    // every picture.
    tried = true;
    file = OpenTrace(state);
  }
  return file;
}

// An index outside the snapshot yields 0, which keeps the column count of a row fixed even for a
// description that overruns its words.
float Word(const std::vector<float>& words, int64_t index) {
  return index >= 0 && static_cast<size_t>(index) < words.size() ? words[index] : 0.0f;
}

float Dot(const std::vector<float>& a, const std::vector<float>& b, int64_t first, int count) {
  float sum = 0;
  for (int i = 0; i < count; ++i) sum += Word(a, first + i) * Word(b, first + i);
  return sum;
}

// 1 without an orientation; the cosine of the turn for a quaternion; the plain dot product of
// the two directions.
float TurnMeasure(const HighFpsThing& thing, const HighFpsThingState& s) {
  const int64_t o = thing.orientation;
  const int length = thing.quaternion != 0 ? 4 : 3;
  if (o < 0 || static_cast<size_t>(o + length) > s.now.size()) return 1;
  if (thing.quaternion == 0) return Dot(s.last, s.now, o, 3);
  const float root = std::sqrt(Dot(s.last, s.last, o, 4) * Dot(s.now, s.now, o, 4));
  float c = 1;
  if (root > 0.000001f) c = std::fmin(std::fabs(Dot(s.last, s.now, o, 4)) / root, 1.0f);
  // c is the cosine of half the turn, and cos(2a) = 2c² - 1 makes it the cosine of the whole: c =
  // 0.7071 gives 0, a turn of 90 degrees. Quaternions of almost no length keep c at 1 and report
  // no turn.
  return 2 * c * c - 1;
}

void TraceThing(std::FILE* file, const HighFpsThing& thing, const HighFpsThingState& s) {
  const int64_t p = thing.position;
  // What the picture shows: the blended words if this thing was written, otherwise the latest
  // snapshot.
  const std::vector<float>& written = s.placed ? s.blended : s.now;
  float step = 0;
  for (int k = 0; k < 3; ++k) {
    const float d = Word(s.now, p + k) - Word(s.last, p + k);
    step += d * d;
  }
  std::fprintf(file, ",%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.4f,%.5f", Word(s.last, p),
               Word(s.last, p + 1), Word(s.last, p + 2), Word(s.now, p), Word(s.now, p + 1),
               Word(s.now, p + 2), Word(written, p), Word(written, p + 1), Word(written, p + 2),
               std::sqrt(step), TurnMeasure(thing, s));
}

float Distance(const float* translation, const float* point) {
  float sum = 0;
  for (int k = 0; k < 3; ++k) {
    const float d = translation[k] - point[k];
    sum += d * d;
  }
  return std::sqrt(sum);
}

void TraceProbe(std::FILE* file, HighFpsState& state, size_t j) {
  float point[3] = {0, 0, 0};
  if (const uint8_t* bytes = GuestBlock(state.config.probes[j], 12)) std::memcpy(point, bytes, 12);
  uint32_t& nearest = state.nearest[j];
  auto found = state.current.find(nearest);
  // Stays with the matrix found earlier until it is gone or more than 3 units from the probe, so
  // that the row follows one matrix instead of hopping between close neighbours. Words 12 to 14
  // are the translation.
  if (found == state.current.end() || Distance(found->second.words + 12, point) > 3) {
    nearest = 0;
    float best = 1e30f;
    for (const auto& [address, matrix] : state.current) {
      const float distance = Distance(matrix.words + 12, point);
      if (distance < best) {
        best = distance;
        nearest = address;
      }
    }
    found = state.current.find(nearest);
  }
  if (found == state.current.end()) {
    // Twelve zeros keep the later columns in place when no matrix is known.
    std::fputs(",0,0,0,0,0,0,0,0,0,0,0,0", file);
    return;
  }
  const float* now = found->second.words + 12;
  const auto before = state.previous.find(nearest);
  // A matrix without an earlier capture shows its current position as the last one too, so it
  // reads as not having moved.
  const float* last = before != state.previous.end() ? before->second.words + 12 : now;
  const float* written = now;
  bool placed = false;
  for (const HighFpsWrite& write : state.writes) {
    if (write.address != nearest) continue;
    written = write.written + 12;
    placed = true;
  }
  std::fprintf(file, ",%08X,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%d", nearest,
               Distance(now, point), last[0], last[1], last[2], now[0], now[1], now[2], written[0],
               written[1], written[2], placed ? 1 : 0);
}

void TraceRow(HighFpsState& state) {
  std::FILE* file = Trace(state);
  // One row per report at most: further pictures within the same report are skipped.
  if (file == nullptr || state.reports == state.lastTraced) return;
  state.lastTraced = state.reports;
  std::fprintf(file, "%llu,%.3f,%.0f,%u,%.4f,%zu,%u,%zu",
               static_cast<unsigned long long>(state.reports),
               static_cast<double>(GuestNow()) / 1e6, state.rate, state.ticks, state.t,
               state.writes.size(), state.blanks, state.current.size());
  for (size_t i = 0; i < state.thingStates.size(); ++i) {
    TraceThing(file, state.config.things[i], state.thingStates[i]);
  }
  state.nearest.resize(state.config.probes.size(), 0);
  for (size_t j = 0; j < state.config.probes.size(); ++j) TraceProbe(file, state, j);
  std::fputc('\n', file);
  if (state.reports % kTraceFlushEvery == 0) std::fflush(file);
}

}  // namespace
}  // namespace high_fps

void HighFpsPicture() {
  HighFpsState& state = TheHighFps();
  // Comes first because a rate change restores guest memory and empties the matrix tables, which
  // the test on state.previous below then sees.
  high_fps::SettleRate(state);
  if (!state.unlocked && !(state.rate > 0)) return;
  if (!high_fps::BlendOn()) return;
  // Undone before blending, since BlendThings saves whatever the block holds as the words to put
  // back.
  HighFpsRestore();
  // Two captures at this rate are needed before anything is blended.
  if (state.t < 1 && !state.previous.empty()) {
    high_fps::BlendThings(state, state.t);
    // A cut thing stops the matrix blend for the whole picture, while the things that are not cut
    // have still been blended.
    if (!high_fps::AnyThingCut(state)) high_fps::BlendMatrices(state, state.t);
  }
  // Comes after the blend. An address inside a blended thing makes RestoreThings see a changed
  // block and leave it alone.
  high_fps::Poke();
  high_fps::TraceRow(state);
}

// Does not take the blend out itself: HighFpsRestore has to run before it, or CaptureThings could
// take blended words for the game's.
void HighFpsCapture() {
  HighFpsState& state = TheHighFps();
  if (!HighFpsActive()) return;
  high_fps::CaptureThings(state);
  high_fps::CaptureMatrices(state);
}

void HighFpsRestore() {
  HighFpsState& state = TheHighFps();
  // The reverse of the blending order. Where a matrix lies inside a tracked thing, its words must
  // be back to the thing's blend first, or the comparison in RestoreThings fails and the thing
  // stays blended.
  high_fps::RestoreMatrices(state);
  high_fps::RestoreThings(state);
}

void ResetHighFpsForTests() {
  HighFpsState& state = TheHighFps();
  static_cast<HighFpsFields&>(state) = HighFpsFields{};
  // An atomic cannot be copied with the plain fields, so it is cleared on its own. Values held in
  // function statics, such as the environment variables and the trace file, outlast this reset.
  state.picturesSinceReport.store(0);
}

}  // namespace ps2host
