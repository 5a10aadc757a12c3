/*
 * Decodes MPEG macroblocks and single codes for the IPU, and loads its quantiser matrices and
 * colour table. IpuBdec takes six blocks through code lookup, dequantising and the inverse DCT and
 * appends 384 signed 16-bit samples; the other commands leave a result or a table in IpuState. A
 * command first skips the bit count in the low six bits of its command word. A read can throw
 * NeedData, upon which the command is later run again from its first bit, so output and busy
 * change only after the last read.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "video/ipu.h"
#include "video/ipu_reader.h"
#include "video/mpeg2_tables.h"

namespace ps2host {
namespace {

struct IpuIdctBasis {
  double basis[8][8];      // [n][k] = C(k)/2 cos((2n + 1)k pi / 16)
  double transpose[8][8];  // [k][n]
  IpuIdctBasis() {
    const double pi = std::acos(-1.0);
    for (int n = 0; n < 8; ++n) {
      for (int k = 0; k < 8; ++k) {
        const double c = k == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
        basis[n][k] = c / 2.0 * std::cos((2 * n + 1) * k * pi / 16.0);
        transpose[k][n] = basis[n][k];
      }
    }
  }
};

const IpuIdctBasis& Basis() {
  static const IpuIdctBasis basis;
  return basis;
}

uint32_t FirstBits(uint32_t command) { return command & 0x3F; }

// Looks a code up on the next 16 bits; 0 when the code is invalid (nothing consumed).
unsigned Lookup(IpuReader& reader, const Mpeg2VlcTable& table, int32_t& value) {
  // Sixteen bits must be present even for a shorter code, so one near the end of the input waits
  // for more data.
  const uint32_t index = reader.Peek(16);
  const uint32_t entry = table.Find(index);
  const unsigned length = Mpeg2VlcTable::LengthOf(entry);
  if (length == 0) return 0;
  value = Mpeg2VlcTable::ValueOf(entry);
  reader.position += length;
  return length;
}

int32_t SignExtend(uint32_t bits, unsigned width) {
  const uint32_t sign = 1u << (width - 1);
  // Flipping the sign bit and subtracting its weight extends it: for width 12, 0xFFF becomes 0x7FF
  // - 0x800 = -1.
  return static_cast<int32_t>((bits ^ sign) - sign);
}

struct BlockContext {
  bool intra;
  bool mpeg1;
  bool tableOne;
  const uint8_t* matrix;
  const uint8_t* scan;
  int32_t quantiserScale;
  unsigned shift;
};

// Run/level pairs into coefficients, up to the end of block or a code error (ECD).
void DecodeCoefficients(IpuState& s, IpuReader& r, const BlockContext& b, int32_t* coefficients,
                        int index) {
  const Mpeg2VlcTable& table = b.tableOne ? DctTableOne() : DctTableZero();
  bool first = !b.intra;
  for (;;) {
    int32_t run = 0;
    int32_t level = 0;
    // The first code of a non-intra block cannot be end of block, so a leading 1 stands for run 0,
    // level 1, followed by its sign bit.
    if (first && r.Peek(1) == 1) {
      r.position += 1;
      level = r.Read(1) ? -1 : 1;
    } else {
      int32_t value = 0;
      if (Lookup(r, table, value) == 0) {
        s.control |= kIpuEcd;
        return;
      }
      if (value == kDctEndOfBlock) return;
      if (value == kDctEscape) {
        run = static_cast<int32_t>(r.Read(6));
        if (!b.mpeg1) {
          level = SignExtend(r.Read(12), 12);
        } else {
          level = SignExtend(r.Read(8), 8);
          // MPEG-1 escapes use a second byte for levels that 8 bits cannot hold: 0 then 200 gives
          // 200, and -128 then 56 gives 56 - 256 = -200.
          if (level == 0) {
            level = static_cast<int32_t>(r.Read(8));
          } else if (level == -128) {
            level = static_cast<int32_t>(r.Read(8)) - 256;
          }
        }
      } else {
        run = value >> 8;
        level = value & 0xFF;
        if (r.Read(1)) level = -level;
      }
    }
    first = false;
    const int i = index + run;
    if (i >= 64) {
      s.control |= kIpuEcd;
      return;
    }
    const uint32_t m = static_cast<uint32_t>(std::abs(level));
    // Level 3 with weight 16 and scale 8 gives 3 * 16 * 8 >> 4 = 24 for intra and 7 * 16 * 8 >> 5
    // = 28 otherwise.
    uint32_t v = (b.intra ? m : 2 * m + 1) * b.matrix[i] * static_cast<uint32_t>(b.quantiserScale);
    v >>= b.shift;
    // MPEG-1 makes even values odd by moving them towards zero, 24 to 23, and leaves odd ones
    // alone; this replaces the parity step in IpuBdec.
    if (b.mpeg1 && v != 0) v = (v - 1) | 1;
    int32_t signedValue = level < 0 ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
    signedValue = std::clamp(signedValue, -2048, 2047);
    coefficients[b.scan[i]] = signedValue;
    index = i + 1;
  }
}

}  // namespace

// Transforms the rows into t, then the columns. A zero coefficient adds nothing, so its inner loop
// is skipped. A lone DC of 1024 gives 1024 / 8 = 128 in every sample.
void IpuInverseDct(const int32_t coefficients[64], int32_t samples[64]) {
  const IpuIdctBasis& basis = Basis();
  double t[8][8] = {};
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      const int32_t f = coefficients[v * 8 + u];
      if (f == 0) continue;
      for (int x = 0; x < 8; ++x) t[v][x] += f * basis.transpose[u][x];
    }
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      double f = 0;
      for (int v = 0; v < 8; ++v) f += basis.basis[y][v] * t[v][x];
      samples[y * 8 + x] = std::clamp(static_cast<int32_t>(std::floor(f + 0.5)), -256, 255);
    }
  }
}

void IpuBdec(IpuState& s, IpuReader& r) {
  const uint32_t command = s.command;
  r.position += FirstBits(command);
  const uint32_t qsc = (command >> 16) & 0x1F;
  const bool dt = (command >> 25) & 1;
  const bool dcr = (command >> 26) & 1;
  const bool intra = (command >> 27) & 1;
  const uint32_t idp = (s.control >> kIpuIdpShift) & 3;
  const int32_t quantiserScale =
      (s.control & kIpuQst) ? kNonLinearQuantiserScale[qsc] : static_cast<int32_t>(qsc * 2);
  if (dcr) {
    // The reset value is mid grey at any precision: 128 << idp, shifted by 3 - idp below, is 1024,
    // which the inverse DCT turns into 128.
    for (int32_t& p : s.dcPredictor) p = 128 << idp;
  }
  uint32_t pattern = 63;
  if (!intra) {
    int32_t value = 0;
    if (Lookup(r, CodedBlockPatternTable(), value) == 0) {
      s.control |= kIpuEcd;
      // A bad pattern code leaves all six blocks at zero, but the macroblock is still output.
      value = 0;
    }
    pattern = static_cast<uint32_t>(value);
    s.control = (s.control & ~(0x3Fu << kIpuCbpShift)) | pattern << kIpuCbpShift;
  }
  const BlockContext context{intra,
                             (s.control & kIpuMp1) != 0,
                             intra && (s.control & kIpuIvf) != 0,
                             intra ? s.intraMatrix : s.nonIntraMatrix,
                             (s.control & kIpuAs) ? kAlternateScan : kZigzagScan,
                             quantiserScale,
                             intra ? 4u : 5u};
  int16_t out[384] = {};
  for (int b = 0; b < 6; ++b) {
    int32_t coefficients[64] = {};
    bool decoded = false;
    // Bit 5 belongs to block 0 and bit 0 to block 5.
    if (pattern & (1u << (5 - b))) {
      decoded = true;
      int index = 0;
      bool blockOk = true;
      if (intra) {
        int32_t size = 0;
        const Mpeg2VlcTable& table = b < 4 ? DcSizeLumaTable() : DcSizeChromaTable();
        if (Lookup(r, table, size) == 0) {
          s.control |= kIpuEcd;
          blockOk = false;
        } else {
          int32_t differential = 0;
          if (size > 0) {
            const uint32_t bits = r.Read(static_cast<unsigned>(size));
            // A leading 0 bit marks a negative difference: with size 3, 101 is 5 and 010 is 2 - 7
            // = -5.
            differential = (bits >> (size - 1)) ? static_cast<int32_t>(bits)
                                                : static_cast<int32_t>(bits) - ((1 << size) - 1);
          }
          int32_t& predictor = s.dcPredictor[b < 4 ? 0 : b - 3];
          predictor += differential;
          coefficients[0] = predictor << (3 - idp);
          index = 1;
        }
      }
      // A code error ends the loop only; an invalid DC size skips mismatch control too.
      if (blockOk) DecodeCoefficients(s, r, context, coefficients, index);
      if (blockOk && !context.mpeg1) {
        int32_t sum = 0;
        for (const int32_t c : coefficients) sum += c;
        if ((sum & 1) == 0) coefficients[63] ^= 1;
      }
    }
    int32_t samples[64] = {};
    if (decoded) IpuInverseDct(coefficients, samples);
    if (intra) {
      for (int32_t& v : samples) v = std::clamp(v, 0, 255);
    }
    for (int row = 0; row < 8; ++row) {
      int16_t* line;
      if (b < 4) {
        const int y = dt ? 2 * row + (b >> 1) : 8 * (b >> 1) + row;
        line = out + y * 16 + 8 * (b & 1);
      } else {
        line = out + 256 + (b - 4) * 64 + row * 8;
      }
      for (int x = 0; x < 8; ++x) line[x] = static_cast<int16_t>(samples[row * 8 + x]);
    }
  }
  s.control &= ~kIpuScd;
  // Zero bits after the macroblock are taken as padding before a start code. The final peek leaves
  // the 000001 prefix unread for the next command. A macroblock with nothing behind it waits here
  // for more input.
  if (r.Peek(8) == 0) {
    r.position = (r.position + 7) & ~uint64_t{7};
    while (r.Peek(24) == 0) r.position += 8;
    s.control |= r.Peek(24) == 1 ? kIpuScd : kIpuEcd;
  }
  uint8_t bytes[768];
  for (int i = 0; i < 384; ++i) {
    const uint16_t v = static_cast<uint16_t>(out[i]);
    bytes[2 * i] = static_cast<uint8_t>(v);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  IpuAppendOutput(s, bytes, sizeof bytes);
  s.busy = false;
}

void IpuVdec(IpuState& s, IpuReader& r) {
  r.position += FirstBits(s.command);
  uint32_t length = 0;
  int32_t value = 0;
  switch ((s.command >> 26) & 3) {
    case 0:
      length = Lookup(r, AddressIncrementTable(), value);
      break;
    case 1:
      length = Lookup(r, MacroblockTypeTable((s.control >> kIpuPctShift) & 7), value);
      break;
    case 2:
      length = Lookup(r, MotionCodeTable(), value);
      // Code 0 carries no sign bit; for the others it counts towards the length.
      if (length != 0 && value != 0) {
        if (r.Read(1)) value = -value;
        length += 1;
      }
      break;
    default:
      if (r.Read(1) == 0) {
        length = 1;
        value = 0;
      } else {
        length = 2;
        value = r.Read(1) ? -1 : 1;
      }
      break;
  }
  if (length == 0) {
    s.control |= kIpuEcd;
    value = 0;
  }
  // Length in the high half, value in the low half: -1 in 2 bits gives 0x0002FFFF, and an invalid
  // code gives 0.
  s.result = length << 16 | (static_cast<uint32_t>(value) & 0xFFFF);
  s.busy = false;
}

void IpuFdec(IpuState& s, IpuReader& r) {
  r.position += FirstBits(s.command);
  s.result = r.Peek(32);
  s.busy = false;
}

void IpuSetIq(IpuState& s, IpuReader& r) {
  r.position += FirstBits(s.command);
  uint8_t* matrix = (s.command >> 27) & 1 ? s.nonIntraMatrix : s.intraMatrix;
  for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint8_t>(r.Read(8));
  s.busy = false;
}

void IpuSetVq(IpuState& s, IpuReader& r) {
  r.position += FirstBits(s.command);
  for (uint16_t& entry : s.colourTable) {
    const uint32_t v = r.Read(16);
    // The first byte in the stream is the low one: 0x34, 0x12 is read as 0x3412 and stored as
    // 0x1234.
    entry = static_cast<uint16_t>((v >> 8) | (v & 0xFF) << 8);
  }
  s.busy = false;
}

void IpuAppendOutput(IpuState& s, const uint8_t* bytes, size_t length) {
  for (size_t at = 0; at + 16 <= length; at += 16) {
    IpuQuadword q;
    std::memcpy(q.data(), bytes + at, 16);
    s.output.push_back(q);
  }
}

}  // namespace ps2host
