#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gs/source_address.h"

namespace ps2host {

class Vu;
struct VifNativeState;

// Data words of the last UNPACK whose address and FLG were both 0; the VU profile keys on it.
extern std::atomic<uint32_t> LastZeroUnpackWords;

// PS2HOST_VIF_SCALAR ("1" or "on"): every UNPACK run goes word by word, the reference path.
bool VifScalar();

// One VIF unit: its registers, the command in progress and the UNPACK engine. A microprogram the
// stream starts runs to its end before the next word is interpreted, so the flushes never wait.
//
// Threads: no lock. VIF1 belongs to the VIF1 worker while it has jobs; VIF0 to the EE thread.
class VifStream final {
 public:
  enum DataKind : uint32_t {
    kNone = 0,
    kDirect = 1,
    kMpg = 2,
    kUnpack = 3,
    kStmask = 4,
    kStrow = 5,
    kStcol = 6,
  };

  VifStream();
  ~VifStream();
  VifStream(const VifStream&) = delete;
  VifStream& operator=(const VifStream&) = delete;

  // A run of DMA data; guestAddress is the address of its first word.
  void Feed(const uint32_t* words, uint32_t count, uint32_t guestAddress);
  // One word: a command, or the next data word of the command in progress.
  void Command(uint32_t word);
  // Performs the recorded UNPACKs of a native segment that have not reached VU memory yet.
  void FlushUnpacks();
  // The double-buffer step of a start: TOP, DBF, TOPS on VIF1, ITOP on both, copied to the VU.
  void BeginRun();

  // UNPACK data, one word (FIFO and scalar path) or a run (DMA path).
  void UnpackWord(uint32_t word);
  void UnpackWords(const uint32_t* words, uint32_t count);
  // One whole UNPACK under the register values given; the stream's own come back afterwards
  // (ROW stays as the UNPACK left it in difference mode).
  void UnpackRun(uint32_t commandWord, const uint32_t* data, uint32_t words, uint32_t cl,
                 uint32_t wl, uint32_t mode, uint32_t mask, const uint32_t row[4],
                 const uint32_t col[4], uint32_t tops);

  Vu* vu = nullptr;  // without one, MPG and UNPACK data and starts are consumed to no effect
  uint8_t vif = 0;   // 1 on VIF1: FLG adds TOPS and starts double-buffer

  std::function<void(bool masked)> maskPath3Hook;
  std::function<void(uint32_t word)> directWordHook;
  // A DIRECT's data, once whole: a DIRECT that arrives in more than one run (its data spans DMA
  // tags) is gathered first, so the hook sees whole GIF packets and the first word's address.
  std::function<void(const uint32_t* words, uint32_t count, uint32_t source)> directBlockHook;
  std::function<void(const char* text)> messageHook;

  uint32_t top = 0;
  uint32_t tops = 0;
  uint32_t base = 0;
  uint32_t offset = 0;
  uint32_t itop = 0;
  uint32_t itops = 0;
  uint32_t dbf = 0;
  uint32_t mask = 0;
  uint32_t mode = 0;
  uint32_t row[4] = {};
  uint32_t col[4] = {};

  uint8_t nativeCapable = 0;

  // The command in progress.
  uint32_t wordsExpected = 0;
  uint32_t dataKind = kNone;
  uint32_t cl = 0;
  uint32_t wl = 0;
  uint32_t dataIndex = 0;
  uint32_t mpgAddress = 0;     // bytes
  uint32_t resumeAddress = 0;  // the VU's TPC after its last run, for MSCNT

  // The UNPACK in progress.
  uint32_t unpackAddress = 0;  // quadwords, TOPS added
  uint32_t unpackFormat = 0;   // vn * 4 + vl
  uint32_t unpackNum = 0;      // 1 to 256
  uint32_t unpackDone = 0;
  uint8_t unpackMasked = 0;
  uint8_t unpackUnsigned = 0;
  uint8_t partial[24] = {};  // bytes short of a whole element
  uint8_t partialLength = 0;

  uint64_t commandCounts[128] = {};  // by command code

  // The DIRECT in progress, gathered while its data comes in pieces. The stream belongs to one
  // thread at a time, so this is that thread's.
  std::vector<uint32_t> directGather;
  uint32_t directSource = 0;

  uint8_t nativePending = 0;    // recorded UNPACKs not performed yet
  uint8_t nativeRecording = 0;  // the current UNPACK's data is being recorded
  std::unique_ptr<VifNativeState> native;

 private:
  void Start(uint32_t byteAddress);
  void SetUpUnpack(uint32_t word);
  void BeginUnpack(uint32_t commandWord, uint32_t tops);
  void FillElements();
  void DecodeElement(const uint8_t* bytes, int32_t out[4]) const;
  void WriteElement(const int32_t element[4], bool isData);
  uint32_t UnpackBulk(const uint8_t* bytes, uint32_t length);
  uint32_t UnpackElements(const uint8_t* bytes, uint32_t length);
  void DirectPiece(const uint32_t* words, uint32_t count, uint32_t source);
  void MpgWord(uint32_t word);
  void MpgBlock(const uint32_t* words, uint32_t count);
  bool RecordUnpack(uint32_t word, uint32_t dataWords);
  void RecordWords(const uint32_t* words, uint32_t count, bool inRun);
  void KeepRecordedRuns();
  bool TryNativeSegment(uint32_t byteAddress);
  void PerformRecords();
};

// The two streams; the first call of Vif1Stream also marks VIF1 as able to run native segments.
VifStream& Vif0Stream();
VifStream& Vif1Stream();

namespace vif_detail {
// Forgets the environment knobs read so far (PS2HOST_VIF_SCALAR, PS2HOST_VIF_PROFILE and the
// native mode), so a test can change them.
void ForgetKnobs();
}  // namespace vif_detail

}  // namespace ps2host
