#include "video/mpeg2_slice.h"

#include <algorithm>
#include <cstring>

#include "video/mpeg2_tables.h"

namespace ps2host {
namespace {

constexpr int kW1 = 2841;
constexpr int kW2 = 2676;
constexpr int kW3 = 2408;
constexpr int kW5 = 1609;
constexpr int kW6 = 1108;
constexpr int kW7 = 565;

// Motion types as the stream codes them.
constexpr uint32_t kMotionField = 1;  // field; 16x8 in field pictures is 2
constexpr uint32_t kMotionFrame = 2;
constexpr uint32_t kMotionDualPrime = 3;

// The 1/sqrt(2) rotation; its sum can pass 2^23 for extreme coefficients, so the product is wide.
inline int Rotate(int x) { return static_cast<int>((181 * static_cast<int64_t>(x) + 128) >> 8); }

inline int ClampSample(int v) { return v < -256 ? -256 : (v > 255 ? 255 : v); }
inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One lookup; false for an invalid code, which consumes nothing.
inline bool LookUp(const Mpeg2VlcTable& table, Mpeg2BitReader& reader, int32_t* value) {
  const uint32_t index = reader.Peek(16);
  const uint8_t length = table.Length(index);
  if (length == 0) return false;
  if (uint32_t* hits = table.HitCounts()) ++hits[index];
  *value = table.Value(index);
  reader.Skip(length);
  return true;
}

void IdctRow(int32_t* b) {
  int x1 = b[4] << 11;
  int x2 = b[6];
  int x3 = b[2];
  int x4 = b[1];
  int x5 = b[7];
  int x6 = b[5];
  int x7 = b[3];
  if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
    const int dc = b[0] * 8;
    for (int n = 0; n < 8; ++n) b[n] = dc;
    return;
  }
  int x0 = (b[0] << 11) + 128;
  int x8 = kW7 * (x4 + x5);
  x4 = x8 + (kW1 - kW7) * x4;
  x5 = x8 - (kW1 + kW7) * x5;
  x8 = kW3 * (x6 + x7);
  x6 = x8 - (kW3 - kW5) * x6;
  x7 = x8 - (kW3 + kW5) * x7;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = kW6 * (x3 + x2);
  x2 = x1 - (kW2 + kW6) * x2;
  x3 = x1 + (kW2 - kW6) * x3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = Rotate(x4 + x5);
  x4 = Rotate(x4 - x5);
  b[0] = (x7 + x1) >> 8;
  b[1] = (x3 + x2) >> 8;
  b[2] = (x0 + x4) >> 8;
  b[3] = (x8 + x6) >> 8;
  b[4] = (x8 - x6) >> 8;
  b[5] = (x0 - x4) >> 8;
  b[6] = (x3 - x2) >> 8;
  b[7] = (x7 - x1) >> 8;
}

void IdctColumn(int32_t* b) {
  int x1 = b[8 * 4] << 8;
  int x2 = b[8 * 6];
  int x3 = b[8 * 2];
  int x4 = b[8 * 1];
  int x5 = b[8 * 7];
  int x6 = b[8 * 5];
  int x7 = b[8 * 3];
  if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
    const int v = ClampSample((b[0] + 32) >> 6);
    for (int n = 0; n < 8; ++n) b[8 * n] = v;
    return;
  }
  int x0 = (b[0] << 8) + 8192;
  int x8 = kW7 * (x4 + x5) + 4;
  x4 = (x8 + (kW1 - kW7) * x4) >> 3;
  x5 = (x8 - (kW1 + kW7) * x5) >> 3;
  x8 = kW3 * (x6 + x7) + 4;
  x6 = (x8 - (kW3 - kW5) * x6) >> 3;
  x7 = (x8 - (kW3 + kW5) * x7) >> 3;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = kW6 * (x3 + x2) + 4;
  x2 = (x1 - (kW2 + kW6) * x2) >> 3;
  x3 = (x1 + (kW2 - kW6) * x3) >> 3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = Rotate(x4 + x5);
  x4 = Rotate(x4 - x5);
  b[8 * 0] = ClampSample((x7 + x1) >> 14);
  b[8 * 1] = ClampSample((x3 + x2) >> 14);
  b[8 * 2] = ClampSample((x0 + x4) >> 14);
  b[8 * 3] = ClampSample((x8 + x6) >> 14);
  b[8 * 4] = ClampSample((x8 - x6) >> 14);
  b[8 * 5] = ClampSample((x0 - x4) >> 14);
  b[8 * 6] = ClampSample((x3 - x2) >> 14);
  b[8 * 7] = ClampSample((x7 - x1) >> 14);
}

Mpeg2PlaneView LumaView(const Mpeg2Frame& f) {
  return {const_cast<uint8_t*>(f.y.data()), static_cast<int>(f.lumaStride),
          static_cast<int>(f.codedWidth), static_cast<int>(f.codedHeight)};
}
Mpeg2PlaneView ChromaView(const Mpeg2Frame& f, const std::vector<uint8_t>& plane) {
  return {const_cast<uint8_t*>(plane.data()), static_cast<int>(f.chromaStride),
          static_cast<int>(f.codedWidth / 2), static_cast<int>(f.codedHeight / 2)};
}

bool HasPlanes(const Mpeg2Frame& f) {
  const size_t luma = static_cast<size_t>(f.lumaStride) * f.codedHeight;
  const size_t chroma = static_cast<size_t>(f.chromaStride) * (f.codedHeight / 2);
  return luma != 0 && f.y.size() >= luma && f.u.size() >= chroma && f.v.size() >= chroma;
}

// One luma area of 16 x h at (x, y) in the target's structure and its two chroma areas.
void PredictMacroblock(const Mpeg2Frame& reference, int referenceParity, Mpeg2Frame& target,
                       int targetParity, int x, int y, int h, int vx, int vy, bool average) {
  if (!HasPlanes(reference) || !HasPlanes(target)) return;
  PredictBlock(LumaView(reference), referenceParity, LumaView(target), targetParity, x, y, 16, h,
               vx, vy, average);
  const int cvx = vx / 2;
  const int cvy = vy / 2;
  PredictBlock(ChromaView(reference, reference.u), referenceParity, ChromaView(target, target.u),
               targetParity, x / 2, y / 2, 8, h / 2, cvx, cvy, average);
  PredictBlock(ChromaView(reference, reference.v), referenceParity, ChromaView(target, target.v),
               targetParity, x / 2, y / 2, 8, h / 2, cvx, cvy, average);
}

// The vector toward the opposite-parity field of dual prime: scaled by the field distance m/2,
// rounded away from zero, then moved by the half line between the fields.
void DualPrimeVector(int vx, int vy, int m, int e, int dmvx, int dmvy, int* ox, int* oy) {
  *ox = ((vx * m + (vx > 0 ? 1 : 0)) >> 1) + dmvx;
  *oy = ((vy * m + (vy > 0 ? 1 : 0)) >> 1) + e + dmvy;
}

struct DirectionMotion {
  uint32_t motionType = kMotionFrame;
  int fieldSelect[2] = {0, 0};
  int vector[2][2] = {};  // [r][horizontal, vertical] in half samples
  int dmv[2] = {};
};

class SliceDecoder {
 public:
  SliceDecoder(Mpeg2Decoder& d, Mpeg2BitReader& r, Mpeg2Frame& target,
               const Mpeg2References& references)
      : d_(d), r_(r), target_(target), references_(references) {
    fieldPicture_ = d.pictureStructure == 1 || d.pictureStructure == 2;
    parity_ = fieldPicture_ ? static_cast<int>(d.pictureStructure - 1) : -1;
    scan_ = d.mpeg2 && d.alternateScan ? kAlternateScan : kZigzagScan;
  }

  void Run(uint32_t sliceCode);

 private:
  void SetQuantiser(uint32_t code) {
    int32_t scale = d_.mpeg2 && d_.qScaleType ? kNonLinearQuantiserScale[code & 31]
                                              : static_cast<int32_t>(2 * code);
    d_.quantiserScale = scale == 0 ? 2 : scale;
  }
  void ResetDc() {
    const int32_t dc = 128 << (d_.intraDcPrecision & 3);
    d_.dcPredictor[0] = d_.dcPredictor[1] = d_.dcPredictor[2] = dc;
  }
  void ResetPmv() { std::memset(d_.pmv, 0, sizeof d_.pmv); }

  bool FullPel(int s) const {
    return !d_.mpeg2 && (s == 0 ? d_.fullPelForward : d_.fullPelBackward);
  }
  int Component(int r, int s, int t, unsigned shift) {
    return DecodeMotionComponent(r_, d_.pmv[r][s][t], d_.fCode[s][t], FullPel(s), shift);
  }
  bool DecodeMotion(int s, uint32_t motionType, DirectionMotion* m);
  void PredictDirection(int s, const DirectionMotion& m, int mx, int my, bool average);
  const Mpeg2Frame& ReferenceFor(int s, int fieldSelect) const;
  void PredictSkipped(int address);
  void DecodeBlock(int block, bool intra, int32_t* coefficients);
  void PutBlock(int block, int mx, int my, bool dctField, const int32_t* samples, bool add);

  Mpeg2Decoder& d_;
  Mpeg2BitReader& r_;
  Mpeg2Frame& target_;
  const Mpeg2References& references_;
  bool fieldPicture_ = false;
  int parity_ = -1;
  const uint8_t* scan_;
  // What the previous macroblock predicted from, for skipped macroblocks of B pictures.
  int32_t lastDirections_ = 0;
  int lastFieldSelect_[2] = {0, 0};
};

const Mpeg2Frame& SliceDecoder::ReferenceFor(int s, int fieldSelect) const {
  if (s == 1) return *references_.backward;
  // The second field of a P frame may predict from the first field of its own frame.
  if (fieldPicture_ && d_.secondField && d_.pictureCodingType == 2 && fieldSelect != parity_) {
    return target_;
  }
  return *references_.forward;
}

bool SliceDecoder::DecodeMotion(int s, uint32_t motionType, DirectionMotion* m) {
  m->motionType = motionType;
  if (!fieldPicture_) {
    switch (motionType) {
      case kMotionFrame:
        m->vector[0][0] = Component(0, s, 0, 0);
        m->vector[0][1] = Component(0, s, 1, 0);
        d_.pmv[1][s][0] = d_.pmv[0][s][0];
        d_.pmv[1][s][1] = d_.pmv[0][s][1];
        return true;
      case kMotionField:
        for (int r = 0; r < 2; ++r) {
          m->fieldSelect[r] = r_.ReadBit() ? 1 : 0;
          m->vector[r][0] = Component(r, s, 0, 0);
          m->vector[r][1] = Component(r, s, 1, 1);
        }
        return true;
      case kMotionDualPrime:
        m->vector[0][0] = Component(0, s, 0, 0);
        m->dmv[0] = DecodeDualPrimeVector(r_);
        m->vector[0][1] = Component(0, s, 1, 1);
        m->dmv[1] = DecodeDualPrimeVector(r_);
        d_.pmv[1][s][0] = d_.pmv[0][s][0];
        d_.pmv[1][s][1] = d_.pmv[0][s][1];
        return true;
      default:
        return false;
    }
  }
  switch (motionType) {
    case 1:  // field
      m->fieldSelect[0] = r_.ReadBit() ? 1 : 0;
      m->vector[0][0] = Component(0, s, 0, 0);
      m->vector[0][1] = Component(0, s, 1, 0);
      d_.pmv[1][s][0] = d_.pmv[0][s][0];
      d_.pmv[1][s][1] = d_.pmv[0][s][1];
      return true;
    case 2:  // 16x8
      for (int r = 0; r < 2; ++r) {
        m->fieldSelect[r] = r_.ReadBit() ? 1 : 0;
        m->vector[r][0] = Component(r, s, 0, 0);
        m->vector[r][1] = Component(r, s, 1, 0);
      }
      return true;
    case kMotionDualPrime:
      m->vector[0][0] = Component(0, s, 0, 0);
      m->dmv[0] = DecodeDualPrimeVector(r_);
      m->vector[0][1] = Component(0, s, 1, 0);
      m->dmv[1] = DecodeDualPrimeVector(r_);
      d_.pmv[1][s][0] = d_.pmv[0][s][0];
      d_.pmv[1][s][1] = d_.pmv[0][s][1];
      return true;
    default:
      return false;
  }
}

void SliceDecoder::PredictDirection(int s, const DirectionMotion& m, int mx, int my, bool average) {
  const int x = 16 * mx;
  const int(&v)[2][2] = m.vector;
  if (!fieldPicture_) {
    const Mpeg2Frame& ref = ReferenceFor(s, 0);
    if (m.motionType == kMotionFrame) {
      PredictMacroblock(ref, -1, target_, -1, x, 16 * my, 16, v[0][0], v[0][1], average);
    } else if (m.motionType == kMotionField) {
      for (int r = 0; r < 2; ++r) {
        PredictMacroblock(ref, m.fieldSelect[r], target_, r, x, 8 * my, 8, v[r][0], v[r][1],
                          average);
      }
    } else {
      // Each field averages the same-parity prediction with the opposite-parity one, whose
      // distance in fields depends on which field comes first.
      const bool topFirst = d_.topFieldFirst;
      for (int field = 0; field < 2; ++field) {
        const int m3 = (field == 0) == topFirst ? 1 : 3;
        const int e = field == 0 ? -1 : 1;
        int ox = 0;
        int oy = 0;
        DualPrimeVector(v[0][0], v[0][1], m3, e, m.dmv[0], m.dmv[1], &ox, &oy);
        PredictMacroblock(ref, field, target_, field, x, 8 * my, 8, v[0][0], v[0][1], false);
        PredictMacroblock(ref, 1 - field, target_, field, x, 8 * my, 8, ox, oy, true);
      }
    }
    return;
  }
  if (m.motionType == 1) {
    PredictMacroblock(ReferenceFor(s, m.fieldSelect[0]), m.fieldSelect[0], target_, parity_, x,
                      16 * my, 16, v[0][0], v[0][1], average);
  } else if (m.motionType == 2) {
    for (int r = 0; r < 2; ++r) {
      PredictMacroblock(ReferenceFor(s, m.fieldSelect[r]), m.fieldSelect[r], target_, parity_, x,
                        16 * my + 8 * r, 8, v[r][0], v[r][1], average);
    }
  } else {
    int ox = 0;
    int oy = 0;
    DualPrimeVector(v[0][0], v[0][1], 1, parity_ == 0 ? -1 : 1, m.dmv[0], m.dmv[1], &ox, &oy);
    PredictMacroblock(ReferenceFor(s, parity_), parity_, target_, parity_, x, 16 * my, 16, v[0][0],
                      v[0][1], false);
    PredictMacroblock(ReferenceFor(s, 1 - parity_), 1 - parity_, target_, parity_, x, 16 * my, 16,
                      ox, oy, true);
  }
}

void SliceDecoder::PredictSkipped(int address) {
  const int mx = address % static_cast<int>(d_.mbWidth);
  const int my = address / static_cast<int>(d_.mbWidth);
  ResetDc();
  const int structureParity = fieldPicture_ ? parity_ : -1;
  if (d_.pictureCodingType == 2) {
    ResetPmv();
    PredictMacroblock(ReferenceFor(0, parity_), structureParity, target_, structureParity, 16 * mx,
                      16 * my, 16, 0, 0, false);
    return;
  }
  if (d_.pictureCodingType != 3) return;
  bool average = false;
  for (int s = 0; s < 2; ++s) {
    const int32_t flag = s == 0 ? kMacroblockMotionForward : kMacroblockMotionBackward;
    if ((lastDirections_ & flag) == 0) continue;
    const int select = fieldPicture_ ? lastFieldSelect_[s] : -1;
    PredictMacroblock(ReferenceFor(s, select), select, target_, structureParity, 16 * mx, 16 * my,
                      16, d_.pmv[0][s][0], d_.pmv[0][s][1], average);
    average = true;
  }
}

void SliceDecoder::DecodeBlock(int block, bool intra, int32_t* c) {
  std::memset(c, 0, 64 * sizeof(int32_t));
  const int32_t scale = d_.quantiserScale;
  int n = 0;
  const uint8_t* matrix = d_.nonIntraMatrix;
  const Mpeg2VlcTable* table = &DctTableZero();
  int32_t sum = 0;
  if (intra) {
    matrix = d_.intraMatrix;
    if (d_.mpeg2 && d_.intraVlcFormat) table = &DctTableOne();
    int32_t size = 0;
    if (!LookUp(block < 4 ? DcSizeLumaTable() : DcSizeChromaTable(), r_, &size)) return;
    int32_t diff = 0;
    if (size > 0) {
      diff = static_cast<int32_t>(r_.Read(static_cast<unsigned>(size)));
      if ((diff >> (size - 1)) == 0) diff -= (1 << size) - 1;
    }
    int32_t& predictor = d_.dcPredictor[block < 4 ? 0 : block - 3];
    predictor += diff;
    // Damaged data can walk the predictor anywhere; the coefficient saturates as the others do.
    c[0] = std::clamp(predictor, -4096, 4096) * (8 >> (d_.intraDcPrecision & 3));
    c[0] = std::clamp(c[0], -2048, 2047);
    sum = c[0];
    n = 1;
  } else if (r_.Peek(1) != 0) {
    r_.Skip(1);
    const bool negative = r_.ReadBit();
    int32_t value = (3 * scale * matrix[0]) >> 5;
    if (!d_.mpeg2 && value != 0) value = (value - 1) | 1;
    c[0] = std::clamp(negative ? -value : value, -2048, 2047);
    sum = c[0];
    n = 1;
  }
  for (;;) {
    int32_t code = 0;
    if (!LookUp(*table, r_, &code) || code == kDctEndOfBlock) break;
    int run = 0;
    int32_t level = 0;
    if (code == kDctEscape) {
      run = static_cast<int>(r_.Read(6));
      if (d_.mpeg2) {
        level = static_cast<int32_t>(r_.Read(12));
        if (level & 0x800) level -= 4096;
      } else {
        level = static_cast<int32_t>(r_.Read(8));
        if (level == 0) {
          level = static_cast<int32_t>(r_.Read(8));
        } else if (level == 128) {
          level = static_cast<int32_t>(r_.Read(8)) - 256;
        } else if (level > 128) {
          level -= 256;
        }
      }
    } else {
      run = code >> 8;
      level = code & 255;
      if (r_.ReadBit()) level = -level;
    }
    n += run;
    if (n > 63) break;
    const int position = scan_[n];
    const int32_t magnitude = level < 0 ? -level : level;
    int32_t value = intra ? (magnitude * scale * matrix[position]) >> 4
                          : ((2 * magnitude + 1) * scale * matrix[position]) >> 5;
    if (!d_.mpeg2 && value != 0) value = (value - 1) | 1;
    value = level < 0 ? -value : value;
    value = std::clamp(value, -2048, 2047);
    c[position] = value;
    sum += value;
    ++n;
    if (r_.Overrun()) break;
  }
  if (d_.mpeg2 && (sum & 1) == 0) c[63] ^= 1;
  Mpeg2Idct(c);
}

void SliceDecoder::PutBlock(int block, int mx, int my, bool dctField, const int32_t* s, bool add) {
  uint8_t* plane;
  int stride;
  int lines;
  int x;
  int firstLine;  // in the picture's own structure
  int lineStep = 1;
  if (block < 4) {
    plane = target_.y.data();
    stride = static_cast<int>(target_.lumaStride);
    lines = static_cast<int>(target_.codedHeight);
    x = 16 * mx + 8 * (block & 1);
    if (!fieldPicture_ && dctField) {
      firstLine = 16 * my + (block >> 1);
      lineStep = 2;
    } else {
      firstLine = 16 * my + 8 * (block >> 1);
    }
  } else {
    plane = block == 4 ? target_.u.data() : target_.v.data();
    stride = static_cast<int>(target_.chromaStride);
    lines = static_cast<int>(target_.codedHeight / 2);
    x = 8 * mx;
    firstLine = 8 * my;
  }
  if (x + 8 > stride) return;
  for (int k = 0; k < 8; ++k) {
    int row = firstLine + k * lineStep;
    if (fieldPicture_) row = 2 * row + parity_;
    if (row >= lines) continue;
    uint8_t* dst = plane + static_cast<size_t>(row) * stride + x;
    const int32_t* src = s + 8 * k;
    if (add) {
      for (int j = 0; j < 8; ++j) dst[j] = ClampByte(dst[j] + src[j]);
    } else {
      for (int j = 0; j < 8; ++j) dst[j] = ClampByte(src[j]);
    }
  }
}

void SliceDecoder::Run(uint32_t sliceCode) {
  if (d_.mbWidth == 0 || !HasPlanes(target_)) return;
  int row = static_cast<int>(sliceCode) - 1;
  if (d_.mpeg2 && d_.height > 2800) row += static_cast<int>(r_.Read(3)) << 7;
  SetQuantiser(r_.Read(5));
  if (r_.ReadBit()) {
    r_.Skip(8);
    while (r_.ReadBit()) r_.Skip(8);
  }
  ResetDc();
  ResetPmv();
  const int mbWidth = static_cast<int>(d_.mbWidth);
  const int mbCount = fieldPicture_ ? mbWidth * static_cast<int>((d_.mbHeight + 1) / 2)
                                    : mbWidth * static_cast<int>(d_.mbHeight);
  const int first = row * mbWidth;
  int previous = first - 1;
  alignas(16) int32_t coefficients[64];
  for (;;) {
    if (r_.Peek(23) == 0) return;
    int increment = 0;
    for (;;) {
      int32_t value = 0;
      if (!LookUp(AddressIncrementTable(), r_, &value) || r_.Overrun()) return;
      if (value == kAddressStuffing) continue;
      if (value == kAddressEscape) {
        increment += 33;
        continue;
      }
      increment += value;
      break;
    }
    if (increment > 1 && previous >= first) {
      for (int a = previous + 1; a < previous + increment && a < mbCount; ++a) PredictSkipped(a);
    }
    const int address = previous + increment;
    if (address < 0 || address >= mbCount) return;
    const int mx = address % mbWidth;
    const int my = address / mbWidth;

    int32_t type = 0;
    if (!LookUp(MacroblockTypeTable(static_cast<uint8_t>(d_.pictureCodingType)), r_, &type)) {
      return;
    }
    const bool intra = (type & kMacroblockIntra) != 0;
    const int32_t directions = type & (kMacroblockMotionForward | kMacroblockMotionBackward);
    uint32_t motionType = fieldPicture_ ? 1 : kMotionFrame;
    if (directions != 0 && (fieldPicture_ || !d_.framePredFrameDct)) motionType = r_.Read(2);
    bool dctField = false;
    if (d_.mpeg2 && !fieldPicture_ && (intra || (type & kMacroblockPattern)) &&
        !d_.framePredFrameDct) {
      dctField = r_.ReadBit();
    }
    if (type & kMacroblockQuant) SetQuantiser(r_.Read(5));

    if (intra) {
      if (d_.mpeg2 && d_.concealmentMotionVectors) {
        if (fieldPicture_) r_.Skip(1);
        Component(0, 0, 0, 0);
        Component(0, 0, 1, 0);
        d_.pmv[1][0][0] = d_.pmv[0][0][0];
        d_.pmv[1][0][1] = d_.pmv[0][0][1];
        r_.Skip(1);
      } else {
        ResetPmv();
      }
      lastDirections_ = 0;
      for (int b = 0; b < 6; ++b) {
        DecodeBlock(b, true, coefficients);
        PutBlock(b, mx, my, dctField, coefficients, false);
      }
    } else {
      ResetDc();
      if (directions == 0) {
        ResetPmv();
        const int structureParity = fieldPicture_ ? parity_ : -1;
        PredictMacroblock(ReferenceFor(0, parity_), structureParity, target_, structureParity,
                          16 * mx, 16 * my, 16, 0, 0, false);
      } else {
        DirectionMotion motion[2];
        for (int s = 0; s < 2; ++s) {
          const int32_t flag = s == 0 ? kMacroblockMotionForward : kMacroblockMotionBackward;
          if ((directions & flag) && !DecodeMotion(s, motionType, &motion[s])) return;
        }
        bool average = false;
        for (int s = 0; s < 2; ++s) {
          const int32_t flag = s == 0 ? kMacroblockMotionForward : kMacroblockMotionBackward;
          if ((directions & flag) == 0) continue;
          PredictDirection(s, motion[s], mx, my, average);
          lastFieldSelect_[s] = motion[s].fieldSelect[0];
          average = true;
        }
      }
      lastDirections_ = directions;
      int32_t pattern = 0;
      if ((type & kMacroblockPattern) && !LookUp(CodedBlockPatternTable(), r_, &pattern)) return;
      for (int b = 0; b < 6; ++b) {
        if ((pattern & (32 >> b)) == 0) continue;
        DecodeBlock(b, false, coefficients);
        PutBlock(b, mx, my, dctField, coefficients, true);
      }
    }
    if (r_.Overrun()) return;
    previous = address;
  }
}

}  // namespace

void Mpeg2Idct(int32_t block[64]) {
  bool acZero = true;
  for (int n = 1; n < 64 && acZero; ++n) acZero = block[n] == 0;
  if (acZero) {
    const int v = ClampSample((block[0] + 4) >> 3);
    for (int n = 0; n < 64; ++n) block[n] = v;
    return;
  }
  for (int row = 0; row < 8; ++row) IdctRow(block + 8 * row);
  for (int column = 0; column < 8; ++column) IdctColumn(block + column);
}

int DecodeMotionComponent(Mpeg2BitReader& reader, int32_t& predictor, uint32_t fCode, bool fullPel,
                          unsigned shift) {
  int32_t code = 0;
  const int32_t base = predictor >> shift;
  if (!LookUp(MotionCodeTable(), reader, &code)) return fullPel ? base * 2 : base;
  const unsigned rSize = std::clamp(fCode, 1u, 15u) - 1;
  int32_t delta = 0;
  if (code != 0) {
    const bool negative = reader.ReadBit();
    const int32_t residual = rSize > 0 ? static_cast<int32_t>(reader.Read(rSize)) : 0;
    delta = ((code - 1) << rSize) + residual + 1;
    if (negative) delta = -delta;
  }
  const int32_t range = 16 << rSize;
  int32_t value = base + delta;
  if (value < -range) value += 2 * range;
  if (value > range - 1) value -= 2 * range;
  predictor = value * (1 << shift);
  return fullPel ? value * 2 : value;
}

int DecodeDualPrimeVector(Mpeg2BitReader& reader) {
  if (!reader.ReadBit()) return 0;
  return reader.ReadBit() ? -1 : 1;
}

namespace {

// One line of a prediction whose source lies inside the reference: fixed widths, so that the
// compiler turns each loop into byte-wise vector averages.
template <int W>
void PredictLineInside(const uint8_t* a, const uint8_t* c, int hx, int hy, bool average,
                       uint8_t* dst) {
  uint8_t p[W];
  if (!hx && !hy) {
    for (int j = 0; j < W; ++j) p[j] = a[j];
  } else if (hx && !hy) {
    for (int j = 0; j < W; ++j) p[j] = static_cast<uint8_t>((a[j] + a[j + 1] + 1) >> 1);
  } else if (!hx) {
    for (int j = 0; j < W; ++j) p[j] = static_cast<uint8_t>((a[j] + c[j] + 1) >> 1);
  } else {
    for (int j = 0; j < W; ++j) {
      p[j] = static_cast<uint8_t>((a[j] + a[j + 1] + c[j] + c[j + 1] + 2) >> 2);
    }
  }
  if (average) {
    for (int j = 0; j < W; ++j) dst[j] = static_cast<uint8_t>((dst[j] + p[j] + 1) >> 1);
  } else {
    for (int j = 0; j < W; ++j) dst[j] = p[j];
  }
}

// The same with every source column clamped to the reference.
void PredictLineClamped(const uint8_t* r0, const uint8_t* r1, int sx, int w, int last, int hx,
                        int hy, bool average, uint8_t* dst) {
  for (int j = 0; j < w; ++j) {
    const int c0 = std::clamp(sx + j, 0, last);
    const int c1 = std::clamp(sx + j + hx, 0, last);
    int p;
    if (!hx && !hy) {
      p = r0[c0];
    } else if (hx && !hy) {
      p = (r0[c0] + r0[c1] + 1) >> 1;
    } else if (!hx) {
      p = (r0[c0] + r1[c0] + 1) >> 1;
    } else {
      p = (r0[c0] + r0[c1] + r1[c0] + r1[c1] + 2) >> 2;
    }
    dst[j] = static_cast<uint8_t>(average ? (dst[j] + p + 1) >> 1 : p);
  }
}

}  // namespace

void PredictBlock(const Mpeg2PlaneView& reference, int referenceParity,
                  const Mpeg2PlaneView& target, int targetParity, int x, int y, int w, int h,
                  int vx, int vy, bool average) {
  const int refStep = referenceParity < 0 ? 1 : 2;
  const int refOffset = referenceParity < 0 ? 0 : referenceParity;
  const int refLines =
      referenceParity < 0 ? reference.height : (reference.height - refOffset + 1) / 2;
  const int targetStep = targetParity < 0 ? 1 : 2;
  const int targetOffset = targetParity < 0 ? 0 : targetParity;
  if (refLines <= 0 || reference.width <= 0 || x < 0 || x + w > target.width) return;
  const int sx = x + (vx >> 1);
  const int sy = y + (vy >> 1);
  const int hx = vx & 1;
  const int hy = vy & 1;
  const bool inside = sx >= 0 && sx + w + hx <= reference.width;
  for (int i = 0; i < h; ++i) {
    const int row = (y + i) * targetStep + targetOffset;
    if (row < 0 || row >= target.height) continue;
    const int l0 = std::clamp(sy + i, 0, refLines - 1);
    const int l1 = std::clamp(sy + i + hy, 0, refLines - 1);
    const uint8_t* r0 =
        reference.data + static_cast<size_t>(l0 * refStep + refOffset) * reference.stride;
    const uint8_t* r1 =
        reference.data + static_cast<size_t>(l1 * refStep + refOffset) * reference.stride;
    uint8_t* dst = target.data + static_cast<size_t>(row) * target.stride + x;
    if (inside && w == 16) {
      PredictLineInside<16>(r0 + sx, r1 + sx, hx, hy, average, dst);
    } else if (inside && w == 8) {
      PredictLineInside<8>(r0 + sx, r1 + sx, hx, hy, average, dst);
    } else {
      PredictLineClamped(r0, r1, sx, w, reference.width - 1, hx, hy, average, dst);
    }
  }
}

void DecodeSlice(Mpeg2Decoder& decoder, Mpeg2BitReader& reader, uint32_t sliceCode,
                 Mpeg2Frame& target, const Mpeg2References& references) {
  SliceDecoder(decoder, reader, target, references).Run(sliceCode);
}

}  // namespace ps2host
