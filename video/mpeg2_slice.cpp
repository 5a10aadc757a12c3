/*
 * Decodes one slice into a frame store, macroblock by macroblock. DecodeSlice makes a
 * SliceDecoder, whose Run loop reads a macroblock header, writes the prediction through
 * PredictBlock, and adds the residue that DecodeBlock computes and PutBlock stores; intra blocks
 * are stored without prediction. Prediction has to come first, since the residue is added to what
 * the target holds. The DC and motion predictors and the quantiser scale live in the shared
 * Mpeg2Decoder and are set afresh when a slice starts. An invalid address, type or pattern code,
 * or an overrun, ends the slice and leaves later macroblocks untouched.
 */
#include "video/mpeg2_slice.h"

#include <smmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "video/mpeg2_tables.h"

namespace ps2host {
namespace {

// The weights share one 11-bit scale, the same that the row pass gives b[0] and b[4] by shifting
// them left 11. Changing the scale means changing those shifts and the final ones too.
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

inline int ClampSample(int v) { return v < -256 ? -256 : (v > 255 ? 255 : v); }

// One lookup; false for an invalid code, which consumes nothing.
inline bool LookUp(const Mpeg2VlcTable& table, Mpeg2BitReader& reader, int32_t* value) {
  // Sixteen bits are peeked whatever the code's length, and the table entry says how many of them
  // belong to the code. On failure *value is not written, so callers set it beforehand.
  const uint32_t index = reader.Peek(16);
  const uint32_t entry = table.Find(index);
  const uint8_t length = Mpeg2VlcTable::LengthOf(entry);
  if (length == 0) return false;
  if (uint32_t* hits = table.HitCounts()) ++hits[index];
  *value = Mpeg2VlcTable::ValueOf(entry);
  reader.Skip(length);
  return true;
}

// The transform runs on four rows or columns at once in 32-bit lanes; every step is the integer
// arithmetic of the one-dimensional passes, so the lanes give the same integers a scalar pass
// would.
using Lanes = __m128i;

inline Lanes Mul(Lanes x, int w) { return _mm_mullo_epi32(x, _mm_set1_epi32(w)); }

// (181 * x + 128) >> 8, the 1/sqrt(2) rotation, whose product can pass 32 bits for extreme
// coefficients: split x into x >> 8 and its low byte, so that no partial product does.
inline Lanes Rotate(Lanes x) {
  // The split is exact because the arithmetic shift floors and the low byte is not negative. For x
  // = -1, high is -181 and low gives (255 * 181 + 128) >> 8 = 180, so the sum is -1, the same as
  // (-181 + 128) >> 8.
  const Lanes high = Mul(_mm_srai_epi32(x, 8), 181);
  const Lanes low = _mm_and_si128(x, _mm_set1_epi32(255));
  return _mm_add_epi32(high, _mm_srai_epi32(_mm_add_epi32(Mul(low, 181), _mm_set1_epi32(128)), 8));
}

// The row pass on lanes holding one coefficient index of four rows each.
inline void IdctRows(Lanes* b) {
  // b[k] holds coefficient k of four rows. Input gains 11 bits here and loses 8 at the end, so the
  // results carry 3 fraction bits into the column pass: a row with only b[0] = 10 gives (20480 +
  // 128) >> 8 = 80 throughout.
  Lanes x1 = _mm_slli_epi32(b[4], 11);
  Lanes x2 = b[6];
  Lanes x3 = b[2];
  Lanes x4 = b[1];
  Lanes x5 = b[7];
  Lanes x6 = b[5];
  Lanes x7 = b[3];
  Lanes x0 = _mm_add_epi32(_mm_slli_epi32(b[0], 11), _mm_set1_epi32(128));
  // A rotation is done with three products instead of four: one on the sum of both inputs, then a
  // correction for each. Here x4 becomes kW1 * x4 + kW7 * x5, and x5 becomes kW7 * x4 - kW1 * x5,
  // both in terms of the old values.
  Lanes x8 = Mul(_mm_add_epi32(x4, x5), kW7);
  x4 = _mm_add_epi32(x8, Mul(x4, kW1 - kW7));
  x5 = _mm_sub_epi32(x8, Mul(x5, kW1 + kW7));
  x8 = Mul(_mm_add_epi32(x6, x7), kW3);
  x6 = _mm_sub_epi32(x8, Mul(x6, kW3 - kW5));
  x7 = _mm_sub_epi32(x8, Mul(x7, kW3 + kW5));
  x8 = _mm_add_epi32(x0, x1);
  x0 = _mm_sub_epi32(x0, x1);
  x1 = Mul(_mm_add_epi32(x3, x2), kW6);
  x2 = _mm_sub_epi32(x1, Mul(x2, kW2 + kW6));
  x3 = _mm_add_epi32(x1, Mul(x3, kW2 - kW6));
  x1 = _mm_add_epi32(x4, x6);
  x4 = _mm_sub_epi32(x4, x6);
  x6 = _mm_add_epi32(x5, x7);
  x5 = _mm_sub_epi32(x5, x7);
  x7 = _mm_add_epi32(x8, x3);
  x8 = _mm_sub_epi32(x8, x3);
  x3 = _mm_add_epi32(x0, x2);
  x0 = _mm_sub_epi32(x0, x2);
  x2 = Rotate(_mm_add_epi32(x4, x5));
  x4 = Rotate(_mm_sub_epi32(x4, x5));
  b[0] = _mm_srai_epi32(_mm_add_epi32(x7, x1), 8);
  b[1] = _mm_srai_epi32(_mm_add_epi32(x3, x2), 8);
  b[2] = _mm_srai_epi32(_mm_add_epi32(x0, x4), 8);
  b[3] = _mm_srai_epi32(_mm_add_epi32(x8, x6), 8);
  b[4] = _mm_srai_epi32(_mm_sub_epi32(x8, x6), 8);
  b[5] = _mm_srai_epi32(_mm_sub_epi32(x0, x4), 8);
  b[6] = _mm_srai_epi32(_mm_sub_epi32(x3, x2), 8);
  b[7] = _mm_srai_epi32(_mm_sub_epi32(x7, x1), 8);
}

// The 14 bits are the 3 fraction bits left by the row pass, the 8 added in the column pass and 3
// for the transform's division by 8.
inline Lanes Clamp14(Lanes x) {
  return _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(x, 14), _mm_set1_epi32(-256)),
                       _mm_set1_epi32(255));
}

// The column pass on lanes holding one row of four columns each.
inline void IdctColumns(Lanes* b) {
  // Products here would carry 11 bits, so they are rounded with + 4 and cut by 3, to match the
  // 8-bit shift of b[0] and b[4]. This keeps the sums smaller within the 32-bit lanes. The term is
  // added once to x8 or x1 and so reaches both results derived from it.
  const Lanes four = _mm_set1_epi32(4);
  Lanes x1 = _mm_slli_epi32(b[4], 8);
  Lanes x2 = b[6];
  Lanes x3 = b[2];
  Lanes x4 = b[1];
  Lanes x5 = b[7];
  Lanes x6 = b[5];
  Lanes x7 = b[3];
  // 8192 is half of 1 << 14 and so makes the shift in Clamp14 round.
  Lanes x0 = _mm_add_epi32(_mm_slli_epi32(b[0], 8), _mm_set1_epi32(8192));
  Lanes x8 = _mm_add_epi32(Mul(_mm_add_epi32(x4, x5), kW7), four);
  x4 = _mm_srai_epi32(_mm_add_epi32(x8, Mul(x4, kW1 - kW7)), 3);
  x5 = _mm_srai_epi32(_mm_sub_epi32(x8, Mul(x5, kW1 + kW7)), 3);
  x8 = _mm_add_epi32(Mul(_mm_add_epi32(x6, x7), kW3), four);
  x6 = _mm_srai_epi32(_mm_sub_epi32(x8, Mul(x6, kW3 - kW5)), 3);
  x7 = _mm_srai_epi32(_mm_sub_epi32(x8, Mul(x7, kW3 + kW5)), 3);
  x8 = _mm_add_epi32(x0, x1);
  x0 = _mm_sub_epi32(x0, x1);
  x1 = _mm_add_epi32(Mul(_mm_add_epi32(x3, x2), kW6), four);
  x2 = _mm_srai_epi32(_mm_sub_epi32(x1, Mul(x2, kW2 + kW6)), 3);
  x3 = _mm_srai_epi32(_mm_add_epi32(x1, Mul(x3, kW2 - kW6)), 3);
  x1 = _mm_add_epi32(x4, x6);
  x4 = _mm_sub_epi32(x4, x6);
  x6 = _mm_add_epi32(x5, x7);
  x5 = _mm_sub_epi32(x5, x7);
  x7 = _mm_add_epi32(x8, x3);
  x8 = _mm_sub_epi32(x8, x3);
  x3 = _mm_add_epi32(x0, x2);
  x0 = _mm_sub_epi32(x0, x2);
  x2 = Rotate(_mm_add_epi32(x4, x5));
  x4 = Rotate(_mm_sub_epi32(x4, x5));
  b[0] = Clamp14(_mm_add_epi32(x7, x1));
  b[1] = Clamp14(_mm_add_epi32(x3, x2));
  b[2] = Clamp14(_mm_add_epi32(x0, x4));
  b[3] = Clamp14(_mm_add_epi32(x8, x6));
  b[4] = Clamp14(_mm_sub_epi32(x8, x6));
  b[5] = Clamp14(_mm_sub_epi32(x0, x4));
  b[6] = Clamp14(_mm_sub_epi32(x3, x2));
  b[7] = Clamp14(_mm_sub_epi32(x7, x1));
}

// Treats the four registers as the rows of a 4x4 matrix: a ends up with the first lane of a, b, c
// and d in that order, and d with the last lanes.
inline void Transpose4(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  const Lanes ab0 = _mm_unpacklo_epi32(a, b);
  const Lanes ab1 = _mm_unpackhi_epi32(a, b);
  const Lanes cd0 = _mm_unpacklo_epi32(c, d);
  const Lanes cd1 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab0, cd0);
  b = _mm_unpackhi_epi64(ab0, cd0);
  c = _mm_unpacklo_epi64(ab1, cd1);
  d = _mm_unpackhi_epi64(ab1, cd1);
}

// m[r][h]: row r, columns 4h to 4h + 3. Afterwards m[c][h] holds column c, rows 4h to 4h + 3.
inline void Transpose8(Lanes m[8][2]) {
  // Each 4x4 quadrant is transposed in place, and the swap then exchanges the two off-diagonal
  // quadrants. The element at row 1, column 6 starts in m[1][1], moves to m[2][1] and ends in
  // m[6][0], which is column 6, rows 0 to 3.
  Transpose4(m[0][0], m[1][0], m[2][0], m[3][0]);
  Transpose4(m[4][1], m[5][1], m[6][1], m[7][1]);
  Transpose4(m[0][1], m[1][1], m[2][1], m[3][1]);
  Transpose4(m[4][0], m[5][0], m[6][0], m[7][0]);
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) std::swap(m[r][1], m[r + 4][0]);
}

inline bool AllZero(Lanes v) { return _mm_testz_si128(v, v) != 0; }

// The inverse DCT from in to out (which may be the same); clearIn leaves in all zeros, ready for
// the next block's coefficients.
__attribute__((always_inline)) inline void IdctInto(int32_t* in, int32_t* out, bool clearIn) {
  // The whole input is loaded before anything is cleared or stored; that is what allows in and out
  // to be the same array.
  Lanes m[8][2];
#pragma GCC unroll 16
  for (int r = 0; r < 8; ++r) {
    m[r][0] = _mm_loadu_si128(reinterpret_cast<const Lanes*>(in + 8 * r));
    m[r][1] = _mm_loadu_si128(reinterpret_cast<const Lanes*>(in + 8 * r + 4));
  }
  const int32_t dc = in[0];
  if (clearIn) {
    // Unrolled so that the compiler keeps these as vector stores rather than a string store.
    Lanes* clear = reinterpret_cast<Lanes*>(in);
    const Lanes zero = _mm_setzero_si128();
    _mm_storeu_si128(clear + 0, zero);
    _mm_storeu_si128(clear + 1, zero);
    _mm_storeu_si128(clear + 2, zero);
    _mm_storeu_si128(clear + 3, zero);
    _mm_storeu_si128(clear + 4, zero);
    _mm_storeu_si128(clear + 5, zero);
    _mm_storeu_si128(clear + 6, zero);
    _mm_storeu_si128(clear + 7, zero);
    _mm_storeu_si128(clear + 8, zero);
    _mm_storeu_si128(clear + 9, zero);
    _mm_storeu_si128(clear + 10, zero);
    _mm_storeu_si128(clear + 11, zero);
    _mm_storeu_si128(clear + 12, zero);
    _mm_storeu_si128(clear + 13, zero);
    _mm_storeu_si128(clear + 14, zero);
    _mm_storeu_si128(clear + 15, zero);
  }
  // Only the DC: both passes reduce to one rounding.
  Lanes ac = _mm_or_si128(_mm_and_si128(m[0][0], _mm_set_epi32(-1, -1, -1, 0)), m[0][1]);
#pragma GCC unroll 16
  for (int r = 1; r < 8; ++r) ac = _mm_or_si128(ac, _mm_or_si128(m[r][0], m[r][1]));
  if (AllZero(ac)) {
    // This matches the full passes exactly: they would compute (dc * 2048 + 8192) >> 14. For dc =
    // 20 both ways give 3.
    const Lanes all = _mm_set1_epi32(ClampSample((dc + 4) >> 3));
#pragma GCC unroll 16
    for (int n = 0; n < 64; n += 4) _mm_storeu_si128(reinterpret_cast<Lanes*>(out + n), all);
    return;
  }
  // Four rows or four columns of zeros stay zeros through their pass, so their lanes are skipped.
  Transpose8(m);
  Lanes lanes[8];
#pragma GCC unroll 16
  // After the transpose, m[k][h] holds coefficient k of rows 4h to 4h + 3, the layout IdctRows
  // expects. High frequencies are often absent, so a whole half can be zero.
  for (int h = 0; h < 2; ++h) {
    Lanes any = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
      lanes[k] = m[k][h];
      any = _mm_or_si128(any, lanes[k]);
    }
    if (AllZero(any)) continue;
    IdctRows(lanes);
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) m[k][h] = lanes[k];
  }
  // Transposing back puts row k in m[k], so that the column pass works on four columns at a time
  // and its results can be stored as rows without another transpose.
  Transpose8(m);
#pragma GCC unroll 16
  for (int h = 0; h < 2; ++h) {
    Lanes any = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
      lanes[k] = m[k][h];
      any = _mm_or_si128(any, lanes[k]);
    }
    // Zero lanes skip the arithmetic but are still stored, because out may hold samples of an
    // earlier block.
    if (!AllZero(any)) IdctColumns(lanes);
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
      _mm_storeu_si128(reinterpret_cast<Lanes*>(out + 8 * k + 4 * h), lanes[k]);
    }
  }
}

// One view type serves both source and target, hence the const_cast. PredictBlock writes through
// its target view and only reads the reference.
Mpeg2PlaneView LumaView(const Mpeg2Frame& f) {
  return {const_cast<uint8_t*>(f.y.data()), static_cast<int>(f.lumaStride),
          static_cast<int>(f.codedWidth), static_cast<int>(f.codedHeight)};
}
Mpeg2PlaneView ChromaView(const Mpeg2Frame& f, const std::vector<uint8_t>& plane) {
  return {const_cast<uint8_t*>(plane.data()), static_cast<int>(f.chromaStride),
          static_cast<int>(f.codedWidth / 2), static_cast<int>(f.codedHeight / 2)};
}

// An unallocated store has a stride of 0 and fails the luma test. Run and PredictMacroblock rely
// on this check before they form pointers into the planes.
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
  // The chroma planes are half as wide and high, so the vector is halved and stays in half
  // samples. Division truncates toward zero, which a shift would not do: -3 becomes -1, not -2.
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

// The motion of one macroblock in one direction. Index r is the field or the 16x8 half; types with
// a single vector use entry 0. dmv is filled for dual prime alone.
struct DirectionMotion {
  uint32_t motionType = kMotionFrame;
  int fieldSelect[2] = {0, 0};
  int vector[2][2] = {};  // [r][horizontal, vertical] in half samples
  int dmv[2] = {};
};

// Lives for one slice and holds references to the decoder, reader, target and reference pair, all
// of which must outlive it. What it remembers about the previous macroblock starts empty with each
// slice.
class SliceDecoder {
 public:
  SliceDecoder(Mpeg2Decoder& d, Mpeg2BitReader& r, Mpeg2Frame& target,
               const Mpeg2References& references)
      : d_(d), r_(r), target_(target), references_(references) {
    fieldPicture_ = d.pictureStructure == 1 || d.pictureStructure == 2;
    // Structure 1, the top field, gives parity 0 and structure 2, the bottom field, gives 1. A
    // frame picture uses -1, which PredictBlock takes as whole-frame lines.
    parity_ = fieldPicture_ ? static_cast<int>(d.pictureStructure - 1) : -1;
    scan_ = d.mpeg2 && d.alternateScan ? kAlternateScan : kZigzagScan;
  }

  void Run(uint32_t sliceCode);

 private:
  // Called for the slice header and again for macroblocks that carry a new code, which stays in
  // force for those after them. The linear scale is twice the code, so 10 gives 20. A zero scale
  // would wipe out the coefficients, so it becomes 2.
  void SetQuantiser(uint32_t code) {
    int32_t scale = d_.mpeg2 && d_.qScaleType ? kNonLinearQuantiserScale[code & 31]
                                              : static_cast<int32_t>(2 * code);
    d_.quantiserScale = scale == 0 ? 2 : scale;
  }
  // The start value stands for mid grey at any precision. At precision 0 it is 128, which
  // DecodeCoefficients multiplies by 8; at precision 3 it is 1024, multiplied by 1. Either way the
  // DC coefficient is 1024 and the samples come out as 128.
  void ResetDc() {
    const int32_t dc = 128 << (d_.intraDcPrecision & 3);
    d_.dcPredictor[0] = d_.dcPredictor[1] = d_.dcPredictor[2] = dc;
  }
  void ResetPmv() { std::memset(d_.pmv, 0, sizeof d_.pmv); }

  bool FullPel(int s) const {
    return !d_.mpeg2 && (s == 0 ? d_.fullPelForward : d_.fullPelBackward);
  }
  // r selects the first or second vector, s the direction (0 forward, 1 backward) and t the
  // component (0 horizontal, 1 vertical). The call consumes bits and updates the predictor, so the
  // order of calls must follow the stream.
  int Component(int r, int s, int t, unsigned shift) {
    return DecodeMotionComponent(r_, d_.pmv[r][s][t], d_.fCode[s][t], FullPel(s), shift);
  }
  bool DecodeMotion(int s, uint32_t motionType, DirectionMotion* m);
  void PredictDirection(int s, const DirectionMotion& m, int mx, int my, bool average);
  const Mpeg2Frame& ReferenceFor(int s, int fieldSelect) const;
  void PredictSkipped(int address);
  // Decodes a block's coefficients into coefficients (all zeros on entry, and again on return) and
  // its inverse transform into samples.
  void DecodeBlock(int block, bool intra, int32_t* coefficients, int32_t* samples);
  // Both choices are fixed at compile time, so the coefficient loop does not test the block type
  // or the standard for each coefficient.
  template <bool kIntra, bool kMpeg2>
  void DecodeCoefficients(int block, int32_t* coefficients);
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
  // Set from the first vector of a predicted macroblock, and read by PredictSkipped in field
  // pictures.
  int lastFieldSelect_[2] = {0, 0};
};

const Mpeg2Frame& SliceDecoder::ReferenceFor(int s, int fieldSelect) const {
  if (s == 1) return *references_.backward;
  // The second field of a P frame may predict from the first field of its own frame.
  if (fieldPicture_ && d_.secondField && d_.pictureCodingType == 2 && fieldSelect != parity_) {
    // The first field lies in the other lines of the same store, so the target doubles as the
    // reference. Parity keeps the lines being read apart from those being written.
    return target_;
  }
  return *references_.forward;
}

// Reads one direction's vectors in stream order. When a single vector is coded, it is copied to
// the second predictor, so that a later macroblock with two vectors starts both from it. Motion
// type 0 returns false, on which Run gives up the slice.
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
          // The predictor is kept in frame lines while a field vector counts field lines, hence
          // the shift of 1. A stored 10 is used as 5; if the new component is 7, then 14 is stored
          // and 7 returned.
          m->vector[r][1] = Component(r, s, 1, 1);
        }
        return true;
      case kMotionDualPrime:
        // The small dual prime differentials sit between the two components in the stream, so
        // these four reads cannot be reordered.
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
  // In a field picture, vectors and predictors both count field lines, so the vertical components
  // need no shift.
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
        // The opposite-parity reference field is one field period away for the field shown first
        // and three for the other. With the top field first, the top uses 1 and the bottom 3.
        const int m3 = (field == 0) == topFirst ? 1 : 3;
        const int e = field == 0 ? -1 : 1;
        int ox = 0;
        int oy = 0;
        // A horizontal component of 3 becomes (3 + 1) >> 1 = 2 at distance 1, and (9 + 1) >> 1 = 5
        // at distance 3, before the differential is added. For -3 at distance 1 the result is -2,
        // so both signs round alike.
        DualPrimeVector(v[0][0], v[0][1], m3, e, m.dmv[0], m.dmv[1], &ox, &oy);
        // The first call overwrites the target and the second averages into it, so their order
        // matters. The average argument plays no part in dual prime.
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
    // The upper and lower halves of the macroblock have their own vector and reference field, so
    // the second half starts 8 field lines further down.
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

// Fills in a macroblock the stream left out. In a P picture it is a copy from the same position
// with the motion predictors reset. In a B picture it repeats the previous macroblock's directions
// with the vectors still in pmv, so those must not be reset here.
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
    // The first direction overwrites the target and the second, if present, is averaged with it.
    average = true;
  }
}

void SliceDecoder::DecodeBlock(int block, bool intra, int32_t* c, int32_t* samples) {
  if (intra) {
    d_.mpeg2 ? DecodeCoefficients<true, true>(block, c) : DecodeCoefficients<true, false>(block, c);
  } else {
    d_.mpeg2 ? DecodeCoefficients<false, true>(block, c)
             : DecodeCoefficients<false, false>(block, c);
  }
  // Clearing c here keeps the rule that the coefficient array is zero between blocks, also when
  // DecodeCoefficients stopped early. The sparse writes there depend on it.
  IdctInto(c, samples, true);
}

template <bool kIntra, bool kMpeg2>
void SliceDecoder::DecodeCoefficients(int block, int32_t* c) {
  // A local reader, so that its position stays in a register across the coefficient stores.
  Mpeg2BitReader r = r_;
  // The destructor copies the position back to r_ however the function is left, including the
  // early return for a bad DC size code. Without it the next block would read the same bits again.
  struct WriteBack {
    Mpeg2BitReader& to;
    const Mpeg2BitReader& from;
    ~WriteBack() { to = from; }
  } writeBack{r_, r};
  const int32_t scale = d_.quantiserScale;
  int n = 0;
  const uint8_t* matrix = kIntra ? d_.intraMatrix : d_.nonIntraMatrix;
  const Mpeg2VlcTable& table =
      kIntra && kMpeg2 && d_.intraVlcFormat ? DctTableOne() : DctTableZero();
  uint32_t* const hits = table.HitCounts();
  const uint8_t* const scan = scan_;
  int32_t sum = 0;
  if constexpr (kIntra) {
    int32_t size = 0;
    if (!LookUp(block < 4 ? DcSizeLumaTable() : DcSizeChromaTable(), r, &size)) return;
    int32_t diff = 0;
    if (size > 0) {
      diff = static_cast<int32_t>(r.Read(static_cast<unsigned>(size)));
      // A leading 0 bit marks a negative difference. With size 3, the bits 101 give 5, while 010
      // gives 2 - 7 = -5.
      if ((diff >> (size - 1)) == 0) diff -= (1 << size) - 1;
    }
    // Luma blocks share predictor 0; block 4 uses predictor 1 and block 5 uses predictor 2.
    int32_t& predictor = d_.dcPredictor[block < 4 ? 0 : block - 3];
    predictor += diff;
    // Damaged data can walk the predictor anywhere; the coefficient saturates as the others do.
    c[0] = std::clamp(predictor, -4096, 4096) * (8 >> (d_.intraDcPrecision & 3));
    c[0] = std::clamp(c[0], -2048, 2047);
    sum = c[0];
    n = 1;
  } else if (r.Peek(1) != 0) {
    r.Skip(1);
    const bool negative = r.ReadBit();
    int32_t value = (3 * scale * matrix[0]) >> 5;
    // MPEG-1 makes nonzero values odd by moving even ones toward zero. With scale 4 and a matrix
    // entry of 16, (3 * 4 * 16) >> 5 = 6 becomes (6 - 1) | 1 = 5, and an odd 5 stays 5.
    if (!kMpeg2 && value != 0) value = (value - 1) | 1;
    c[0] = std::clamp(negative ? -value : value, -2048, 2047);
    sum = c[0];
    n = 1;
  }
  for (;;) {
    // The code and the sign bit that follows it come from one read.
    const uint32_t bits = r.Peek(32);
    const uint32_t index = bits >> 16;
    const uint32_t entry = table.Find(index);
    const unsigned length = Mpeg2VlcTable::LengthOf(entry);
    // An invalid code ends the block but not the slice; the coefficients read so far are still
    // transformed.
    if (length == 0) break;
    if (hits != nullptr) ++hits[index];
    const int32_t code = Mpeg2VlcTable::ValueOf(entry);
    int run = 0;
    int32_t level = 0;
    // Ordinary entries pack the run above an 8-bit level. The sign is the bit right after the
    // code: for a 4-bit code it is bit 27 of the 32 peeked.
    if (code >= 0) {
      run = code >> 8;
      level = code & 255;
      if ((bits >> (31 - length)) & 1) level = -level;
      r.Skip(length + 1);
    } else if (code == kDctEndOfBlock) {
      r.Skip(length);
      break;
    } else {
      // The escape code spells out run and level. MPEG-2 uses a 12-bit two's complement level, so
      // 0xFFF is -1.
      r.Skip(length);
      run = static_cast<int>(r.Read(6));
      if constexpr (kMpeg2) {
        level = static_cast<int32_t>(r.Read(12));
        if (level & 0x800) level -= 4096;
      } else {
        level = static_cast<int32_t>(r.Read(8));
        // MPEG-1 levels take 8 bits, with 0 and 128 announcing a second byte for larger
        // magnitudes. A byte of 200 is -56; 128 followed by 100 is -156; 0 followed by 200 is 200.
        if (level == 0) {
          level = static_cast<int32_t>(r.Read(8));
        } else if (level == 128) {
          level = static_cast<int32_t>(r.Read(8)) - 256;
        } else if (level > 128) {
          level -= 256;
        }
      }
    }
    n += run;
    // Damaged runs can pass the last coefficient, so this test has to precede the scan lookup and
    // the store.
    if (n > 63) break;
    const int position = scan[n];
    const int32_t magnitude = level < 0 ? -level : level;
    // The arithmetic uses the magnitude and restores the sign afterwards, so both signs truncate
    // toward zero. Level 3 with scale 8 and matrix entry 16 gives 384 >> 4 = 24 for intra, and 7 *
    // 8 * 16 >> 5 = 28 otherwise.
    int32_t value = kIntra ? (magnitude * scale * matrix[position]) >> 4
                           : ((2 * magnitude + 1) * scale * matrix[position]) >> 5;
    if (!kMpeg2 && value != 0) value = (value - 1) | 1;
    value = level < 0 ? -value : value;
    value = std::clamp(value, -2048, 2047);
    c[position] = value;
    sum += value;
    ++n;
    if (r.Overrun()) break;
  }
  // MPEG-2 mismatch control: an even sum of the saturated coefficients flips the lowest bit of the
  // last one, which makes the sum odd. This is why sum adds value after the clamp.
  if (kMpeg2 && (sum & 1) == 0) c[63] ^= 1;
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
    // Samples lie in -256..255, so packing them to 16 bits is exact, and so is the sum with a
    // byte; the packing to bytes is the clamp.
    const int32_t* src = s + 8 * k;
    __m128i v = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4)));
    if (add) {
      v = _mm_add_epi16(v,
                        _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst))));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
  }
}

// Reads the slice header, resets the predictors, then loops over macroblocks until the data end,
// an invalid code or an address outside the picture. The order of the reads below is the order of
// the bitstream syntax.
void SliceDecoder::Run(uint32_t sliceCode) {
  if (d_.mbWidth == 0 || !HasPlanes(target_)) return;
  int row = static_cast<int>(sliceCode) - 1;
  // Slice codes go up to 175, which covers 175 * 16 = 2800 lines. Taller MPEG-2 pictures add three
  // bits worth 128 rows each step: code 5 with extension 1 is row 4 + 128 = 132.
  if (d_.mpeg2 && d_.height > 2800) row += static_cast<int>(r_.Read(3)) << 7;
  SetQuantiser(r_.Read(5));
  if (r_.ReadBit()) {
    r_.Skip(8);
    while (r_.ReadBit()) r_.Skip(8);
  }
  ResetDc();
  ResetPmv();
  const int mbWidth = static_cast<int>(d_.mbWidth);
  // A field has half the macroblock rows, rounded up: 68 rows in the frame give 34 in a field.
  const int mbCount = fieldPicture_ ? mbWidth * static_cast<int>((d_.mbHeight + 1) / 2)
                                    : mbWidth * static_cast<int>(d_.mbHeight);
  const int first = row * mbWidth;
  // One before the row's start, so that an increment of 1 lands on the first column.
  int previous = first - 1;
  alignas(16) int32_t coefficients[64] = {};
  alignas(16) int32_t samples[64];
  for (;;) {
    // A run of 23 zero bits is what precedes a start code, and Peek also gives zeros past the end,
    // so this is the normal way out.
    if (r_.Peek(23) == 0) return;
    int increment = 0;
    for (;;) {
      int32_t value = 0;
      // Stuffing is ignored and an escape adds 33, so an escape followed by 5 means 38. The
      // overrun test stops the loop when the data run out.
      if (!LookUp(AddressIncrementTable(), r_, &value) || r_.Overrun()) return;
      if (value == kAddressStuffing) continue;
      if (value == kAddressEscape) {
        increment += 33;
        continue;
      }
      increment += value;
      break;
    }
    // The first increment of a slice sets the starting column and skips nothing. Later ones do:
    // with previous at 10 and an increment of 4, macroblocks 11 to 13 are skipped and 14 is
    // decoded next.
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
    // The type is coded only when there is motion and more than one type is possible; otherwise
    // the default is frame motion, or field motion in a field picture.
    uint32_t motionType = fieldPicture_ ? 1 : kMotionFrame;
    if (directions != 0 && (fieldPicture_ || !d_.framePredFrameDct)) motionType = r_.Read(2);
    bool dctField = false;
    if (d_.mpeg2 && !fieldPicture_ && (intra || (type & kMacroblockPattern)) &&
        !d_.framePredFrameDct) {
      dctField = r_.ReadBit();
    }
    if (type & kMacroblockQuant) SetQuantiser(r_.Read(5));

    if (intra) {
      // Concealment vectors are decoded to keep the bit position and the predictors right; their
      // values are not used for prediction. The skipped bits are the field select of field
      // pictures and the closing marker.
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
        DecodeBlock(b, true, coefficients, samples);
        PutBlock(b, mx, my, dctField, samples, false);
      }
    } else {
      // DC prediction does not cross a non-intra macroblock, so the next intra one starts from mid
      // grey again.
      ResetDc();
      // Without motion flags the prediction is a copy from the same position, and later vectors
      // are predicted from zero.
      if (directions == 0) {
        ResetPmv();
        const int structureParity = fieldPicture_ ? parity_ : -1;
        PredictMacroblock(ReferenceFor(0, parity_), structureParity, target_, structureParity,
                          16 * mx, 16 * my, 16, 0, 0, false);
      } else {
        DirectionMotion motion[2];
        // The vectors of both directions are read before any sample is written, so a bad motion
        // type ends the slice with this macroblock untouched.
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
        // The highest of the six pattern bits belongs to block 0. A pattern of 33 codes blocks 0
        // and 5, and the others keep the bare prediction.
        if ((pattern & (32 >> b)) == 0) continue;
        DecodeBlock(b, false, coefficients, samples);
        PutBlock(b, mx, my, dctField, samples, true);
      }
    }
    if (r_.Overrun()) return;
    previous = address;
  }
}

}  // namespace

void Mpeg2Idct(int32_t block[64]) { IdctInto(block, block, false); }

int DecodeMotionComponent(Mpeg2BitReader& reader, int32_t& predictor, uint32_t fCode, bool fullPel,
                          unsigned shift) {
  int32_t code = 0;
  const int32_t base = predictor >> shift;
  // An invalid code consumes nothing and leaves the predictor alone, so the vector is the
  // predicted one.
  if (!LookUp(MotionCodeTable(), reader, &code)) return fullPel ? base * 2 : base;
  const unsigned rSize = std::clamp(fCode, 1u, 15u) - 1;
  int32_t delta = 0;
  if (code != 0) {
    const bool negative = reader.ReadBit();
    const int32_t residual = rSize > 0 ? static_cast<int32_t>(reader.Read(rSize)) : 0;
    // The code gives the coarse step and the residual the position within it. With rSize 2, code 3
    // and residual 1 the delta is (2 << 2) + 1 + 1 = 10.
    delta = ((code - 1) << rSize) + residual + 1;
    if (negative) delta = -delta;
  }
  // Vectors wrap into -range to range - 1, which lets a short delta reach a distant value. With
  // rSize 2 the range is 64, so 60 + 10 = 70 becomes -58.
  const int32_t range = 16 << rSize;
  int32_t value = base + delta;
  if (value < -range) value += 2 * range;
  if (value > range - 1) value -= 2 * range;
  predictor = value * (1 << shift);
  // Full-pel vectors are doubled into the half-sample units PredictBlock expects, while the
  // predictor keeps the undoubled value.
  return fullPel ? value * 2 : value;
}

int DecodeDualPrimeVector(Mpeg2BitReader& reader) {
  // A 0 bit means 0, the bits 10 mean 1 and 11 mean -1.
  if (!reader.ReadBit()) return 0;
  return reader.ReadBit() ? -1 : 1;
}

namespace {

// W (8 or 16) bytes at p, and the same loaded into the low half.
template <int W>
inline __m128i LoadLine(const uint8_t* p) {
  if constexpr (W == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}
template <int W>
inline void StoreLine(uint8_t* p, __m128i v) {
  if constexpr (W == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

// (a + b + c + d + 2) >> 2 per byte, in 16-bit lanes.
inline __m128i Average4(__m128i a, __m128i b, __m128i c, __m128i d) {
  // Widening is needed since the sum reaches 4 * 255 + 2 = 1022. Chained byte averages would round
  // twice: for 0, 0, 0 and 1 they give 1, while the right result is (1 + 2) >> 2 = 0.
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  const __m128i low = _mm_add_epi16(
      _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
      _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)), two));
  const __m128i high = _mm_add_epi16(
      _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
      _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)), two));
  return _mm_packus_epi16(_mm_srli_epi16(low, 2), _mm_srli_epi16(high, 2));
}

// The lines of a prediction whose source lies inside the reference; the byte average of two
// samples is (a + b + 1) >> 1 exactly.
template <int W, bool kHx, bool kHy, bool kAverage>
void PredictLinesInside(const uint8_t* a, ptrdiff_t sourceStep, const uint8_t* c, uint8_t* dst,
                        ptrdiff_t targetStep, int h) {
  // a is the current source line and c the one below it, or the same line when there is no
  // vertical half step. Both advance together.
  for (int i = 0; i < h; ++i, a += sourceStep, c += sourceStep, dst += targetStep) {
    __m128i p;
    if constexpr (!kHx && !kHy) {
      p = LoadLine<W>(a);
    } else if constexpr (kHx && !kHy) {
      p = _mm_avg_epu8(LoadLine<W>(a), LoadLine<W>(a + 1));
    } else if constexpr (!kHx) {
      p = _mm_avg_epu8(LoadLine<W>(a), LoadLine<W>(c));
    } else {
      p = Average4(LoadLine<W>(a), LoadLine<W>(a + 1), LoadLine<W>(c), LoadLine<W>(c + 1));
    }
    // Interpolation is rounded first and the average with the target second; swapping the two
    // would change the results.
    if constexpr (kAverage) p = _mm_avg_epu8(LoadLine<W>(dst), p);
    StoreLine<W>(dst, p);
  }
}

template <int W>
void PredictInside(const uint8_t* a, ptrdiff_t sourceStep, const uint8_t* c, uint8_t* dst,
                   ptrdiff_t targetStep, int h, int hx, int hy, bool average) {
  using Lines = void (*)(const uint8_t*, ptrdiff_t, const uint8_t*, uint8_t*, ptrdiff_t, int);
  static constexpr Lines kLines[8] = {
      PredictLinesInside<W, false, false, false>, PredictLinesInside<W, false, false, true>,
      PredictLinesInside<W, false, true, false>,  PredictLinesInside<W, false, true, true>,
      PredictLinesInside<W, true, false, false>,  PredictLinesInside<W, true, false, true>,
      PredictLinesInside<W, true, true, false>,   PredictLinesInside<W, true, true, true>,
  };
  // The index must follow the order of the table above: hx = 1, hy = 0 with averaging gives 5, the
  // entry for <W, true, false, true>.
  kLines[hx * 4 + hy * 2 + (average ? 1 : 0)](a, sourceStep, c, dst, targetStep, h);
}

// The same with every source column clamped to the reference.
void PredictLineClamped(const uint8_t* r0, const uint8_t* r1, int sx, int w, int last, int hx,
                        int hy, bool average, uint8_t* dst) {
  for (int j = 0; j < w; ++j) {
    // Columns beyond an edge repeat the edge sample. With sx = -2, the first three samples all
    // come from column 0.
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
  // A parity of 0 or 1 addresses one field of a frame store by stepping two lines from that
  // offset; a negative parity addresses the whole frame. Reference and target choose
  // independently.
  const int refStep = referenceParity < 0 ? 1 : 2;
  const int refOffset = referenceParity < 0 ? 0 : referenceParity;
  const int refLines =
      referenceParity < 0 ? reference.height : (reference.height - refOffset + 1) / 2;
  const int targetStep = targetParity < 0 ? 1 : 2;
  const int targetOffset = targetParity < 0 ? 0 : targetParity;
  if (refLines <= 0 || reference.width <= 0 || x < 0 || x + w > target.width) return;
  // The shift floors and the low bit is the half step, which fits negative vectors as well: -3
  // gives -2 plus a half, or -1.5 samples.
  const int sx = x + (vx >> 1);
  const int sy = y + (vy >> 1);
  const int hx = vx & 1;
  const int hy = vy & 1;
  const bool inside = sx >= 0 && sx + w + hx <= reference.width;
  // Every line inside both pictures: step the rows instead of placing each.
  if (inside && (w == 16 || w == 8) && h > 0 && sy >= 0 && sy + h - 1 + hy <= refLines - 1 &&
      y >= 0 && (y + h - 1) * targetStep + targetOffset < target.height) {
    const ptrdiff_t sourceStep = static_cast<ptrdiff_t>(refStep) * reference.stride;
    const uint8_t* r0 =
        reference.data + static_cast<size_t>(sy * refStep + refOffset) * reference.stride + sx;
    uint8_t* dst =
        target.data + static_cast<size_t>(y * targetStep + targetOffset) * target.stride + x;
    const ptrdiff_t dstStep = static_cast<ptrdiff_t>(targetStep) * target.stride;
    if (w == 16) {
      // The second line pointer moves down only when hy is set, so no line below the block is read
      // without need. The hy and hx terms in the test above cover the extra line and column.
      PredictInside<16>(r0, sourceStep, r0 + hy * sourceStep, dst, dstStep, h, hx, hy, average);
    } else {
      PredictInside<8>(r0, sourceStep, r0 + hy * sourceStep, dst, dstStep, h, hx, hy, average);
    }
    return;
  }
  for (int i = 0; i < h; ++i) {
    const int row = (y + i) * targetStep + targetOffset;
    if (row < 0 || row >= target.height) continue;
    // Lines are clamped in units of the chosen field, and only then turned into frame rows, so a
    // vector past the edge repeats the last line of the right parity.
    const int l0 = std::clamp(sy + i, 0, refLines - 1);
    const int l1 = std::clamp(sy + i + hy, 0, refLines - 1);
    const uint8_t* r0 =
        reference.data + static_cast<size_t>(l0 * refStep + refOffset) * reference.stride;
    const uint8_t* r1 =
        reference.data + static_cast<size_t>(l1 * refStep + refOffset) * reference.stride;
    uint8_t* dst = target.data + static_cast<size_t>(row) * target.stride + x;
    if (inside && w == 16) {
      // When the columns fit but some lines do not, the vector code still runs, one line at a time
      // with zero steps.
      PredictInside<16>(r0 + sx, 0, r1 + sx, dst, 0, 1, hx, hy, average);
    } else if (inside && w == 8) {
      PredictInside<8>(r0 + sx, 0, r1 + sx, dst, 0, 1, hx, hy, average);
    } else {
      PredictLineClamped(r0, r1, sx, w, reference.width - 1, hx, hy, average, dst);
    }
  }
}

// The SliceDecoder is a temporary, so what carries over to the next slice is the state in the
// decoder and the samples in the target.
void DecodeSlice(Mpeg2Decoder& decoder, Mpeg2BitReader& reader, uint32_t sliceCode,
                 Mpeg2Frame& target, const Mpeg2References& references) {
  SliceDecoder(decoder, reader, target, references).Run(sliceCode);
}

}  // namespace ps2host
