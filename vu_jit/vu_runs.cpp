/*
 * Turns recorded run files into VuRun objects and puts them back into a VU to be executed, and
 * parses the numeric fields that studies take as text. A caller reads the runs, makes a VU with
 * MakeStudyVu, restores a run with LoadRun or its parts, and then calls RunStudy with the run's
 * start pc. Loading does not reset timing state; ResetVuTiming does that separately.
 */
#include "vu_jit/vu_runs.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

#include "ee_devices/vu.h"
#include "platform/bounded_file.h"

namespace ps2host {

// Four digits are a minimum for the pc, so the longest text is 17 characters and fits the buffer.
// Key 0000ABCD00000010 gives "0000ABCD:0010".
std::string VuProgramKeyText(uint64_t key) {
  char text[24];
  std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(key >> 32),
                static_cast<unsigned>(key & 0xFFFFFFFFu));
  return text;
}

uint32_t VuCodeHash(const uint8_t* micro, size_t bytes) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < bytes; ++i) h = (h ^ micro[i]) * 0x01000193u;
  return h;
}

namespace {

// Past any study a developer records (each run is about 33 KB); bounds what is read at once.
constexpr uint64_t kMaxRunFileBytes = uint64_t{1} << 30;

void ReadRunBytes(const uint8_t* bytes, size_t size, std::vector<VuRun>* runs) {
  runs->clear();
  // Since at advances only by whole records that fit, size - at cannot wrap. A record is 684 + 2 *
  // 16384 = 33452 bytes, so 70000 bytes yield two runs and the last 3096 bytes are dropped.
  for (size_t at = 0; size - at >= kVuRunRecordBytes; at += kVuRunRecordBytes) {
    VuRun run;
    auto micro = std::make_unique<VuRunMemory>();
    run.data = std::make_unique<VuRunMemory>();
    const uint8_t* record = bytes + at;
    std::memcpy(&run.state, record, sizeof run.state);
    std::memcpy(micro->bytes, record + sizeof run.state, kVuRunMemoryBytes);
    std::memcpy(run.data->bytes, record + sizeof run.state + kVuRunMemoryBytes, kVuRunMemoryBytes);
    // Only the previous run is compared, so code in the order A, A, B, A ends up in three buffers.
    if (!runs->empty() &&
        std::memcmp(runs->back().micro->bytes, micro->bytes, kVuRunMemoryBytes) == 0) {
      run.micro = runs->back().micro;
      run.codeHash = runs->back().codeHash;
    } else {
      // The hash must be taken before micro is moved from.
      run.codeHash = VuCodeHash(micro->bytes, kVuRunMemoryBytes);
      run.micro = std::move(micro);
    }
    runs->push_back(std::move(run));
  }
}

}  // namespace

// Reads from the current position to the end and leaves the stream open for the caller.
void ReadRuns(std::FILE* file, std::vector<VuRun>* runs) {
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  ReadRunBytes(bytes.data(), bytes.size(), runs);
}

bool ReadRunFile(const std::string& path, std::vector<VuRun>* runs) {
  // Cleared up front so that a failed read leaves no runs from an earlier call.
  runs->clear();
  // A FIFO or a device would block or never end; only a regular file of a bounded size is read.
  std::vector<uint8_t> bytes;
  if (platform::ReadBoundedFile(path, kMaxRunFileBytes, &bytes) != platform::BoundedRead::kRead) {
    return false;
  }
  ReadRunBytes(bytes.data(), bytes.size(), runs);
  return true;
}

bool ReadStudyNumber(std::string_view* text, char kind, uint64_t* value) {
  // Works on a copy, so every failing return leaves the caller's text as it was.
  std::string_view rest = *text;
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) {
    rest.remove_prefix(1);
  }
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const int base = kind == 'x' ? 16 : 10;
  // Setting bit 20 folds 'X' to 'x'. A bare "0x" loses its prefix here and then fails for want of
  // digits.
  if (base == 16 && rest.size() > 1 && rest[0] == '0' && (rest[1] | 0x20) == 'x') {
    rest.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), magnitude, base);
  if (error != std::errc()) return false;
  if (kind == 'd') {
    // The negative range reaches one further: -2147483648 fits, 2147483648 does not. A stored -1
    // becomes sixteen F digits.
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (magnitude > limit) return false;
    *value = negative ? static_cast<uint64_t>(-static_cast<int64_t>(magnitude)) : magnitude;
  } else {
    if (negative || (kind != 'L' && magnitude > std::numeric_limits<uint32_t>::max())) {
      return false;
    }
    *value = magnitude;
  }
  // The end pointer lies in the caller's buffer, so the distance also covers skipped white space,
  // sign and prefix.
  text->remove_prefix(static_cast<size_t>(end - text->data()));
  return true;
}

// Needs room in out for one value per kind. Slots past the last converted field are not written,
// so callers can preset defaults. White space may follow a comma but not precede it: "1, 2" gives
// two fields, "1 ,2" one. Text after the last field is ignored.
int ScanStudyFields(std::string_view text, std::string_view kinds, uint64_t* out) {
  int converted = 0;
  for (const char kind : kinds) {
    if (converted > 0) {
      if (text.empty() || text.front() != ',') break;
      text.remove_prefix(1);
    }
    if (!ReadStudyNumber(&text, kind, &out[converted])) break;
    ++converted;
  }
  return converted;
}

void LoadRunRegisters(Vu& vu, const VuRunState& state) {
  std::memcpy(vu.registers.vf, state.vf, sizeof state.vf);
  std::memcpy(vu.registers.vi, state.vi, sizeof state.vi);
  std::memcpy(vu.registers.acc, state.acc, sizeof state.acc);
  vu.mac = state.mac;
  vu.status = state.status;
  vu.clipping = state.clip;
  vu.p = state.p;
  vu.top = state.top;
  vu.itop = state.itop;
}

void LoadRun(Vu& vu, const VuRun& run) {
  std::memcpy(vu.micro, run.micro->bytes, kVuRunMemoryBytes);
  // Marks the code as changed, so that translations and decodes of the former program are not
  // reused.
  ++vu.microGeneration;
  std::memcpy(vu.data, run.data->bytes, kVuRunMemoryBytes);
  LoadRunRegisters(vu, run.state);
}

void ResetVuTiming(Vu& vu) {
  vu.cycle = 0;
  std::memset(vu.readyTime, 0, sizeof vu.readyTime);
  vu.qPending = 0;
  vu.pPending = 0;
  vu.qDueCycle = 0;
  vu.pDueCycle = 0;
  vu.nextPipelineEvent = Vu::kNoEvent;
  vu.flagHead = 0;
  vu.flagCount = 0;
  std::memset(vu.scratch, 0, sizeof vu.scratch);
}

// Compares pointers first, then bytes. It remembers what it loaded, not what the VU holds, so use
// one loader per VU and call Forget after anything else writes micro memory. Holding the shared
// pointer keeps the old buffer's address from being reused by different code.
void VuMicroLoader::Load(Vu& vu, const std::shared_ptr<const VuRunMemory>& micro) {
  if (last_ == micro) return;
  const bool same =
      last_ != nullptr && std::memcmp(last_->bytes, micro->bytes, kVuRunMemoryBytes) == 0;
  // Remembered even when the bytes match, so the next load of this buffer stops at the pointer
  // test.
  last_ = micro;
  if (same) return;
  std::memcpy(vu.micro, micro->bytes, kVuRunMemoryBytes);
  ++vu.microGeneration;
}

std::unique_ptr<Vu> MakeStudyVu(bool interpreted) {
  auto vu = std::make_unique<Vu>(1);
  vu->kickQuadword = [](uint64_t, uint64_t) {};
  vu->kickBlock = [](const uint32_t*, uint32_t) {};
  if (interpreted) {
    vu->translationsAllowed = 0;
    vu->jitAllowed = 0;
  }
  return vu;
}

// Only translationsAllowed decides the path. The result is the number of pairs run, which the find
// probe uses as its upper bound.
uint64_t RunStudy(Vu& vu, uint32_t pc, uint64_t limit) {
  return vu.translationsAllowed != 0 ? vu.Start(pc, limit) : vu.RunLoop(pc, limit);
}

}  // namespace ps2host
