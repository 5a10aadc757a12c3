// Each core of the SPU2 model after its voices: bus sums into sound memory, the mix mask, core 0
// into core 1, the AutoDMA input, the half-rate reverb in the core's work area and the main
// volume. Also the reverb set-up, the SPU log and the input dump.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sound/spu2.h"

namespace ps2host::iop {
namespace {

int32_t Clamp16(int64_t x) { return static_cast<int32_t>(std::clamp<int64_t>(x, -32768, 32767)); }
int32_t Signed16(uint32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); }
// Multiplies by a fraction with 15 bits after the point: 1000 by 0x4000 gives 500. The shift
// rounds down, not towards zero, so -1 by 0x4000 gives -1.
int32_t Scale(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 15); }

bool SpuLogOn() {
  static const bool on = std::getenv("PS2HOST_SPU_LOG") != nullptr;
  return on;
}

bool ReverbOff() {
  static const bool off = std::getenv("PS2HOST_SPU_NO_REVERB") != nullptr;
  return off;
}

// Opened at the first call, which CoreFrame makes only while a core streams, so a run without
// AutoDMA input creates no file. Both cores write to the same one.
std::FILE* InputDump() {
  static std::FILE* const file = OpenSpuInputDump();
  return file;
}

// An effect volume: bit 15 is full scale, otherwise bit 14 becomes the sign.
int32_t EffectVolume(uint32_t x) { return (x & 0x8000) != 0 ? 0x7FFF : Signed16(x << 1); }

uint32_t Magnitude(int32_t x) {
  return static_cast<uint32_t>(x < 0 ? -static_cast<int64_t>(x) : x);
}

// Holds just the taps that are not zero; odd delays other than the centre, 19, have none. The even
// taps add up to 16382 and the centre is 16384, so a steady signal passes almost unchanged, while
// one with a zero in every other place comes out at half size.
constexpr struct {
  int delay;
  int coefficient;
} kResampleTaps[] = {{0, -1},     {2, 2},     {4, -10},    {6, 35},     {8, -103},   {10, 266},
                     {12, -616},  {14, 1332}, {16, -2960}, {18, 10246}, {19, 16384}, {20, 10246},
                     {22, -2960}, {24, 1332}, {26, -616},  {28, 266},   {30, -103},  {32, 35},
                     {34, -10},   {36, 2},    {38, -1}};

}  // namespace

// Indexed by effect mode. ReverbStep reads registers 0-1 and 10-29 as offsets in units of 8 bytes
// and the others as signed 16-bit gains, so 0x8000 in the last two negates the input.
const Spu2ReverbPreset kSpu2ReverbPresets[10] = {
    {{0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001,
      0x0001, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001, 0x0001, 0x0000, 0x0000,
      0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000},
     1},
    {{0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
      0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0336, 0x01B7, 0x0335, 0x01B6, 0x0334, 0x01B5,
      0x0334, 0x01B5, 0x0334, 0x01B5, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000},
     620},
    {{0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0, 0x03E4,
      0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266, 0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135,
      0x01D2, 0x00B7, 0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000},
     500},
    {{0x00B1, 0x007F, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
      0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305,
      0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000},
     1156},
    {{0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680, 0x5680, 0x52C0, 0x0DFB,
      0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973, 0x0B59, 0x08DA, 0x08D9, 0x05E9, 0x07EC, 0x04B0,
      0x06EF, 0x03D2, 0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA, 0x8000, 0x8000},
     1790},
    {{0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000, 0x6000, 0x5C00, 0x15BA,
      0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1, 0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4, 0x07C1,
      0x0A00, 0x06CD, 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A, 0x8000, 0x8000},
     2782},
    {{0x033D, 0x0231, 0x7E00, 0x5000, 0xB400, 0xB000, 0x4C00, 0xB000, 0x6000, 0x5400, 0x1ED6,
      0x1A31, 0x1D14, 0x183B, 0x1BC2, 0x16B2, 0x1A32, 0x15EF, 0x15EE, 0x1055, 0x1334, 0x0F2D,
      0x11F6, 0x0C5D, 0x1056, 0x0AE1, 0x0AE0, 0x07A2, 0x0464, 0x0232, 0x8000, 0x8000},
     3948},
    {{0x0003, 0x0003, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x8100, 0x0000, 0x0000, 0x1FFD,
      0x0FFD, 0x1009, 0x0009, 0x0000, 0x0000, 0x1009, 0x0009, 0x1FFF, 0x1FFF, 0x1FFE, 0x1FFE,
      0x1FFE, 0x1FFE, 0x1FFE, 0x1FFE, 0x1008, 0x1004, 0x0008, 0x0004, 0x8000, 0x8000},
     6148},
    {{0x0003, 0x0003, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x1FFD,
      0x0FFD, 0x1009, 0x0009, 0x0000, 0x0000, 0x1009, 0x0009, 0x1FFF, 0x1FFF, 0x1FFE, 0x1FFE,
      0x1FFE, 0x1FFE, 0x1FFE, 0x1FFE, 0x1008, 0x1004, 0x0008, 0x0004, 0x8000, 0x8000},
     6148},
    {{0x0017, 0x0013, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0x8500, 0x5F80, 0x54C0, 0x0371,
      0x02AF, 0x02E5, 0x01DF, 0x02B0, 0x01D7, 0x0358, 0x026A, 0x01D6, 0x011E, 0x012D, 0x00B1,
      0x011F, 0x0059, 0x01A0, 0x00E3, 0x0058, 0x0040, 0x0028, 0x0014, 0x8000, 0x8000},
     960},
};

// The mask makes the look back wrap around the ring: index 5 with delay 19 reads entry 50. The tap
// magnitudes add up to 47526, about 1.45 times full scale, so the result can exceed 16 bits and
// callers have to clamp it.
int32_t ReverbResample(const int32_t* history, uint32_t index) {
  int64_t sum = 0;
  for (const auto& tap : kResampleTaps) {
    sum += static_cast<int64_t>(tap.coefficient) * history[(index - tap.delay) & 63];
  }
  return static_cast<int32_t>(sum >> 15);
}

std::FILE* OpenSpuInputDump() {
  const char* const path = std::getenv("PS2HOST_SPU_INPUT_DUMP");
  if (path == nullptr) return nullptr;
  return std::fopen(path, "wb");
}

int Spu2::SetEffectAttr(unsigned core, uint32_t mode, int32_t depthL, int32_t depthR,
                        uint32_t delay, uint32_t feedback) {
  const uint32_t m = mode & ~0x100u;
  if (m > 9) return -1;
  Spu2Core& c = cores[core & 1];
  c.effectMode = m;
  c.effectDepthL = static_cast<uint32_t>(depthL);
  c.effectDepthR = static_cast<uint32_t>(depthR);
  c.effectDelay = m == 7 || m == 8 ? 0x80 : 0;
  c.effectFeedback = m == 7 ? 0x80 : 0;
  const Spu2ReverbPreset& preset = kSpu2ReverbPresets[m];
  std::copy(std::begin(preset.registers), std::end(preset.registers), c.reverb);
  if (m == 7 || m == 8) {
    // Rebuilds the entries that depend on the delay, starting from the preset's own values. A
    // delay of 127 gives d = 4064 and reproduces the table: register 10 becomes 8128 + 64 - 3 =
    // 0x1FFD and register 12 becomes 9 + 4064 + 32 = 0x1009.
    const uint32_t d = delay * 32;
    const uint16_t* p = preset.registers;
    c.reverb[7] = static_cast<uint16_t>(feedback * 0x102);
    c.reverb[10] = static_cast<uint16_t>(2 * d + 0x40 - p[0]);
    c.reverb[11] = static_cast<uint16_t>(d + 0x20 - p[1]);
    c.reverb[12] = static_cast<uint16_t>(p[13] + d + 0x20);
    c.reverb[16] = static_cast<uint16_t>(p[17] + d + 0x20);
    c.reverb[26] = static_cast<uint16_t>(p[28] + d + 0x20);
    c.reverb[27] = static_cast<uint16_t>(p[29] + d + 0x20);
  }
  c.evolL = static_cast<uint32_t>(depthL) & 0xFFFF;
  c.evolR = static_cast<uint32_t>(depthR) & 0xFFFF;
  const uint32_t end = WorkAreaEnd(core);
  // The area is measured back from its end, so a larger preset starts lower in sound memory, and a
  // custom eea has to be set before this call.
  c.esa = (end - 16 * preset.workSize + 2) & kSoundAddressMask;
  c.reverbPos = 0;
  if ((mode & 0x100) != 0) {
    for (uint32_t a = c.esa; a <= end && a < kSoundMemoryBytes; ++a) ram[a] = 0;
  }
  return 0;
}

// Moves one frame from the AutoDMA buffer into the input ring. The buffer holds blocks of 256 left
// samples followed by 256 right ones: frame 300 has its left sample at byte 1024 + 2 * 44 = 1112
// and its right one at 1624. inputSize has to be at least 1024, as frames is a divisor here.
void Spu2::StreamInput(unsigned c, uint32_t ring) {
  Spu2Core& core = cores[c];
  const uint32_t frames = (core.inputSize / 4) & ~0xFFu;
  const uint32_t p = core.inputPos;
  const uint32_t left = ((4 * p) & ~0x3FFu) + 2 * (p & 0xFF);
  const uint8_t* const data = core.inputData;
  Store(ring, static_cast<int16_t>(data[left] | (data[left + 1] << 8)));
  Store(ring + 0x400, static_cast<int16_t>(data[left + 512] | (data[left + 513] << 8)));
  const uint32_t next = (p + 1) % frames;
  core.inputPos = next;
  if (next % (frames / 2) != 0) return;
  // This is the half about to be played, not the finished one: with 512 frames, next = 256 gives 1
  // and next = 0 gives 0.
  const uint32_t half = next / (frames / 2);
  ++core.inputHalves;
  const uint32_t halfBytes = core.inputSize / 2;
  const uint8_t* const start = data + half * halfBytes;
  uint64_t hash = 0x14650FB0739D0383ull;
  bool allZero = true;
  for (uint32_t i = 0; i + 8 <= halfBytes; i += 8) {
    uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | start[i + b];
    allZero = allZero && word == 0;
    hash = (hash ^ word) * 0x100000001B3ull;
  }
  // An unchanged hash since this half last came up means that it was not refilled in time or was
  // refilled with the same data. Silence is left out, as it repeats naturally.
  if (!allZero && hash == core.inputHash[half]) ++core.inputStale;
  core.inputHash[half] = hash;
  if (dma_ != nullptr && *dma_) {
    (*dma_)(c);
    stop_ = true;
  }
}

// sums holds dry left, dry right, wet left and wet right. Core 0 has to run first in a frame,
// because core 1 mixes in its output through core0L and core0R. The reverb comes after the input,
// which can feed it, and the main volume comes last.
void Spu2::CoreFrame(unsigned c, uint64_t frame, uint32_t r, int32_t sums[4], int32_t& outL,
                     int32_t& outR, int32_t core0L, int32_t core0R) {
  Spu2Core& core = cores[c];
  if (SpuLogOn()) {
    core.peakVoices = std::max({core.peakVoices, Magnitude(sums[0]), Magnitude(sums[1])});
  }
  const int32_t dryL = Clamp16(sums[0]);
  const int32_t dryR = Clamp16(sums[1]);
  const int32_t wetL = Clamp16(sums[2]);
  const int32_t wetR = Clamp16(sums[3]);
  // Each bus has its own 0x400-byte ring, written before the mix mask applies. For core 1 and r =
  // 0x10 the four addresses are 0x3010, 0x3410, 0x3810 and 0x3C10.
  const uint32_t bus = 0x2000 + 0x1000 * c + r;
  const int32_t busValues[4] = {dryL, dryR, wetL, wetR};
  for (uint32_t k = 0; k < 4; ++k) {
    Store(bus + 0x400 * k, busValues[k]);
    TestIrq(bus + 0x400 * k, bus + 0x400 * k + 2);
  }
  const uint32_t mmix = core.mmix;
  outL = (mmix & 0x800) != 0 ? dryL : 0;
  outR = (mmix & 0x400) != 0 ? dryR : 0;
  int32_t effL = (mmix & 0x200) != 0 ? wetL : 0;
  int32_t effR = (mmix & 0x100) != 0 ? wetR : 0;
  if (c == 1) {
    const int32_t cL = Scale(Signed16(core.avolL), core0L);
    const int32_t cR = Scale(Signed16(core.avolR), core0R);
    if ((mmix & 8) != 0) outL += cL;
    if ((mmix & 4) != 0) outR += cR;
    if ((mmix & 2) != 0) effL += cL;
    if ((mmix & 1) != 0) effR += cR;
  }

  const uint32_t ring = (c == 0 ? 0x4000 : 0x4800) + r;
  // Read once, because the callback inside StreamInput may change inputData while the dump below
  // still concerns this frame.
  const bool streaming = core.inputData != nullptr;
  if (streaming) StreamInput(c, ring);
  TestIrq(ring, ring + 2);
  // The input is taken from sound memory even without a stream, so samples placed in the ring by
  // other means are heard too.
  const int32_t left = Load(ring);
  TestIrq(ring + 0x400, ring + 0x402);
  const int32_t right = Load(ring + 0x400);
  if (streaming && InputDump() != nullptr) {
    const int16_t samples[2] = {static_cast<int16_t>(left), static_cast<int16_t>(right)};
    std::fwrite(samples, sizeof samples, 1, InputDump());
  }
  const int32_t inL = Scale(Signed16(core.bvolL), left);
  const int32_t inR = Scale(Signed16(core.bvolR), right);
  if (SpuLogOn()) core.peakInput = std::max({core.peakInput, Magnitude(inL), Magnitude(inR)});
  if ((mmix & 0x80) != 0) outL += inL;
  if ((mmix & 0x40) != 0) outR += inR;

  // While the effect is off, the reverb histories and its position in the work area stand still.
  if ((core.attr & 4) != 0 && !ReverbOff()) {
    ReverbStage(c, frame, effL, effR, inL, inR, outL, outR);
  }

  Spu2Sweep(core.mvolSweepL, core.curMvolL, core.mvolCountL);
  Spu2Sweep(core.mvolSweepR, core.curMvolR, core.mvolCountR);
  outL = Scale(Clamp16(outL), core.curMvolL);
  outR = Scale(Clamp16(outR), core.curMvolR);
  if (c == 0) {
    Store(0x1000 + r, outL);
    TestIrq(0x1000 + r, 0x1002 + r);
    Store(0x1400 + r, outR);
    TestIrq(0x1400 + r, 0x1402 + r);
  }
  // Needed after scaling as well: -32768 at a volume of -32768 gives 32768, one above the range.
  outL = Clamp16(outL);
  outR = Clamp16(outR);
}

// Runs the reverb at half rate. Each frame enters the input history, odd frames filter that
// history and run one ReverbStep, and even frames put a zero into the output history, which the
// same filter then smooths back to the full rate.
void Spu2::ReverbStage(unsigned c, uint64_t frame, int32_t effL, int32_t effR, int32_t inL,
                       int32_t inR, int32_t& outL, int32_t& outR) {
  Spu2Core& core = cores[c];
  const uint32_t k = core.revIndex + 1;
  core.revIndex = k;
  core.revInL[k & 63] = Clamp16(static_cast<int64_t>(effL) + ((core.mmix & 0x20) != 0 ? inL : 0));
  core.revInR[k & 63] = Clamp16(static_cast<int64_t>(effR) + ((core.mmix & 0x10) != 0 ? inR : 0));
  if ((frame & 1) != 0) {
    const int32_t lds = Clamp16(ReverbResample(core.revInL, k));
    const int32_t rds = Clamp16(ReverbResample(core.revInR, k));
    // Unsigned arithmetic covers a start beyond the end: esa = end + 1 gives 0 and a higher one
    // wraps to a huge size, and both skip the step. ReverbStep divides by this size, so it must
    // not be 0.
    const uint32_t size = WorkAreaEnd(c) + 1 - core.esa;
    if (size != 0 && size <= kSoundMemoryBytes) ReverbStep(c, lds, rds);
    core.revOutL[k & 63] = core.reverbOutL;
    core.revOutR[k & 63] = core.reverbOutR;
  } else {
    core.revOutL[k & 63] = 0;
    core.revOutR[k & 63] = 0;
  }
  // Half of the output history is zeros, which halves the level, so the result is doubled before
  // it is clamped.
  const int32_t returnL = Clamp16(2 * static_cast<int64_t>(ReverbResample(core.revOutL, k)));
  const int32_t returnR = Clamp16(2 * static_cast<int64_t>(ReverbResample(core.revOutR, k)));
  if (SpuLogOn()) {
    core.peakReverb = std::max({core.peakReverb, Magnitude(returnL), Magnitude(returnR)});
  }
  outL += Scale(EffectVolume(core.evolL), returnL);
  outR += Scale(EffectVolume(core.evolR), returnR);
}

// One reverb step for both sides: reflections into slots 10, 11, 18 and 19, a weighted sum of four
// delayed taps per side, then two all-pass stages. Offsets are relative to reverbPos, which moves
// on by one sample per step, so the area acts as a delay line and lower offsets hold older sound.
// In preset 1, register 0 is 0x7D, or 1000 bytes: 500 steps, about 20.8 ms.
void Spu2::ReverbStep(unsigned c, int32_t lds, int32_t rds) {
  Spu2Core& core = cores[c];
  const uint64_t base = core.esa;
  const uint64_t p = core.reverbPos;
  const uint64_t size = WorkAreaEnd(c) + 1 - core.esa;
  auto v = [&core](int n) { return static_cast<int64_t>(Signed16(core.reverb[n])); };
  auto o = [&core, size](int n) { return (8 * static_cast<uint64_t>(core.reverb[n])) % size; };
  auto place = [base, p, size](uint64_t offset) {
    return static_cast<uint32_t>((base + (offset + p) % size) & 0x1FFFFE);
  };
  auto at = [&](int n) { return place(o(n)); };
  // The sample 2 bytes lower is what the previous step wrote through the same register. Adding
  // size first keeps the unsigned difference from wrapping below zero, and 2 % size covers tiny
  // areas.
  auto before = [&](int n) { return place((o(n) + size - 2 % size) % size); };
  auto less = [&](int n, int j) { return place((o(n) + size - o(j)) % size); };
  auto read = [this](uint32_t a) { return static_cast<int64_t>(Load(a)); };
  auto write = [this](uint32_t a, int64_t value) { Store(a, Clamp16(value)); };
  auto mul = [](int64_t a, int64_t b) { return (a * b) >> 15; };

  const int64_t lin = mul(v(30), lds);
  const int64_t rin = mul(v(31), rds);
  // The reads come before the four writes because registers may point at the same slot.
  const int64_t a = read(at(16)), b = read(before(10)), cc = read(at(17)), d = read(before(11));
  const int64_t e = read(at(25)), f = read(before(18)), g = read(at(24)), h = read(before(19));
  // A one-pole low-pass: the old value b moves towards reflection plus input by the share v(2).
  // From 0 towards 1000, a gain of 0x4000 gives 500.
  write(at(10), b + mul(mul(a, v(7)) + lin - b, v(2)));
  write(at(11), d + mul(mul(cc, v(7)) + rin - d, v(2)));
  write(at(18), f + mul(mul(e, v(7)) + lin - f, v(2)));
  write(at(19), h + mul(mul(g, v(7)) + rin - h, v(2)));

  const int32_t lc = static_cast<int32_t>(mul(read(at(12)), v(3)) + mul(read(at(14)), v(4)) +
                                          mul(read(at(20)), v(5)) + mul(read(at(22)), v(6)));
  const int32_t rc = static_cast<int32_t>(mul(read(at(13)), v(3)) + mul(read(at(15)), v(4)) +
                                          mul(read(at(21)), v(5)) + mul(read(at(23)), v(6)));

  const int32_t l1 = Clamp16(lc - mul(read(less(26, 0)), v(8)));
  write(at(26), l1);
  // Read again after the write, not reused from above: with register 0 at 0, as in preset 0, this
  // is the slot just written and has to give the new value.
  const int64_t t = read(less(26, 0));
  const int32_t r1 = Clamp16(rc - mul(read(less(27, 0)), v(8)));
  write(at(27), r1);
  const int64_t u = read(less(27, 0));

  const int32_t l2 = Clamp16(t + mul(v(8), l1) - mul(read(less(28, 1)), v(9)));
  write(at(28), l2);
  const int64_t t2 = read(less(28, 1));
  const int32_t r2 = Clamp16(u + mul(v(8), r1) - mul(read(less(29, 1)), v(9)));
  write(at(29), r2);
  const int64_t u2 = read(less(29, 1));

  core.reverbOutL = Clamp16(t2 + mul(v(9), l2));
  core.reverbOutR = Clamp16(u2 + mul(v(9), r2));
  core.reverbPos = static_cast<uint32_t>((p + 2) % size);
}

void Spu2::PrintLog() {
  const uint64_t second = samplesOut / kSpu2Rate;
  // lastLogSecond starts at the highest value, so the first call prints; after that there is one
  // report per second of output, and its peaks and counts cover the time since the last.
  if (second == lastLogSecond) return;
  lastLogSecond = second;
  for (unsigned c = 0; c < 2; ++c) {
    Spu2Core& core = cores[c];
    unsigned sounding = 0;
    unsigned sweeping = 0;
    std::string sweeps;
    unsigned loudest = 0;
    for (unsigned v = 0; v < 24; ++v) {
      const Spu2Voice& voice = core.voices[v];
      // Compared before the phase test, so a voice that was loud and has since stopped can still
      // be named.
      if (core.peakVoice[v] > core.peakVoice[loudest]) loudest = v;
      if (voice.phase == 0 || voice.pitch == 0) continue;
      ++sounding;
      if (((voice.volL | voice.volR) & 0x8000) == 0) continue;
      ++sweeping;
      char item[32];
      std::snprintf(item, sizeof item, " %u:%04X/%04X", v, voice.volL, voice.volR);
      sweeps += item;
    }
    char input[64] = "";
    if (core.inputHalves != 0) {
      std::snprintf(input, sizeof input, "; input: %u halves, %u stale", core.inputHalves,
                    core.inputStale);
    }
    const Spu2Voice& l = core.voices[loudest];
    std::fprintf(stderr,
                 "[spu2] core %u: %u voices sounding, %u sweeping%s; main %04X/%04X, effect "
                 "%04X/%04X%s; mmix %03X avol %04X/%04X bvol %04X/%04X; peaks: voices %d, input "
                 "%d, reverb %d; loudest %u (%d): pitch %04X ssa %05X nax %05X adsr %04X/%04X vol "
                 "%04X/%04X\n",
                 c, sounding, sweeping, sweeps.c_str(), core.mvolL, core.mvolR, core.evolL,
                 core.evolR, input, core.mmix, core.avolL, core.avolR, core.bvolL, core.bvolR,
                 static_cast<int>(core.peakVoices), static_cast<int>(core.peakInput),
                 static_cast<int>(core.peakReverb), loudest,
                 static_cast<int>(core.peakVoice[loudest]), l.pitch, l.ssa, l.nax, l.adsr1, l.adsr2,
                 l.volL, l.volR);
    core.inputHalves = 0;
    core.inputStale = 0;
    core.peakVoices = core.peakInput = core.peakReverb = 0;
    std::fill(std::begin(core.peakVoice), std::end(core.peakVoice), 0u);
  }
}

}  // namespace ps2host::iop
