#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ps2host {

class Vu;

// Recorded VU1 runs ("--vu-snapshot" files): fixed records with no header, each the state block,
// then micro memory, then data memory as they were when the run started.
inline constexpr size_t kVuRunMemoryBytes = 16384;

// The VU's registers at the start of a run, laid out as in the file (little-endian).
struct VuRunState {
  uint32_t startPc;  // byte address in micro memory
  uint32_t mac;
  uint32_t status;
  uint32_t clip;
  uint32_t p;  // f32 bits
  uint32_t top;
  uint32_t itop;
  float vf[32][4];
  uint32_t vi[32];  // integer-register slots: VI0-VI15, then R = 20, I = 21, Q = 22
  float acc[4];
};
static_assert(sizeof(VuRunState) == 684);
inline constexpr size_t kVuRunRecordBytes = sizeof(VuRunState) + 2 * kVuRunMemoryBytes;

struct alignas(32) VuRunMemory {
  uint8_t bytes[kVuRunMemoryBytes];
};

struct VuRun {
  VuRunState state;
  // Consecutive runs of equal code share one buffer, so "the same buffer" marks unchanged code.
  std::shared_ptr<const VuRunMemory> micro;
  std::unique_ptr<VuRunMemory> data;
  uint32_t codeHash = 0;  // FNV-1a 32 of micro memory

  uint64_t ProgramKey() const { return static_cast<uint64_t>(codeHash) << 32 | state.startPc; }
};

// "%08X:%04X": code hash and start pc of a program key.
std::string VuProgramKeyText(uint64_t key);

uint32_t VuCodeHash(const uint8_t* micro, size_t bytes);

// Every complete record of the file, in file order; an incomplete last record is dropped. False
// when the file cannot be opened, is no regular file or is past any study's size.
bool ReadRunFile(const std::string& path, std::vector<VuRun>* runs);
void ReadRuns(std::FILE* file, std::vector<VuRun>* runs);

// Puts the run's start state into the VU: micro memory (its generation advanced), data memory and
// the registers of the state block. Pending results, the flag ring and the cycle stay.
void LoadRun(Vu& vu, const VuRun& run);
// The registers of a state block alone.
void LoadRunRegisters(Vu& vu, const VuRunState& state);
// Clears what the VU carries from pair to pair: cycle, ready times, pending Q and P, flag ring.
void ResetVuTiming(Vu& vu);

// Loads micro memory only when it differs from the buffer this loader loaded last, so a study's
// many loads of one program keep the VU's translations and decode caches.
class VuMicroLoader {
 public:
  void Load(Vu& vu, const std::shared_ptr<const VuRunMemory>& micro);
  void Forget() { last_.reset(); }

 private:
  std::shared_ptr<const VuRunMemory> last_;
};

// A VU1 private to a study: no translated code when interpreted is set, kicked GIF data dropped.
std::unique_ptr<Vu> MakeStudyVu(bool interpreted);

// Runs the loaded program as a study does: the VU's normal path, or with translated code off the
// interpreter alone (no host-native replacement either, so recorders and hooks see every pair).
uint64_t RunStudy(Vu& vu, uint32_t pc, uint64_t limit);

// Folds 32-bit words into a study fingerprint (FNV-1a 64 steps on whole words).
inline constexpr uint64_t kVuStudySeed = 0x14650FB0739D0383ull;
inline constexpr uint64_t VuFold(uint64_t h, uint64_t word) {
  return (h ^ word) * 0x100000001B3ull;
}

// Reads comma-separated numbers as sscanf would with a format of "%x,%d,...": kinds has one
// letter a field ('x' 32-bit hexadecimal, 'd' int, 'u' unsigned, 'L' 64-bit unsigned). Returns
// how many fields converted, stopping at the first that does not or does not fit its type; 'd'
// fields are stored sign-extended.
int ScanStudyFields(std::string_view text, std::string_view kinds, uint64_t* out);
// One such field from the front of text, after any white space; text moves past it. False, with
// text as it was, when it does not convert or does not fit.
bool ReadStudyNumber(std::string_view* text, char kind, uint64_t* value);

// The kick fingerprint of one XGKICK block: its words, then a closing all-ones word.
inline uint64_t VuFoldKick(uint64_t h, const uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) h = VuFold(h, words[i]);
  return VuFold(h, 0xFFFFFFFFu);
}

}  // namespace ps2host
