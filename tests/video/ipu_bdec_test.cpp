// BDEC on hand-written macroblocks, against a double-precision reference in Python that
// dequantises and transforms from the formulas alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tests/video/ipu_test_support.h"
#include "video/mpeg2_tables.h"

namespace ps2host {
namespace {

using testing::IpuBitWriter;
using testing::IpuTest;
using testing::kIpuCmd;
using testing::kIpuCtrl;
using testing::RunIpuReference;

// Each macroblock is described once in plain values and then written out twice: as MPEG bits for
// the decoder and as JSON for the Python reference, so that the two results can be compared. The
// bit writers look codes up by value in named tables and build DC, coefficients and whole
// macroblocks from them. The fixture loads matrix and control flags, feeds the bits through the
// input FIFO, starts BDEC and returns signed 16-bit samples. Decoder state is global, so a decode
// either resets it or deliberately inherits the predictors of the one before. Reference results
// hold 384 samples followed by 384 flags marking rounding ties, which the tests compare loosely or
// skip.
const Mpeg2VlcEntryList& List(const std::string& name) {
  for (size_t i = 0; i < kMpeg2VlcEntryListCount; ++i) {
    if (name == kMpeg2VlcEntryLists[i].name) return kMpeg2VlcEntryLists[i];
  }
  throw std::runtime_error("no list " + name);
}

// The code of a value in a list; false when the list has none.
bool PutCode(IpuBitWriter& w, const std::string& list, int32_t value) {
  // A value without a code writes nothing. PutCoefficient relies on that to fall back to an
  // escape, while the other callers ignore the result.
  const Mpeg2VlcEntryList& l = List(list);
  for (size_t i = 0; i < l.count; ++i) {
    if (l.entries[i].value == value) {
      w.Put(l.entries[i].code, l.entries[i].length);
      return true;
    }
  }
  return false;
}

struct Block {
  // Matters for non-intra macroblocks only: Encode and Json treat an intra block as coded whatever
  // this says.
  bool coded = true;
  int dc = 0;                                     // intra DC differential
  std::vector<std::pair<int, int>> coefficients;  // (run, level)
  // Sixteen zero bits (no code) in place of the end of block; the IPU consumes none of them,
  // so only the last block can carry them and keep the stream in step.
  bool badCode = false;
};

// The defaults describe a flat intra macroblock with DC reset, so a test case sets just the fields
// in which it differs. Encode, Json and Decode read the same object, which keeps the bits, the
// reference input and the registers in agreement.
struct Macroblock {
  bool intra = true;
  bool mpeg1 = false;
  bool tableOne = false;
  bool alternate = false;
  bool dt = false;
  int idp = 0;
  // The raw field of the command. Json hands the reference twice this value as the quantiser
  // scale.
  int qsc = 1;
  bool dcr = true;
  std::array<int, 3> predictors = {-1, -1, -1};  // without DCR: what the last BDEC left
  // Decode copies this into the intra or the non-intra matrix according to the macroblock type, in
  // the same order that Json lists it.
  std::vector<int> matrix = std::vector<int>(64, 16);
  std::array<Block, 6> blocks;
};

// The size is the bit length of the magnitude, and its code is followed by that many bits.
// Negative values are offset by 2^size - 1, which leaves their top bit 0: 5 has size 3 and bits
// 101, while -5 gives -5 + 8 - 1 = 2, bits 010. A differential of 0 has a size code and no further
// bits.
void PutDc(IpuBitWriter& w, int b, int differential) {
  int size = 0;
  while ((differential < 0 ? -differential : differential) >= (1 << size)) ++size;
  PutCode(w, b < 4 ? "DC size, luminance" : "DC size, chrominance", size);
  if (size == 0) return;
  const int bits = differential > 0 ? differential : differential + (1 << size) - 1;
  w.Put(static_cast<uint32_t>(bits), size);
}

void PutCoefficient(IpuBitWriter& w, const Macroblock& m, bool first, int run, int level) {
  const std::string table =
      m.tableOne ? "DCT coefficients, table one" : "DCT coefficients, table zero";
  const int magnitude = level < 0 ? -level : level;
  // The first coefficient of a non-intra block has a short form for run 0, level 1 or -1: a single
  // 1 and the sign. It is unambiguous there because a coded block cannot start with an end of
  // block.
  if (first && !m.intra && run == 0 && magnitude == 1) {
    w.Put(1, 1);
    w.Put(level < 0 ? 1 : 0, 1);
    return;
  }
  // The table key packs run and magnitude, so run 1, level 3 is 259. The bound must come before
  // the lookup: run 0, level 257 would otherwise give key 257 and be written with the code of run
  // 1, level 1.
  if (magnitude < 41 && PutCode(w, table, run * 256 + magnitude)) {
    w.Put(level < 0 ? 1 : 0, 1);
    return;
  }
  // Pairs without a table code are escaped: this prefix, six bits of run, then the level with its
  // sign included, so no separate sign bit follows.
  w.Put("0000 01");
  w.Put(static_cast<uint32_t>(run), 6);
  if (!m.mpeg1) {
    // Twelve-bit two's complement: -500 is written as 0xE0C.
    w.Put(static_cast<uint32_t>(level) & 0xFFF, 12);
  } else if (level > -128 && level < 128) {
    w.Put(static_cast<uint32_t>(level) & 0xFF, 8);
  } else if (level > 0) {
    // MPEG-1 levels from 128 to 255 take a zero byte and then the level itself. Larger values do
    // not fit this form.
    w.Put(0, 8);
    w.Put(static_cast<uint32_t>(level), 8);
  } else {
    // The negative counterpart, for -255 to -128: 0x80 marks it, and the second byte is the level
    // plus 256, so -128 becomes 0x80 0x80.
    w.Put(0x80, 8);
    w.Put(static_cast<uint32_t>(level + 256), 8);
  }
}

// Block 0 is the highest of the six bits and block 5 the lowest. With blocks 1 and 3 not coded the
// result is 32 + 8 + 2 + 1 = 43.
uint32_t Pattern(const Macroblock& m) {
  uint32_t pattern = 0;
  for (int b = 0; b < 6; ++b) pattern |= m.blocks[b].coded ? 1u << (5 - b) : 0;
  return pattern;
}

void Encode(IpuBitWriter& w, const Macroblock& m) {
  if (!m.intra) PutCode(w, "coded block pattern", static_cast<int32_t>(Pattern(m)));
  for (int b = 0; b < 6; ++b) {
    const Block& block = m.blocks[b];
    if (!m.intra && !block.coded) continue;
    if (m.intra) PutDc(w, b, block.dc);
    bool first = true;
    // Counts the positions used so far, to notice when the runs leave the block. The intra DC
    // already occupies position 0.
    int index = m.intra ? 1 : 0;
    bool overrun = false;
    for (const auto& [run, level] : block.coefficients) {
      PutCoefficient(w, m, first, run, level);
      first = false;
      index += run + 1;
      // The IPU goes on with the next block right after the code that ran past the end.
      if (index > 64) {
        overrun = true;
        break;
      }
    }
    // No end of block may be written here: the decoder has already left the block and would read
    // that code as the start of the next one.
    if (overrun) continue;
    if (block.badCode) {
      w.Put(0, 16);
    } else {
      PutCode(w, m.tableOne ? "DCT coefficients, table one" : "DCT coefficients, table zero",
              kDctEndOfBlock);
    }
  }
}

// Describes the macroblock by values instead of bits, so tableOne and badCode, which change just
// the encoding, are left out. With DC reset the predictors are 128 shifted by the precision, for
// example 512 for IDP 2.
std::string Json(const Macroblock& m) {
  std::ostringstream s;
  s << "{\"kind\":\"bdec\",\"intra\":" << m.intra << ",\"mpeg1\":" << m.mpeg1
    << ",\"alternate\":" << m.alternate << ",\"dt\":" << m.dt << ",\"idp\":" << m.idp
    << ",\"predictors\":[" << (m.dcr ? 128 << m.idp : m.predictors[0]) << ","
    << (m.dcr ? 128 << m.idp : m.predictors[1]) << "," << (m.dcr ? 128 << m.idp : m.predictors[2])
    << "],\"qscale\":" << 2 * m.qsc << ",\"matrix\":[";
  for (int i = 0; i < 64; ++i) s << (i ? "," : "") << m.matrix[i];
  s << "],\"blocks\":[";
  for (int b = 0; b < 6; ++b) {
    const Block& block = m.blocks[b];
    s << (b ? "," : "") << "{\"coded\":" << (m.intra || block.coded) << ",\"dc\":" << block.dc
      << ",\"coefficients\":[";
    for (size_t i = 0; i < block.coefficients.size(); ++i) {
      s << (i ? "," : "") << "[" << block.coefficients[i].first << ","
        << block.coefficients[i].second << "]";
    }
    s << "]}";
  }
  s << "]}";
  return s.str();
}

class IpuBdecTest : public IpuTest {
 protected:
  // Loads the macroblock's matrix, sets the picture flags and runs BDEC on its bits followed by
  // a start code; the 384 output samples.
  // fresh: a new IPU; otherwise only BCLR and an empty output FIFO, the predictors kept.
  std::vector<int> Decode(const Macroblock& m, std::vector<uint8_t> tail = {0, 0, 1, 0xB3},
                          bool fresh = true) {
    if (fresh) {
      SetUp();
    } else {
      // The input FIFO has to lose the filler left behind the previous macroblock, or the new bits
      // would be read after it.
      Command(0);
      GetIpuState().output.clear();
    }
    std::vector<uint8_t> matrix(64);
    for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint8_t>(m.matrix[i]);
    std::memcpy(m.intra ? GetIpuState().intraMatrix : GetIpuState().nonIntraMatrix, matrix.data(),
                64);
    // The picture flags must be in the control register before the command starts, since they
    // select the scan, the coefficient table, the escape format and the DC precision.
    bus.Write(kIpuCtrl,
              static_cast<uint32_t>(m.idp) << kIpuIdpShift | (m.alternate ? kIpuAs : 0) |
                  (m.tableOne ? kIpuIvf : 0) | (m.mpeg1 ? kIpuMp1 : 0) | 1u << kIpuPctShift,
              4);
    IpuBitWriter w;
    Encode(w, m);
    // The tail begins on a byte boundary, where the check for a start code after the macroblock
    // expects it.
    w.AlignToByte();
    w.bytes.insert(w.bytes.end(), tail.begin(), tail.end());
    // Rounds up to whole 16-byte units with at least 16 bytes of filler after the tail: 17 bytes
    // grow to 48 and 16 bytes to 32.
    w.bytes.resize((w.bytes.size() + 31) & ~size_t{15}, 0xFF);
    PushFifoBytes(w.bytes);
    Command(0x20000000u | (m.dcr ? 1u << 26 : 0) | (m.intra ? 1u << 27 : 0) |
            (m.dt ? 1u << 25 : 0) | static_cast<uint32_t>(m.qsc) << 16);
    EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 0u) << "BDEC did not complete";
    std::vector<uint8_t> bytes = Output();
    std::vector<int> samples;
    // Samples are little-endian 16-bit words. The cast restores the sign, which non-intra
    // residuals need: 0xFFFF becomes -1.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    return samples;
  }
};

// DC 128 at 8-bit precision is dequantised to 1024, and a lone DC transforms to an eighth of that
// in each sample.
TEST_F(IpuBdecTest, FlatIntraMacroblockGivesAllSamples128) {
  Macroblock m;
  EXPECT_EQ(Decode(m), std::vector<int>(384, 128));
}

TEST_F(IpuBdecTest, NonIntraWithNoBlocksGivesZerosAndCbpZero) {
  Macroblock m;
  m.intra = false;
  for (Block& b : m.blocks) b.coded = false;
  EXPECT_EQ(Decode(m), std::vector<int>(384, 0));
  EXPECT_EQ((Get(kIpuCtrl) >> kIpuCbpShift) & 0x3F, 0u);
}

// The same macroblock is decoded with three different tails. A start code prefix sets SCD, zeros
// without the prefix set ECD, and a non-zero first byte sets neither.
TEST_F(IpuBdecTest, StartCodeCheck) {
  Macroblock m;
  Decode(m, {0, 0, 1, 0xB3});
  EXPECT_EQ(Get(kIpuCtrl) & (kIpuScd | kIpuEcd), kIpuScd);
  Decode(m, {0, 0, 0, 5});
  EXPECT_EQ(Get(kIpuCtrl) & (kIpuScd | kIpuEcd), kIpuEcd);
  Decode(m, {0x47, 0, 0, 1});
  EXPECT_EQ(Get(kIpuCtrl) & (kIpuScd | kIpuEcd), 0u);
}

TEST_F(IpuBdecTest, DcPredictorsCarryOverWithoutDcr) {
  Macroblock first;
  for (int b = 0; b < 6; ++b) first.blocks[b].dc = 10 * b - 25;
  Macroblock second;
  second.dcr = false;
  for (int b = 0; b < 6; ++b) {
    second.blocks[b].dc = 3 - b;
    second.blocks[b].coefficients = {{1, 6 - b}};
  }
  // What the first macroblock leaves: the four luminance differentials add up to -40, giving 88,
  // while each chrominance predictor moves by its single block, giving 143 and 153.
  second.predictors = {128 - 25 - 15 - 5 + 5, 128 + 15, 128 + 25};
  const std::vector<std::string> reference =
      RunIpuReference({Json(second)}, "ipu_reference_cases.json");
  ASSERT_EQ(reference.size(), 1u) << "the Python reference did not run";
  // Run for its effect on the predictors; the samples are not needed.
  Decode(first);
  const std::vector<int> ours = Decode(second, {0, 0, 1, 0xB3}, false);
  std::istringstream in(reference[0]);
  std::vector<int> values(768);
  for (int& v : values) in >> v;
  ASSERT_EQ(ours.size(), 384u);
  for (int i = 0; i < 384; ++i) {
    // Samples flagged as ties are skipped, because either rounding is acceptable for them.
    if (values[384 + i] == 0) {
      EXPECT_EQ(ours[i], values[i]) << "sample " << i;
    }
  }
  // The second macroblock starts from 88 and adds 3, 2, 1 and 0, ending at 94.
  EXPECT_EQ(GetIpuState().dcPredictor[0], 128 - 40 + 3 + 2 + 1 + 0);
}

TEST_F(IpuBdecTest, MacroblocksEqualTheReference) {
  struct Case {
    const char* name;
    Macroblock m;
    bool ecd;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name, auto change, bool ecd = false) {
    Macroblock m;
    change(m);
    cases.push_back({name, m, ecd});
  };
  add("DC 1024 alone: coefficient 63 becomes 1", [](Macroblock&) {});
  // DC 1028 puts every sample on 128.5; the toggled coefficient 63 tips each one either way.
  add("mismatch control decides the rounding of DC 1028", [](Macroblock& m) {
    m.idp = 2;
    // Predictor 512 plus 2 is 514, and 10-bit precision multiplies by 2, which makes 1028.
    // Luminance blocks 1 to 3 have differential 0 and so keep the same DC.
    m.blocks[0].dc = 2;
  });
  add("DC differentials and AC in every block", [](Macroblock& m) {
    for (int b = 0; b < 6; ++b) {
      m.blocks[b].dc = 7 * b - 20;
      m.blocks[b].coefficients = {{0, 5}, {1, -3}, {2, 9}, {10, -1}, {0, 40}};
    }
  });
  add("field DCT placement", [](Macroblock& m) {
    m.dt = true;
    // Run and level differ from block to block, so luminance lines put in the wrong field or block
    // show up as wrong samples.
    for (int b = 0; b < 4; ++b) m.blocks[b].coefficients = {{b, 30 + 10 * b}, {3, -20}};
  });
  add("intra samples clamp to 0..255", [](Macroblock& m) {
    m.blocks[0].dc = 200;
    m.blocks[1].dc = -200;
    m.blocks[2].coefficients = {{0, 120}, {0, -120}};
  });
  add(
      "a run past 64 stops that block only",
      [](Macroblock& m) {
        // The DC takes one position, the first pair brings the index to 2 and the second to 65, so
        // Encode stops there and never writes the third pair.
        m.blocks[1].coefficients = {{0, 4}, {62, 9}, {5, 3}};
        // Comes out right only if the decoder picks up the stream directly after the overlong run.
        m.blocks[2].coefficients = {{0, 6}};
      },
      true);
  add(
      "an invalid coefficient code stops that block only",
      [](Macroblock& m) {
        m.blocks[3].coefficients = {{1, -7}};
        m.blocks[5].coefficients = {{2, 11}};
        m.blocks[5].badCode = true;
      },
      true);
  add("escapes with 12-bit levels, alternate scan, table one, IDP 2", [](Macroblock& m) {
    m.alternate = true;
    m.tableOne = true;
    m.idp = 2;
    m.qsc = 3;
    // A different weight at each position makes a coefficient placed by the wrong scan visible in
    // its scale too.
    for (int i = 0; i < 64; ++i) m.matrix[i] = 8 + i;
    m.blocks[0].coefficients = {{0, 300}, {20, -500}, {1, 2}, {33, -1}};
    m.blocks[5].coefficients = {{4, 2047}};
  });
  add("MPEG-1 escapes: 0 then 200, 0x80 then 56", [](Macroblock& m) {
    m.mpeg1 = true;
    m.blocks[0].coefficients = {{0, 200}, {1, -200}, {2, 100}};
    // Both edges of the formats: -127 is the lowest level that fits one byte, and 255 the highest
    // that the two-byte form can hold.
    m.blocks[4].coefficients = {{3, -127}, {0, 255}};
  });
  add("non-intra residual", [](Macroblock& m) {
    m.intra = false;
    m.qsc = 5;
    m.blocks[0].coefficients = {{0, 1}, {3, -2}};
    m.blocks[1].coded = false;
    // The first pair uses the two-bit short form, while level 60 is past the table bound and is
    // escaped.
    m.blocks[2].coefficients = {{0, -1}, {0, 60}};
    m.blocks[3].coded = false;
    m.blocks[4].coefficients = {{2, 3}};  // a coded non-intra block holds a coefficient
    m.blocks[5].coefficients = {{6, 3}};
  });
  std::vector<std::string> json;
  for (const Case& c : cases) json.push_back(Json(c.m));
  const std::vector<std::string> reference = RunIpuReference(json, "ipu_reference_cases.json");
  // Must stop the test on a mismatch, since the loop below indexes the reference by case number.
  ASSERT_EQ(reference.size(), cases.size()) << "the Python reference did not run";
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].name);
    const std::vector<int> ours = Decode(cases[n].m);
    EXPECT_EQ((Get(kIpuCtrl) & kIpuEcd) != 0, cases[n].ecd);
    std::istringstream in(reference[n]);
    std::vector<int> values(768);
    for (int& v : values) in >> v;
    ASSERT_EQ(ours.size(), 384u);
    int ties = 0;
    for (int i = 0; i < 384; ++i) {
      // The exact value lies halfway between two integers, so a difference of one is allowed.
      if (values[384 + i]) {
        ++ties;
        EXPECT_LE(std::abs(ours[i] - values[i]), 1) << "sample " << i;
      } else {
        EXPECT_EQ(ours[i], values[i]) << "sample " << i;
      }
    }
    // If the reference flagged all samples as ties, the loose comparison alone would decide the
    // case.
    EXPECT_LT(ties, 384);
  }
}

}  // namespace
}  // namespace ps2host
