/*
 * Interprets vector unit code one instruction pair at a time. A pair is fetched and decoded, the
 * cycle count is moved past its stalls, results that have come due are delivered, then the lower
 * word runs, then the upper. The lower's VF, Q and P results are held back until the upper has
 * run, while its stores and plain integer results take effect at once. Flags, Q and P become
 * visible only some cycles later, through pending fields kept in the Vu itself.
 */
#include "ee_devices/vu_interpreter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ee_devices/xgkick.h"
#include "guest/cop2.h"
#include "guest/fmac.h"
#include "guest/fmac_decode.h"

namespace ps2host {

// Null turns counting off. Otherwise element n counts the arrivals at byte address 8n, and slots
// beyond its size are not counted.
std::vector<uint64_t>* VuArrivalCounter = nullptr;
VuArrivalProbe* VuProbe = nullptr;

namespace {

constexpr int kRegisterI = 21;
constexpr int kRegisterQ = 22;
constexpr uint32_t kCop2Prefix = 0x4A000000;
// The low 25 bits of a unit instruction, joined to the COP2 prefix, make the macro form that the
// FMAC decoder and lifted::Cop2 take.
constexpr uint32_t kLow25 = 0x01FFFFFF;
constexpr uint32_t kUpperNop = 0x2F;  // 11-bit forms by bits 6-10 x 4 + bits 0-1
constexpr uint32_t kUpperClip = 0x1F;
constexpr uint32_t kSignBit = 0x80000000;
constexpr uint32_t kMaxFloat = 0x7F7FFFFF;

inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }
inline float Float(uint32_t bits) { return std::bit_cast<float>(bits); }

// Exponent 255 -> the largest finite float of the same sign; exponent 0 -> a signed zero.
inline uint32_t Clamp(uint32_t bits) {
  // For example 0x7F800000 becomes 0x7F7FFFFF and 0x80000001 becomes 0x80000000, so the result is
  // never a NaN, an infinity or a denormal.
  const uint32_t exponent = bits & 0x7F800000;
  if (exponent == 0) return bits & kSignBit;
  if (exponent == 0x7F800000) return (bits & kSignBit) | kMaxFloat;
  return bits;
}

inline uint32_t LaneBit(uint32_t lane) { return 8u >> lane; }  // dest bit of lane 0 (x) .. 3 (w)
inline uint32_t Dest(uint32_t word) { return (word >> 21) & 0xF; }
inline uint32_t Fs(uint32_t word) { return (word >> 11) & 0x1F; }
inline uint32_t Ft(uint32_t word) { return (word >> 16) & 0x1F; }
inline uint32_t Fd(uint32_t word) { return (word >> 6) & 0x1F; }
inline uint32_t Fsf(uint32_t word) { return (word >> 21) & 3; }
inline uint32_t Ftf(uint32_t word) { return (word >> 23) & 3; }
// With 0x0D in bits 6-10 and 0 in bits 0-1 this gives 13 x 4 + 0 = 0x34, the LQI case of Code.
inline uint32_t Code11(uint32_t word) { return ((word >> 6) & 0x1F) << 2 | (word & 3); }
// Bit 10 is moved up to the sign and back, so 0x7FF gives -1 and 0x3FF gives 1023.
inline int32_t Imm11(uint32_t word) { return static_cast<int32_t>(word << 21) >> 21; }

// x reads y, y reads z, z reads w, w reads x.
inline uint32_t RotatedLanes(uint32_t dest) { return ((dest << 1) | (dest >> 3)) & 0xF; }

inline bool IsEfu(uint32_t code) { return code >= 0x70 && code <= 0x7E && (code & 3) != 3; }

// VF0 is constant and an empty mask names no lane, so neither can cause a stall or takes an entry.
// The decoders below add at most two reads per word, four per pair, so the limit of six is not
// reached.
void AddRead(VuDecodedPair& pair, uint32_t reg, uint32_t lanes) {
  if (reg == 0 || lanes == 0 || pair.readCount == VuDecodedPair::kMaxReads) return;
  pair.readRegister[pair.readCount] = reg;
  pair.readLanes[pair.readCount] = lanes;
  ++pair.readCount;
}

// Records which VF lanes the upper must wait for. Functions below 0x1C broadcast one lane of ft,
// chosen by the low two bits: 2 gives 8 >> 2 = 2, the z lane. NOP, code 0x2F, matches no branch
// and so waits for nothing.
void DecodeUpperReads(VuDecodedPair& pair, uint32_t upper) {
  const uint32_t function = upper & 0x3F;
  const uint32_t dest = Dest(upper);
  const uint32_t fs = Fs(upper);
  const uint32_t ft = Ft(upper);
  if (function < 0x1C) {
    AddRead(pair, fs, dest);
    AddRead(pair, ft, LaneBit(function & 3));
  } else if (function < 0x28) {
    AddRead(pair, fs, dest);
  } else if (function < 0x30) {
    // OPMSUB crosses x, y and z, so it waits for those three lanes whatever dest says.
    const uint32_t lanes = function == 0x2E ? 0xE : dest;
    AddRead(pair, fs, lanes);
    AddRead(pair, ft, lanes);
  } else if (function >= 0x3C) {
    const uint32_t code = Code11(upper);
    if (code < 0x10 || (code >= 0x18 && code < 0x1C)) {
      AddRead(pair, fs, dest);
      AddRead(pair, ft, LaneBit(code & 3));
    } else if (code == kUpperClip) {
      // CLIP judges x, y and z of fs against w of ft alone.
      AddRead(pair, fs, 0xE);
      AddRead(pair, ft, 0x1);
    } else if (code == 0x2E) {
      AddRead(pair, fs, 0xE);
      AddRead(pair, ft, 0xE);
    } else if (code >= 0x28 && code < 0x2E) {
      AddRead(pair, fs, dest);
      AddRead(pair, ft, dest);
    } else if (code < 0x28) {
      AddRead(pair, fs, dest);
    }
  }
}

// Records the VF lanes the lower reads and whether it waits for Q or P. Integer registers are not
// tracked, so a lower that reads only those adds no stall.
void DecodeLowerReads(VuDecodedPair& pair, uint32_t lower) {
  const uint32_t opcode = lower >> 25;
  const uint32_t dest = Dest(lower);
  const uint32_t fs = Fs(lower);
  if (opcode == 0x01) {
    AddRead(pair, fs, dest);
    return;
  }
  // Apart from the store above, only opcode 0x40 with functions 0x3C-0x3F records anything; these
  // are the forms that Code11 numbers.
  if (opcode != 0x40 || (lower & 0x3C) != 0x3C) return;
  const uint32_t code = Code11(lower);
  const uint32_t fsfLane = LaneBit(Fsf(lower));
  switch (code) {
    case 0x30:
    case 0x35:
    case 0x37:
      AddRead(pair, fs, dest);
      break;
    case 0x31:
      AddRead(pair, fs, RotatedLanes(dest));
      break;
    case 0x38:
    case 0x3A:
      AddRead(pair, fs, fsfLane);
      AddRead(pair, Ft(lower), LaneBit(Ftf(lower)));
      // There is one pending Q, so a second division has to wait for the first to be delivered or
      // it would overwrite it.
      pair.waitsForQ = 1;
      break;
    case 0x39:
      AddRead(pair, Ft(lower), LaneBit(Ftf(lower)));
      pair.waitsForQ = 1;
      break;
    case 0x3B:
      pair.waitsForQ = 1;
      break;
    case 0x3C:
    case 0x42:
    case 0x43:
      AddRead(pair, fs, fsfLane);
      break;
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
      AddRead(pair, fs, 0xE);
      break;
    case 0x74:
      // 0xC is x and y, and 0xA below is x and z: the lanes that the two atan2 cases of Efu use.
      AddRead(pair, fs, 0xC);
      break;
    case 0x75:
      AddRead(pair, fs, 0xA);
      break;
    case 0x76:
      AddRead(pair, fs, 0xF);
      break;
    case 0x78:
    case 0x79:
    case 0x7A:
    case 0x7C:
    case 0x7D:
    case 0x7E:
      AddRead(pair, fs, fsfLane);
      break;
    default:
      break;
  }
  if (IsEfu(code) || code == 0x7B) pair.waitsForP = 1;
}

// Reuses the slot's decode while both words are the same, so rewritten micro memory is noticed
// without looking at the generation. pc must be a pair address inside micro memory, as pc / 8
// indexes the table unchecked. The reference points into that table and changes if the slot is
// decoded again.
const VuDecodedPair& Decode(Vu& vu, uint32_t pc, uint32_t lower, uint32_t upper) {
  VuDecodedPair& pair = vu.decoded[pc / 8];
  if (pair.valid && pair.lower == lower && pair.upper == upper) return pair;
  pair = VuDecodedPair{};
  pair.lower = lower;
  pair.upper = upper;
  pair.valid = 1;
  pair.iBit = upper >> 31;
  DecodeUpperReads(pair, upper);
  pair.upperIsFmac = DecodeCop2Fmac(kCop2Prefix | (upper & kLow25), &pair.upperOp) ? 1 : 0;
  if (!pair.iBit) DecodeLowerReads(pair, lower);
  return pair;
}

// What the lower leaves pending until the upper has run.
struct LowerResult {
  // 0 means that no VF write is waiting; a lower aimed at VF0 is dropped the same way.
  uint32_t vfRegister = 0;
  uint32_t vfLanes = 0;
  uint32_t vfValue[4] = {};
  bool controlChanged = false;
  // Left uninitialised; it holds values only when controlChanged is set.
  uint32_t control[32];
  uint32_t controlWords = 0;  // which words of control it changed
  // Nonzero schedules a new Q this many cycles after the pair issues; 0 schedules none.
  uint32_t qLatency = 0;
  bool pSet = false;
  uint32_t pValue = 0;
  uint32_t pLatency = 0;
};

struct UpperResult {
  uint32_t vfRegister = 0;  // 0: wrote no VF register
  uint32_t vfLanes = 0;
  bool setsFlags = false;
  bool clip = false;
};

// Serves a single pair. Lower has to run before Upper, because its stores and moves must read VF
// registers that the upper has not yet overwritten.
class PairExecutor {
 public:
  PairExecutor(Vu& vu, uint32_t pc) : vu_(vu), r_(vu.registers), pc_(pc) {}

  void Lower(uint32_t lower, VuPairOutcome* outcome, LowerResult* result);
  void Upper(const VuDecodedPair& pair, UpperResult* result);

 private:
  // Integer registers hold 16 bits. The array goes on with the control words, so numbers from 16
  // up are refused here and read as 0.
  uint32_t Vi(uint32_t index) const { return index < 16 ? r_.vi[index] & 0xFFFF : 0; }
  void SetVi(uint32_t index, uint32_t value) {
    // Writes to VI0 are dropped, and values wrap: 0xFFFF + 1 is stored as 0.
    if (index >= 1 && index < 16) r_.vi[index] = value & 0xFFFF;
  }
  // Addresses count quadwords and wrap at the end of data memory: on VU0, 261 & 255 is 5, at byte
  // 80.
  uint32_t* Quadword(uint32_t address) {
    return reinterpret_cast<uint32_t*>(vu_.data +
                                       static_cast<uint64_t>(address & vu_.dataMask) * 16);
  }
  void ReportRead(uint32_t address, uint32_t lanes) {
    if (vu_.accesses != nullptr) vu_.accesses->Read(address & vu_.dataMask, lanes);
  }
  void ReportWrite(uint32_t address, uint32_t lanes) {
    if (vu_.accesses != nullptr) vu_.accesses->Write(address & vu_.dataMask, lanes);
  }
  // Offsets count pairs from the one after the branch: at pc 16 an offset of 2 gives 40 and -1
  // gives 16 again. The mask wraps the target and relies on the memory size being a power of two.
  uint32_t Target(int32_t offset) const {
    return (pc_ + 8 + 8 * static_cast<uint32_t>(offset)) &
           static_cast<uint32_t>(vu_.microBytes - 1);
  }

  void Load(uint32_t lower, uint32_t address, LowerResult* result);
  void Store(uint32_t lower, uint32_t address);
  void LoadInteger(uint32_t lower, uint32_t address);
  void StoreInteger(uint32_t lower, uint32_t address);
  void Special(uint32_t lower, LowerResult* result);
  void Code(uint32_t lower, LowerResult* result);
  void Efu(uint32_t lower, uint32_t code, LowerResult* result);
  void ThroughCop2(uint32_t lower, LowerResult* result);
  void SetFlagsFrom(const float lanes[4], uint32_t dest);

  Vu& vu_;
  lifted::Context& r_;
  uint32_t pc_;
};

// All four lanes are copied, but vfLanes limits what InterpretPair later writes to the register.
void PairExecutor::Load(uint32_t lower, uint32_t address, LowerResult* result) {
  const uint32_t dest = Dest(lower);
  ReportRead(address, dest);
  const uint32_t* const source = Quadword(address);
  result->vfRegister = Ft(lower);
  result->vfLanes = dest;
  std::memcpy(result->vfValue, source, 16);
}

void PairExecutor::Store(uint32_t lower, uint32_t address) {
  const uint32_t dest = Dest(lower);
  ReportWrite(address, dest);
  uint32_t* const target = Quadword(address);
  const float* const value = r_.vf[Fs(lower)];
  for (uint32_t lane = 0; lane < 4; ++lane) {
    if (dest & LaneBit(lane)) target[lane] = Bits(value[lane]);
  }
}

void PairExecutor::LoadInteger(uint32_t lower, uint32_t address) {
  const uint32_t dest = Dest(lower);
  if (dest == 0) return;
  // Takes the first lane set in dest, counting from x: 6 (y and z) shifts to 0x60000000, whose
  // single leading zero selects lane 1, y. The test for 0 above is needed because the count would
  // be 32, far outside the quadword.
  const uint32_t lane = static_cast<uint32_t>(std::countl_zero(dest << 28));
  ReportRead(address, LaneBit(lane));
  SetVi(Ft(lower), Quadword(address)[lane]);
}

void PairExecutor::StoreInteger(uint32_t lower, uint32_t address) {
  const uint32_t dest = Dest(lower);
  ReportWrite(address, dest);
  uint32_t* const target = Quadword(address);
  // Vi returns 16 bits, so the upper half of every word stored is 0.
  const uint32_t value = Vi(Ft(lower));
  for (uint32_t lane = 0; lane < 4; ++lane) {
    if (dest & LaneBit(lane)) target[lane] = value;
  }
}

// Runs the lower on the context and takes back what it changed, so that nothing it does is
// visible to the upper of the same pair.
void PairExecutor::ThroughCop2(uint32_t lower, LowerResult* result) {
  const uint32_t ft = Ft(lower);
  float savedFt[4];
  uint32_t savedControl[32];
  // ft is the one VF register saved, so a form sent this way must not write any other; such a
  // write would stay visible to the upper.
  std::memcpy(savedFt, r_.vf[ft], sizeof savedFt);
  std::memcpy(savedControl, r_.vi, sizeof savedControl);
  lifted::Cop2(r_, kCop2Prefix | (lower & kLow25));
  // The comparison is by bits, so a change from 0 to -0 counts, which comparing floats would miss.
  if (std::memcmp(savedFt, r_.vf[ft], sizeof savedFt) != 0) {
    result->vfRegister = ft;
    result->vfLanes = Dest(lower);
    std::memcpy(result->vfValue, r_.vf[ft], 16);
    std::memcpy(r_.vf[ft], savedFt, sizeof savedFt);
  }
  if (std::memcmp(savedControl, r_.vi, sizeof savedControl) != 0) {
    result->controlChanged = true;
    std::memcpy(result->control, r_.vi, sizeof savedControl);
    for (uint32_t i = 0; i < 32; ++i) {
      if (r_.vi[i] != savedControl[i]) result->controlWords |= 1u << i;
    }
    std::memcpy(r_.vi, savedControl, sizeof savedControl);
  }
}

// The EFU works in double on clamped inputs; its result is clamped, NaN as the largest float.
void PairExecutor::Efu(uint32_t lower, uint32_t code, LowerResult* result) {
  // Indexed by the low four bits of the code: 0x74 reads entry 4, 54 cycles. The zero entries
  // belong to codes that never get as far as the lookup.
  static constexpr uint32_t kLatency[16] = {11, 18, 18, 24, 54, 54, 12, 0,
                                            12, 18, 12, 0,  29, 54, 44, 0};
  const float* const fs = r_.vf[Fs(lower)];
  // Clamping keeps NaN and infinity out of the arithmetic, and in double the squares of even the
  // largest floats do not overflow.
  const auto in = [&](uint32_t lane) { return static_cast<double>(Float(Clamp(Bits(fs[lane])))); };
  const double x = in(0), y = in(1), z = in(2), w = in(3);
  const double f = in(Fsf(lower));
  const double square = x * x + y * y + z * z;
  double value = 0;
  switch (code) {
    case 0x70:
      value = square;
      break;
    case 0x71:
      value = 1.0 / square;
      break;
    case 0x72:
      value = std::sqrt(square);
      break;
    case 0x73:
      value = 1.0 / std::sqrt(square);
      break;
    case 0x74:
      value = std::atan2(y, x);
      break;
    case 0x75:
      value = std::atan2(z, x);
      break;
    case 0x76:
      value = x + y + z + w;
      break;
    case 0x78:
      value = std::sqrt(std::fabs(f));
      break;
    case 0x79:
      value = 1.0 / std::sqrt(std::fabs(f));
      break;
    case 0x7A:
      value = 1.0 / f;
      break;
    case 0x7C:
      value = std::sin(f);
      break;
    case 0x7D:
      value = std::atan(f);
      break;
    case 0x7E:
      value = std::exp(-f);
      break;
    default:
      return;
  }
  // A reciprocal of 0 is infinite here, and Clamp turns it into 0x7F7FFFFF; for -0 the result is
  // 0xFF7FFFFF.
  const float single = static_cast<float>(value);
  result->pSet = true;
  result->pValue = std::isnan(single) ? kMaxFloat : Clamp(Bits(single));
  result->pLatency = std::max(kLatency[code & 15], 1u);
}

void PairExecutor::Code(uint32_t lower, LowerResult* result) {
  const uint32_t code = Code11(lower);
  const uint32_t is = Fs(lower);
  const uint32_t it = Ft(lower);
  switch (code) {
    case 0x34:  // LQI
      // LQI uses the address before counting up, LQD counts down first. With 5 in the register LQI
      // loads quadword 5 and leaves 6, while LQD loads quadword 4 and leaves 4. On VI0 the count
      // is dropped and the address stays 0.
      Load(lower, Vi(is), result);
      SetVi(is, Vi(is) + 1);
      return;
    case 0x35:  // SQI
      // The fs field names the VF register to store, so the address register of both store forms
      // is in the ft field.
      Store(lower, Vi(it));
      SetVi(it, Vi(it) + 1);
      return;
    case 0x36:  // LQD
      SetVi(is, Vi(is) - 1);
      Load(lower, Vi(is), result);
      return;
    case 0x37:  // SQD
      SetVi(it, Vi(it) - 1);
      Store(lower, Vi(it));
      return;
    case 0x38:  // DIV
    case 0x39:  // SQRT
      // lifted::Cop2 puts the quotient in Q at once; ThroughCop2 takes it out again, and the
      // latency tells InterpretPair when to deliver it.
      ThroughCop2(lower, result);
      result->qLatency = 7;
      return;
    case 0x3A:  // RSQRT
      ThroughCop2(lower, result);
      result->qLatency = 13;
      return;
    case 0x3B:  // WAITQ: the stall was all
    case 0x7B:  // WAITP
      return;
    case 0x3E:  // ILWR
      LoadInteger(lower, Vi(is));
      return;
    case 0x3F:  // ISWR
      StoreInteger(lower, Vi(is));
      return;
    case 0x64:  // MFP
      result->vfRegister = it;
      result->vfLanes = Dest(lower);
      // This is the delivered P, not a pending one, and the decode adds no wait for it. A program
      // that wants the newest result has to wait with WAITP first.
      for (uint32_t& lane : result->vfValue) lane = vu_.p;
      return;
    case 0x68:  // XTOP
      SetVi(it, vu_.top);
      return;
    case 0x69:  // XITOP
      SetVi(it, vu_.itop);
      return;
    case 0x6C:
      Xgkick(vu_, Vi(is));
      return;
    default:
      break;
  }
  if (code >= 0x70 && code <= 0x7F) {
    Efu(lower, code, result);
    return;
  }
  ThroughCop2(lower, result);
}

void PairExecutor::Special(uint32_t lower, LowerResult* result) {
  const uint32_t function = lower & 0x3F;
  const uint32_t is = Fs(lower);
  const uint32_t it = Ft(lower);
  const uint32_t id = Fd(lower);
  switch (function) {
    case 0x30:
      SetVi(id, Vi(is) + Vi(it));
      return;
    case 0x31:
      SetVi(id, Vi(is) - Vi(it));
      return;
    case 0x32:
      // The id field serves as a signed 5-bit immediate: 31 becomes -1, so 4 in the source gives
      // 3.
      SetVi(it, Vi(is) + static_cast<uint32_t>(static_cast<int32_t>(id << 27) >> 27));
      return;
    case 0x34:
      SetVi(id, Vi(is) & Vi(it));
      return;
    case 0x33:
    case 0x35:
      SetVi(id, Vi(is) | Vi(it));
      return;
    default:
      break;
  }
  // From 0x3C up the function field is only a prefix, and the instruction is told by its 11-bit
  // form.
  if (function >= 0x3C) {
    Code(lower, result);
  } else {
    ThroughCop2(lower, result);
  }
}

void PairExecutor::Lower(uint32_t lower, VuPairOutcome* outcome, LowerResult* result) {
  const uint32_t opcode = lower >> 25;
  const uint32_t is = Fs(lower);
  const uint32_t it = Ft(lower);
  const int32_t imm11 = Imm11(lower);
  // Bits 21-24 go above the low 11 bits, giving 0 to 0x7FFF with no sign; imm12 takes just bit 21
  // and ends at 0xFFF.
  const uint32_t imm15 = (lower & 0x7FF) | ((lower >> 21) & 0xF) << 11;
  const uint32_t imm12 = (lower & 0x7FF) | ((lower >> 21) & 1) << 11;
  const uint32_t imm24 = lower & 0xFFFFFF;
  // Vi returns an unsigned value, so without this cast 0x8000 would not count as negative in the
  // branches below.
  const auto signedVi = [&](uint32_t index) { return static_cast<int16_t>(Vi(index)); };
  const auto branchIf = [&](bool taken) {
    // Only the target is recorded; the pair still runs to its end, and going there is the caller's
    // work. An untaken branch leaves the outcome as it was.
    if (taken) outcome->branchTarget = static_cast<int32_t>(Target(imm11));
  };
  switch (opcode) {
    case 0x00:
      Load(lower, Vi(is) + static_cast<uint32_t>(imm11), result);
      return;
    case 0x01:
      // Here fs is the VF register to store, so the base address comes from it rather than from is
      // as in the load.
      Store(lower, Vi(it) + static_cast<uint32_t>(imm11));
      return;
    case 0x04:
      LoadInteger(lower, Vi(is) + static_cast<uint32_t>(imm11));
      return;
    case 0x05:
      StoreInteger(lower, Vi(is) + static_cast<uint32_t>(imm11));
      return;
    case 0x08:
      SetVi(it, Vi(is) + imm15);
      return;
    case 0x09:
      SetVi(it, Vi(is) - imm15);
      return;
    case 0x10:
      // The 24-bit immediate covers the register fields, so the clipping tests put their 0 or 1 in
      // VI1.
      SetVi(1, (vu_.clipping & 0xFFFFFF) == imm24);
      return;
    case 0x11:
      // The latest value is set as well, or the next CLIP would shift its result into the old
      // history.
      vu_.clipping = vu_.latestClipping = imm24;
      return;
    case 0x12:
      SetVi(1, (vu_.clipping & imm24) != 0);
      return;
    case 0x13:
      SetVi(1, ((vu_.clipping | imm24) & 0xFFFFFF) == 0xFFFFFF);
      return;
    case 0x14:
      SetVi(it, (vu_.status & 0xFFF) == imm12);
      return;
    case 0x15:
      // Replaces bits 6-11 and keeps the rest. The latest status needs the same change: its sticky
      // bits are copied into each queued update, so bits cleared only in the visible status would
      // come back with the next delivery.
      vu_.status = (vu_.status & ~0xFC0u) | (imm12 & 0xFC0);
      vu_.latestStatus = (vu_.latestStatus & ~0xFC0u) | (imm12 & 0xFC0);
      return;
    case 0x16:
      SetVi(it, imm12 & vu_.status);
      return;
    case 0x17:
      SetVi(it, ((vu_.status & 0xFFF) | imm12) == 0xFFF);
      return;
    case 0x18:
      SetVi(it, (vu_.mac & 0xFFFF) == Vi(is));
      return;
    case 0x1A:
      SetVi(it, Vi(is) & vu_.mac);
      return;
    case 0x1B:
      SetVi(it, Vi(is) | (vu_.mac & 0xFFFF));
      return;
    case 0x1C:
      SetVi(it, vu_.clipping & 0xFFF);
      return;
    case 0x20:
      branchIf(true);
      return;
    case 0x21:
      branchIf(true);
      // The link is a pair number, not a byte address, and skips the pair after the branch: at pc
      // 16 it is 32 / 8 = 4. The register jumps below multiply by 8 to get back to bytes.
      SetVi(it, (pc_ + 16) / 8);
      return;
    case 0x24:
    case 0x25:
      // The target is read before the link is written, so a jump that uses one register for both
      // goes to its old value.
      outcome->branchTarget =
          static_cast<int32_t>((Vi(is) * 8) & static_cast<uint32_t>(vu_.microBytes - 1));
      if (opcode == 0x25) SetVi(it, (pc_ + 16) / 8);
      return;
    case 0x28:
      branchIf(signedVi(is) == signedVi(it));
      return;
    case 0x29:
      branchIf(signedVi(is) != signedVi(it));
      return;
    case 0x2C:
      branchIf(signedVi(is) < 0);
      return;
    case 0x2D:
      branchIf(signedVi(is) > 0);
      return;
    case 0x2E:
      branchIf(signedVi(is) <= 0);
      return;
    case 0x2F:
      branchIf(signedVi(is) >= 0);
      return;
    case 0x40:
      Special(lower, result);
      return;
    default:
      return;
  }
}

void PairExecutor::SetFlagsFrom(const float lanes[4], uint32_t dest) {
  VuIssueFlags(vu_, lanes, dest);
}

void PairExecutor::Upper(const VuDecodedPair& pair, UpperResult* result) {
  const uint32_t upper = pair.upper;
  const uint32_t function = upper & 0x3F;
  if (function >= 0x30 && function < 0x3C) return;
  // The filler value matches none of the code tests below, which leaves plain functions to the
  // later branches.
  const uint32_t code = function >= 0x3C ? Code11(upper) : 0xFFFFFFFF;
  if (code == kUpperNop) return;
  const uint32_t dest = Dest(upper);
  if (code == kUpperClip) {
    // The sign is removed, so each lane is tested against the range from -|w| to |w|.
    const float w = Float(Clamp(Bits(r_.vf[Ft(upper)][3])) & ~kSignBit);
    const float* const fs = r_.vf[Fs(upper)];
    uint32_t judgement = 0;
    for (uint32_t lane = 0; lane < 3; ++lane) {
      const float value = Float(Clamp(Bits(fs[lane])));
      // Each lane has two bits, above and below. With w = 1, x = 2, y = -3 and z = 0 the judgement
      // is 1 + 8 = 9.
      judgement |= (value > w ? 1u : 0u) << (2 * lane);
      judgement |= (value < -w ? 1u : 0u) << (2 * lane + 1);
    }
    // The mask keeps the newest three results of six bits each, so after the shift the history
    // stays within 24 bits. It builds on the latest value because the visible one may lag behind.
    vu_.latestClipping = ((vu_.latestClipping & 0x3FFFF) << 6) | judgement;
    result->setsFlags = true;
    result->clip = true;
    return;
  }
  if (pair.upperIsFmac) {
    const FmacOp& op = pair.upperOp;
    // Operations numbered from kMaximum on leave MAC and status alone.
    const bool flags = op.op < FmacOp::kMaximum;
    if (op.accumulator) {
      ExecuteFmac(r_, op);
      if (flags) SetFlagsFrom(r_.acc, dest);
    } else if (op.fd == 0) {
      // VF0 cannot take the result, but the flags still count, so the lanes are computed aside. An
      // operation without flags would have no effect at all and is skipped.
      if (flags) {
        uint32_t lanes[4];
        ComputeFmac(r_, op, lanes);
        std::memcpy(vu_.scratch, lanes, sizeof lanes);
        SetFlagsFrom(vu_.scratch, dest);
      }
    } else {
      ExecuteFmac(r_, op);
      result->vfRegister = op.fd;
      result->vfLanes = dest;
      if (flags) SetFlagsFrom(r_.vf[op.fd], dest);
    }
    result->setsFlags = flags;
    return;
  }
  const uint32_t word = kCop2Prefix | (upper & kLow25);
  if (function == 0x2E) {  // OPMSUB
    const uint32_t fd = Fd(upper);
    if (fd == 0) {
      // Only its flags: computed in a copy with VF1 as destination.
      lifted::Context copy = r_;
      // Clears the destination field in bits 6-10 and puts 1 there.
      lifted::Cop2(copy, (word & ~(0x1Fu << 6)) | 1u << 6);
      for (uint32_t lane = 0; lane < 4; ++lane) {
        vu_.scratch[lane] = (dest & LaneBit(lane)) ? copy.vf[1][lane] : 0.0f;
      }
      SetFlagsFrom(vu_.scratch, dest);
    } else {
      lifted::Cop2(r_, word);
      result->vfRegister = fd;
      result->vfLanes = dest;
      SetFlagsFrom(r_.vf[fd], dest);
    }
    result->setsFlags = true;
    return;
  }
  lifted::Cop2(r_, word);
  if (code == 0x2E) {  // OPMULA
    SetFlagsFrom(r_.acc, dest);
    result->setsFlags = true;
  } else if ((code >= 0x10 && code < 0x18) || code == 0x1D) {  // ITOF, FTOI, ABS
    // These write ft instead of fd and set no flags, so just the register is reported.
    result->vfRegister = Ft(upper);
    result->vfLanes = dest;
  }
}

}  // namespace

// Works out the flags of the dest lanes and keeps them as the latest values. Programs see them
// only after VuQueueFlags has queued them and DeliverVuPipeline has found them due.
void VuIssueFlags(Vu& vu, const float result[4], uint32_t dest) {
  uint32_t mac = 0;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    if (!(dest & LaneBit(lane))) continue;
    // After clamping, a denormal counts as zero.
    const uint32_t bits = Clamp(Bits(result[lane]));
    // With dest 0xC, x = -2 and y = 0 this sets bit 7 for the sign of x and bit 2 for the zero y,
    // so mac is 0x84.
    if (bits & kSignBit) mac |= 1u << (7 - lane);
    if ((bits & ~kSignBit) == 0) mac |= 1u << (3 - lane);
  }
  const uint32_t zero = (mac & 0xF) != 0 ? 1 : 0;
  const uint32_t sign = (mac & 0xF0) != 0 ? 1 : 0;
  vu.latestMac = mac;
  // Z and S are replaced while bits 6 and 7 only gather. The example above adds 1, 2, 0x40 and
  // 0x80, or 0xC3.
  vu.latestStatus = (vu.latestStatus & ~3u) | zero | sign << 1 | zero << 6 | sign << 7;
}

void VuQueueFlags(Vu& vu, bool clip) {
  if (vu.flagCount >= Vu::kFlagRingSize) return;  // retiring after 4 cycles, it never fills
  VuFlagUpdate& entry = vu.flagRing[(vu.flagHead + vu.flagCount) % Vu::kFlagRingSize];
  // Call this before the pair's cycle is counted: flags issued at cycle 10 are due at 14. All
  // values are stored, and the last two fields say which of them delivery may apply, so a CLIP
  // leaves MAC and status as they are.
  entry = VuFlagUpdate{vu.cycle + 4,
                       vu.latestMac,
                       vu.latestStatus,
                       vu.latestClipping,
                       static_cast<uint8_t>(clip ? 0 : 1),
                       static_cast<uint8_t>(clip ? 1 : 0)};
  ++vu.flagCount;
}

void DeliverVuPipeline(Vu& vu, uint64_t time) {
  // Updates are queued in issue order with one fixed delay, so the head is the earliest and the
  // loop can stop at the first that is not due.
  while (vu.flagCount > 0 && vu.flagRing[vu.flagHead].dueCycle <= time) {
    const VuFlagUpdate& entry = vu.flagRing[vu.flagHead];
    if (entry.setsMacStatus) {
      vu.mac = entry.mac;
      vu.status = (vu.status & ~3u) | (entry.status & 3);
      // Sticky bits are only ever added here; clearing them is left to the instruction that sets
      // the status.
      vu.status |= entry.status & 0xC0;
    }
    if (entry.setsClipping) vu.clipping = entry.clipping;
    vu.flagHead = (vu.flagHead + 1) % Vu::kFlagRingSize;
    --vu.flagCount;
  }
  if (vu.qPending && vu.qDueCycle <= time) {
    vu.registers.vi[kRegisterQ] = vu.pendingQ;
    vu.qPending = 0;
  }
  if (vu.pPending && vu.pDueCycle <= time) {
    vu.p = vu.pendingP;
    vu.pPending = 0;
  }
  // Covers Q and P only. Queued flags do not show in it, so it cannot tell a caller that no flags
  // are due.
  vu.nextPipelineEvent = std::min(vu.qPending ? vu.qDueCycle : Vu::kNoEvent,
                                  vu.pPending ? vu.pDueCycle : Vu::kNoEvent);
}

void InterpretPair(Vu& vu, uint32_t pc, VuPairOutcome* outcome) {
  uint32_t lower;
  uint32_t upper;
  // pc is used as it comes, without a mask, so the whole pair at pc must lie inside micro memory.
  std::memcpy(&lower, vu.micro + pc, 4);
  std::memcpy(&upper, vu.micro + pc + 4, 4);
  const VuDecodedPair& pair = Decode(vu, pc, lower, upper);
  lifted::Context& r = vu.registers;

  if (VuArrivalCounter != nullptr && pc / 8 < VuArrivalCounter->size()) {
    ++(*VuArrivalCounter)[pc / 8];
  }
  if (VuProbe != nullptr && VuProbe->pc == pc) {
    VuProbe->logged.push_back(r.vi[VuProbe->viRegister & 15] & 0xFFFF);
    if (++VuProbe->arrivals == VuProbe->perturbAt) {
      float& lane = r.vf[VuProbe->vfRegister & 31][VuProbe->vfLane & 3];
      // Scaling would leave 0 unchanged, so it becomes 1 instead; 2 becomes 2.5. It happens before
      // the stalls and execution, so this pair already reads the altered lane.
      lane = lane == 0.0f ? 1.0f : lane * 1.25f;
    }
  }

  for (uint32_t i = 0; i < pair.readCount; ++i) {
    VuWaitForLanes(vu, pair.readRegister[i], pair.readLanes[i]);
  }
  // With Q due at 17 and the clock at 12, the pair issues at 17.
  if (pair.waitsForQ && vu.qPending) vu.cycle = std::max(vu.cycle, vu.qDueCycle);
  if (pair.waitsForP && vu.pPending) vu.cycle = std::max(vu.cycle, vu.pDueCycle);
  // Must follow all the stalls, since results that came due during the wait have to be visible to
  // this pair.
  DeliverVuPipeline(vu, vu.cycle);

  PairExecutor executor(vu, pc);
  LowerResult lowerResult;
  if (!pair.iBit) executor.Lower(lower, outcome, &lowerResult);
  UpperResult upperResult;
  executor.Upper(pair, &upperResult);
  // VF0 is constant, so it is put back whatever the instructions did to it.
  r.vf[0][0] = r.vf[0][1] = r.vf[0][2] = 0.0f;
  r.vf[0][3] = 1.0f;
  if (pair.iBit) r.vi[kRegisterI] = lower;

  if (lowerResult.vfRegister != 0) {
    float* const target = r.vf[lowerResult.vfRegister];
    for (uint32_t lane = 0; lane < 4; ++lane) {
      if (!(lowerResult.vfLanes & LaneBit(lane))) continue;
      if (upperResult.vfRegister == lowerResult.vfRegister &&
          (upperResult.vfLanes & LaneBit(lane))) {
        continue;  // the upper wins a shared lane
      }
      target[lane] = Float(lowerResult.vfValue[lane]);
      // A later pair that reads this lane stalls until then.
      vu.readyTime[lowerResult.vfRegister][lane] = vu.cycle + 4;
    }
  }
  VuMarkWritten(vu, upperResult.vfRegister, upperResult.vfLanes);
  if (upperResult.setsFlags) VuQueueFlags(vu, upperResult.clip);

  if (lowerResult.qLatency != 0) {
    // ThroughCop2 reports no change when the new quotient equals the present Q; the register then
    // already holds the value to schedule.
    vu.pendingQ = lowerResult.controlChanged ? lowerResult.control[kRegisterQ] : r.vi[kRegisterQ];
    vu.qDueCycle = vu.cycle + lowerResult.qLatency;
    vu.qPending = 1;
    vu.nextPipelineEvent = std::min(vu.nextPipelineEvent, vu.qDueCycle);
  }
  // Only the words the lower changed: an undefined upper can write R through the macro form.
  if (lowerResult.controlChanged) {
    for (uint32_t i = 0; i < 32; ++i) {
      if (!(lowerResult.controlWords & (1u << i))) continue;
      // A scheduled Q arrives through pendingQ; copying it here would show it 7 or 13 cycles
      // early.
      if (i == kRegisterQ && lowerResult.qLatency != 0) continue;
      r.vi[i] = lowerResult.control[i];
    }
  }
  if (lowerResult.pSet) {
    vu.pendingP = lowerResult.pValue;
    vu.pDueCycle = vu.cycle + lowerResult.pLatency;
    vu.pPending = 1;
    vu.nextPipelineEvent = std::min(vu.nextPipelineEvent, vu.pDueCycle);
  }
  r.vi[0] = 0;
  ++vu.cycle;
  // The bit is only reported; running the pair that follows and then stopping is up to the caller.
  outcome->endBit = (upper >> 30) & 1;
}

}  // namespace ps2host
