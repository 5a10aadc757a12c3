#include "tests/fixtures/vuasm/vuasm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The micro-mode twins of tests/fixtures/vuasm/macro_twins.s, in its order: (slot, text).
struct Twin {
  bool upper;
  const char* text;
};
const Twin kTwins[] = {
    {true, "addx.xyzw vf1, vf2, vf3"},
    {true, "subw.xz vf4, vf5, vf6"},
    {true, "maddy.y vf7, vf8, vf9"},
    {true, "msubz.xyzw vf10, vf11, vf12"},
    {true, "maxx.w vf13, vf14, vf15"},
    {true, "miniy.xyzw vf16, vf17, vf18"},
    {true, "mulw.xyz vf19, vf20, vf21"},
    {true, "mulq.xyzw vf1, vf2, q"},
    {true, "maxi.x vf1, vf2, i"},
    {true, "muli.y vf1, vf2, i"},
    {true, "minii.z vf1, vf2, i"},
    {true, "addq.xyzw vf3, vf4, q"},
    {true, "maddq.xyzw vf3, vf4, q"},
    {true, "addi.xyzw vf3, vf4, i"},
    {true, "maddi.xyzw vf3, vf4, i"},
    {true, "subq.xyzw vf3, vf4, q"},
    {true, "msubq.xyzw vf3, vf4, q"},
    {true, "subi.xyzw vf3, vf4, i"},
    {true, "msubi.xyzw vf3, vf4, i"},
    {true, "add.xyzw vf1, vf2, vf3"},
    {true, "madd.xy vf1, vf2, vf3"},
    {true, "mul.zw vf1, vf2, vf3"},
    {true, "max.xyzw vf1, vf2, vf3"},
    {true, "sub.xyzw vf31, vf30, vf29"},
    {true, "msub.xyzw vf1, vf2, vf3"},
    {true, "opmsub.xyz vf3, vf1, vf2"},
    {true, "mini.xyzw vf1, vf2, vf3"},
    {true, "addaz.xyzw acc, vf1, vf2z"},
    {true, "subax.xyzw acc, vf1, vf2"},
    {true, "madday.xyzw acc, vf1, vf2"},
    {true, "msubaw.xyzw acc, vf1, vf2"},
    {true, "itof0.xyzw vf1, vf2"},
    {true, "itof4.xyzw vf1, vf2"},
    {true, "itof12.xyzw vf1, vf2"},
    {true, "itof15.xyzw vf1, vf2"},
    {true, "ftoi0.xyzw vf1, vf2"},
    {true, "ftoi4.xyzw vf1, vf2"},
    {true, "ftoi12.xyzw vf1, vf2"},
    {true, "ftoi15.xyzw vf1, vf2"},
    {true, "mulax.xyzw acc, vf1, vf2"},
    {true, "mulaq.xyzw acc, vf1, q"},
    {true, "abs.xyzw vf1, vf2"},
    {true, "mulai.xyzw acc, vf1, i"},
    {true, "clipw.xyz vf1, vf2w"},
    {true, "addaq.xyzw acc, vf1"},
    {true, "maddaq.xyzw acc, vf1"},
    {true, "addai.xyzw acc, vf1"},
    {true, "maddai.xyzw acc, vf1"},
    {true, "subaq.xyzw acc, vf1"},
    {true, "msubaq.xyzw acc, vf1"},
    {true, "subai.xyzw acc, vf1"},
    {true, "msubai.xyzw acc, vf1"},
    {true, "adda.xyzw acc, vf1, vf2"},
    {true, "madda.xyzw acc, vf1, vf2"},
    {true, "mula.xyzw acc, vf1, vf2"},
    {true, "suba.xyzw acc, vf1, vf2"},
    {true, "msuba.xyzw acc, vf1, vf2"},
    {true, "opmula.xyz acc, vf1, vf2"},
    {true, "nop"},
    {false, "move.xyzw vf1, vf2"},
    {false, "mr32.xz vf1, vf2"},
    {false, "div q, vf1x, vf2y"},
    {false, "sqrt q, vf2y"},
    {false, "rsqrt q, vf1z, vf2w"},
    {false, "mtir vi1, vf2x"},
    {false, "mfir.xyzw vf1, vi2"},
    {false, "iadd vi1, vi2, vi3"},
    {false, "isub vi4, vi5, vi6"},
    {false, "iaddi vi1, vi2, -3"},
    {false, "iand vi7, vi8, vi9"},
    {false, "ior vi10, vi11, vi12"},
    {false, "ilwr.x vi1, (vi2)"},
    {false, "iswr.y vi3, (vi4)"},
    {false, "rinit r, vf1x"},
    {false, "rget.xyzw vf1, r"},
    {false, "rnext.xyzw vf1, r"},
    {false, "rxor r, vf1w"},
    {false, "waitq"},
};

std::vector<uint32_t> GnuWords() {
  const char* const binary = std::getenv("KS2_BINARY_DIR");
  std::ifstream in(
      std::string(binary ? binary : KS2_BINARY_DIR) + "/fixtures/vuasm/macro_twins.bin",
      std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

std::vector<uint32_t> AssembleOrFail(const std::string& text) {
  std::vector<uint32_t> words;
  std::string error;
  EXPECT_TRUE(vuasm::Assemble(text, &words, &error)) << error << "\n" << text;
  return words;
}

TEST(VuasmTest, MacroTwinsEncodeAsGnuAsDoesInTheLow25Bits) {
  const std::vector<uint32_t> gnu = GnuWords();
  ASSERT_GE(gnu.size(), std::size(kTwins));  // the section is padded to 16 bytes
  for (size_t i = 0; i < std::size(kTwins); ++i) {
    const Twin& twin = kTwins[i];
    const std::string line =
        twin.upper ? std::string("nop | ") + twin.text : std::string(twin.text) + " | nop";
    const std::vector<uint32_t> words = AssembleOrFail(line);
    ASSERT_EQ(words.size(), 2u);
    const uint32_t mine = words[twin.upper ? 1 : 0];
    uint32_t theirs = gnu[i];
    // GNU as puts the sources of VADDA and VMSUBA the other way round (fs in the ft field); the
    // operations are symmetric in them, so compare with the fields exchanged.
    const std::string name(twin.text);
    if (name.rfind("adda.", 0) == 0 || name.rfind("msuba.", 0) == 0) {
      const uint32_t fs = (theirs >> 11) & 0x1F;
      const uint32_t ft = (theirs >> 16) & 0x1F;
      theirs = (theirs & ~(0x1Fu << 11 | 0x1Fu << 16)) | ft << 11 | fs << 16;
    }
    EXPECT_EQ(mine & 0x1FFFFFF, theirs & 0x1FFFFFF) << twin.text;
    EXPECT_EQ(mine >> 25, twin.upper ? 0u : 0x40u) << twin.text;
  }
}

// Micro-only forms, flags, labels and .org: disassembly reads back to the same words.
TEST(VuasmTest, ProgramsRoundTripThroughTheDisassembler) {
  const std::string program = R"(
start:  lq.xyzw vf1, 2(vi3)       | add.xyzw vf2, vf1, vf1
        sq.xz vf2, -1(vi4)        | nop
        ilw.y vi5, 7(vi6)         | clipw.xyz vf1, vf2w
        isw.xyzw vi5, 0(vi6)      | nop
        iaddiu vi1, vi0, 0x7FFF   | nop
        isubiu vi2, vi1, 300      | nop
        fceq vi1, 0x123456        | nop
        fcset 0xFFFFFF            | nop
        fcand vi1, 0x3F           | nop
        fcor vi1, 0xFC0           | nop
        fseq vi2, 0xFFF           | nop
        fsset 0x840               | nop
        fsand vi3, 0x80           | nop
        fsor vi4, 0x3             | nop
        fmeq vi5, vi6             | nop
        fmand vi7, vi8            | nop
        fmor vi9, vi10            | nop
        fcget vi11                | nop
loop:   b later                   | nop
        bal vi15, start           | nop
        jr vi3                    | nop
        jalr vi14, vi3            | nop
        ibeq vi1, vi2, loop       | nop
        ibne vi1, vi2, later      | nop
        ibltz vi3, loop           | nop
        ibgtz vi3, loop           | nop
        iblez vi3, loop           | nop
        ibgez vi3, loop           | nop
        lqi.xyzw vf1, (vi2++)     | nop
        sqi.xyzw vf1, (vi2++)     | nop
        lqd.xy vf1, (--vi2)       | nop
        sqd.zw vf1, (--vi2)       | nop
        mfp.xyzw vf3, p           | nop
        xtop vi1                  | nop
        xitop vi2                 | nop
        xgkick vi3                | nop
        esadd p, vf1              | nop
        ersadd p, vf1             | nop
        eleng p, vf1              | nop
        erleng p, vf1             | nop
        eatanxy p, vf1            | nop
        eatanxz p, vf1            | nop
        esum p, vf1               | nop
        esqrt p, vf1x             | nop
        ersqrt p, vf1y            | nop
        ercpr p, vf1z             | nop
        esin p, vf1w              | nop
        eatan p, vf1x             | nop
        eexp p, vf1x              | nop
        waitp                     | nop
        loi 1.5                   | addi.x vf1, vf1, i [i]
        .org 0x200
later:  nop                       | mul.xyzw vf3, vf3, vf2 [e]
        .w 0x12345678             | .w 0x00000030
)";
  const std::vector<uint32_t> words = AssembleOrFail(program);
  ASSERT_EQ(words.size(), 0x210u / 4);
  EXPECT_EQ(words[0x1F8 / 4], 0x8000033Cu);  // the gap is NOP pairs
  EXPECT_EQ(words[0x1FC / 4], 0x000002FFu);
  EXPECT_EQ(words[0x204 / 4], 0x41E218EAu);  // vmul.xyzw vf3, vf3, vf2 with the E bit
  const std::string text = vuasm::Disassemble(words);
  EXPECT_EQ(AssembleOrFail(text), words) << text;
}

TEST(VuasmTest, MistakesNameTheirLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"nop | nop\nfoo vi1 | nop", "line 2: unknown lower foo"},
      {"nop | add.xyzw vf1, vf2", "line 1: add: too few operands"},
      {"nop | add vf1, vf2, vf3", "line 1: add needs a destination"},
      {"b nowhere | nop", "line 1: bad number nowhere"},
      {"loi 1.0 | nop", "line 1: loi needs the [i] flag on the upper"},
      {"iadd vi16, vi1, vi2 | nop", "line 1: no register vi16"},
      {"mtir vi1, vf2xy | nop", "line 1: bad lane in vf2xy"},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> words;
    std::string error;
    EXPECT_FALSE(vuasm::Assemble(c.text, &words, &error)) << c.text;
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
