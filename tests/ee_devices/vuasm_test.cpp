/*
 * Checks the vuasm assembler and disassembler in three ways: against words that GNU as made from
 * the same instructions, by reading its own listing back, and by exact error messages. A source
 * line holds two instructions, lower | upper, and becomes two words in that order. The GNU
 * comparison needs macro_twins.bin to be built beforehand, and pairs its words with the
 * instruction table by index alone. Text that must assemble goes through AssembleOrFail, while the
 * test of mistakes calls Assemble itself because there a failure is the wanted result.
 */
#include "tests/fixtures/vuasm/vuasm.h"
#include "tests/support/test_dirs.h"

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
  // Picks the side of the bar the text is put on, the word of the pair that is compared, and the
  // value expected in that word's top seven bits.
  bool upper;
  const char* text;
};
// Entry i is compared with word i of the GNU binary, and nothing else ties the two together. A row
// added, removed or moved here needs the same change in macro_twins.s, or the rows after it are
// compared with the wrong instruction.
const Twin kTwins[] = {
    {true, "addx.x vf4, vf19, vf5"},
    {true, "addy.yz vf7, vf22, vf8"},
    {true, "addz.xw vf10, vf25, vf11"},
    {true, "addw.w vf13, vf28, vf14"},
    {true, "subx.xyz vf16, vf31, vf17"},
    {true, "suby.zw vf19, vf2, vf20"},
    {true, "subz.y vf22, vf5, vf23"},
    {true, "subw.xyzw vf25, vf8, vf26"},
    {true, "maddx.x vf28, vf11, vf29"},
    {true, "maddy.yz vf31, vf14, vf0"},
    {true, "maddz.xw vf2, vf17, vf3"},
    {true, "maddw.w vf5, vf20, vf6"},
    {true, "msubx.xyz vf8, vf23, vf9"},
    {true, "msuby.zw vf11, vf26, vf12"},
    {true, "msubz.y vf14, vf29, vf15"},
    {true, "msubw.xyzw vf17, vf0, vf18"},
    {true, "maxx.x vf20, vf3, vf21"},
    {true, "maxy.yz vf23, vf6, vf24"},
    {true, "maxz.xw vf26, vf9, vf27"},
    {true, "maxw.w vf29, vf12, vf30"},
    {true, "minix.xyz vf0, vf15, vf1"},
    {true, "miniy.zw vf3, vf18, vf4"},
    {true, "miniz.y vf6, vf21, vf7"},
    {true, "miniw.xyzw vf9, vf24, vf10"},
    {true, "mulx.x vf12, vf27, vf13"},
    {true, "muly.yz vf15, vf30, vf16"},
    {true, "mulz.xw vf18, vf1, vf19"},
    {true, "mulw.w vf21, vf4, vf22"},
    {true, "mulq.xyz vf24, vf13, q"},
    {true, "maxi.zw vf27, vf16, i"},
    {true, "muli.y vf30, vf19, i"},
    {true, "minii.xyzw vf1, vf22, i"},
    {true, "addq.x vf4, vf25, q"},
    {true, "maddq.yz vf7, vf28, q"},
    {true, "addi.xw vf10, vf31, i"},
    {true, "maddi.w vf13, vf2, i"},
    {true, "subq.xyz vf16, vf5, q"},
    {true, "msubq.zw vf19, vf8, q"},
    {true, "subi.y vf22, vf11, i"},
    {true, "msubi.xyzw vf25, vf14, i"},
    {true, "add.x vf28, vf5, vf23"},
    {true, "madd.yz vf31, vf8, vf26"},
    {true, "mul.xw vf2, vf11, vf29"},
    {true, "max.w vf5, vf14, vf0"},
    {true, "sub.xyz vf8, vf17, vf3"},
    {true, "msub.zw vf11, vf20, vf6"},
    {true, "mini.y vf14, vf23, vf9"},
    {true, "opmsub.xyz vf3, vf1, vf2"},
    {true, "addax.xyzw acc, vf17, vf24"},
    {true, "adday.x acc, vf20, vf27"},
    {true, "addaz.yz acc, vf23, vf30"},
    {true, "addaw.xw acc, vf26, vf1"},
    {true, "subax.w acc, vf29, vf4"},
    {true, "subay.xyz acc, vf0, vf7"},
    {true, "subaz.zw acc, vf3, vf10"},
    {true, "subaw.y acc, vf6, vf13"},
    {true, "maddax.xyzw acc, vf9, vf16"},
    {true, "madday.x acc, vf12, vf19"},
    {true, "maddaz.yz acc, vf15, vf22"},
    {true, "maddaw.xw acc, vf18, vf25"},
    {true, "msubax.w acc, vf21, vf28"},
    {true, "msubay.xyz acc, vf24, vf31"},
    {true, "msubaz.zw acc, vf27, vf2"},
    {true, "msubaw.y acc, vf30, vf5"},
    {true, "mulax.xyzw acc, vf1, vf8"},
    {true, "mulay.x acc, vf4, vf11"},
    {true, "mulaz.yz acc, vf7, vf14"},
    {true, "mulaw.xw acc, vf10, vf17"},
    {true, "mulaq.w acc, vf13"},
    {true, "mulai.xyz acc, vf16"},
    {true, "addaq.zw acc, vf19"},
    {true, "maddaq.y acc, vf22"},
    {true, "addai.xyzw acc, vf25"},
    {true, "maddai.x acc, vf28"},
    {true, "subaq.yz acc, vf31"},
    {true, "msubaq.xw acc, vf2"},
    {true, "subai.w acc, vf5"},
    {true, "msubai.xyz acc, vf8"},
    {true, "adda.zw acc, vf11, vf29"},
    {true, "madda.y acc, vf14, vf0"},
    {true, "mula.xyzw acc, vf17, vf3"},
    {true, "suba.x acc, vf20, vf6"},
    {true, "msuba.yz acc, vf23, vf9"},
    {true, "opmula.xyz acc, vf1, vf2"},
    {true, "itof0.xw vf26, vf6"},
    {true, "itof4.w vf29, vf9"},
    {true, "itof12.xyz vf0, vf12"},
    {true, "itof15.zw vf3, vf15"},
    {true, "ftoi0.y vf6, vf18"},
    {true, "ftoi4.xyzw vf9, vf21"},
    {true, "ftoi12.x vf12, vf24"},
    {true, "ftoi15.yz vf15, vf27"},
    {true, "abs.xw vf18, vf30"},
    {true, "clipw.xyz vf1, vf2w"},
    {true, "clipw.xyz vf31, vf17w"},
    {true, "nop"},
    {false, "move.xyzw vf1, vf2"},
    {false, "move.yw vf30, vf5"},
    {false, "mr32.xz vf1, vf2"},
    {false, "mr32.xyzw vf9, vf27"},
    {false, "div q, vf1x, vf2x"},
    {false, "div q, vf1x, vf2w"},
    {false, "div q, vf1y, vf2x"},
    {false, "div q, vf1y, vf2w"},
    {false, "div q, vf1z, vf2x"},
    {false, "div q, vf1z, vf2w"},
    {false, "div q, vf1w, vf2x"},
    {false, "div q, vf1w, vf2w"},
    {false, "sqrt q, vf6x"},
    {false, "sqrt q, vf7y"},
    {false, "sqrt q, vf8z"},
    {false, "sqrt q, vf5w"},
    {false, "rsqrt q, vf1z, vf2w"},
    {false, "rsqrt q, vf31x, vf0y"},
    {false, "mtir vi1, vf2x"},
    {false, "mtir vi15, vf31w"},
    {false, "mfir.xyzw vf1, vi2"},
    {false, "mfir.yz vf20, vi13"},
    {false, "iadd vi1, vi2, vi3"},
    {false, "isub vi4, vi5, vi6"},
    {false, "iaddi vi1, vi2, -16"},
    {false, "iaddi vi1, vi2, -3"},
    {false, "iaddi vi1, vi2, 0"},
    {false, "iaddi vi1, vi2, 7"},
    {false, "iaddi vi1, vi2, 15"},
    {false, "iand vi7, vi8, vi9"},
    {false, "ior vi10, vi11, vi12"},
    {false, "ilwr.x vi1, (vi2)"},
    {false, "iswr.x vi3, (vi14)"},
    {false, "ilwr.y vi1, (vi2)"},
    {false, "iswr.y vi3, (vi14)"},
    {false, "ilwr.z vi1, (vi2)"},
    {false, "iswr.z vi3, (vi14)"},
    {false, "ilwr.w vi1, (vi2)"},
    {false, "iswr.w vi3, (vi14)"},
    {false, "rinit r, vf1x"},
    {false, "rinit r, vf22z"},
    {false, "rget.xyzw vf1, r"},
    {false, "rget.y vf19, r"},
    {false, "rnext.xyzw vf1, r"},
    {false, "rnext.xw vf8, r"},
    {false, "rxor r, vf1w"},
    {false, "rxor r, vf12y"},
    {false, "waitq"},
};

// Loads the GNU as output as 32-bit words in host byte order, which fits the little-endian file on
// a little-endian host. A file that cannot be opened gives an empty vector and no error here; the
// caller's size check is what reports it. One to three odd bytes at the end would be dropped by
// the division.
std::vector<uint32_t> GnuWords() {
  const char* const binary = std::getenv("KS2_BINARY_DIR");
  // The environment variable wins over the built-in directory, and the null check matters because
  // std::string must not be made from a null pointer.
  std::ifstream in(
      std::string(binary ? binary : ks2test::BinaryDir()) + "/fixtures/vuasm/macro_twins.bin",
      std::ios::binary);
  // The extra parentheses round the first argument keep this from being parsed as the declaration
  // of a function called bytes.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Records a failure with the assembler's message and the text, then still returns whatever words
// there are. EXPECT is used because gtest's fatal ASSERT macros need a function returning void, so
// callers that index the result check its size first.
std::vector<uint32_t> AssembleOrFail(const std::string& text) {
  std::vector<uint32_t> words;
  std::string error;
  EXPECT_TRUE(vuasm::Assemble(text, &words, &error)) << error << "\n" << text;
  return words;
}

// Macro mode (COP2) and micro mode share the low 25 bits of these instructions: lanes, registers
// and operation. The seven bits above differ, since a macro instruction carries the COP2 opcode
// there. So GNU as can vouch for the low part, and the top part is checked against constants.
TEST(VuasmTest, MacroTwinsEncodeAsGnuAsDoesInTheLow25Bits) {
  const std::vector<uint32_t> gnu = GnuWords();
  // Must stay fatal: the loop reads gnu[i] for every twin, which would run past the end of a short
  // or missing binary.
  ASSERT_GE(gnu.size(), std::size(kTwins));  // the section is padded to 16 bytes
  for (size_t i = 0; i < std::size(kTwins); ++i) {
    const Twin& twin = kTwins[i];
    // The other slot is filled with nop, so the line makes a full pair: "abs.xw vf18, vf30"
    // becomes "nop | abs.xw vf18, vf30", and "waitq" becomes "waitq | nop".
    const std::string line =
        twin.upper ? std::string("nop | ") + twin.text : std::string(twin.text) + " | nop";
    const std::vector<uint32_t> words = AssembleOrFail(line);
    ASSERT_EQ(words.size(), 2u);
    // The lower word comes first in the pair, so an upper instruction is found at index 1.
    const uint32_t mine = words[twin.upper ? 1 : 0];
    uint32_t theirs = gnu[i];
    // GNU as puts the sources of VADDA and VMSUBA the other way round (fs in the ft field); the
    // operations are symmetric in them, so compare with the fields exchanged.
    const std::string name(twin.text);
    // rfind with position 0 tests for a prefix. The dot is part of it so that addax., addaq. or
    // msubai. do not match; their operands are not exchanged.
    if (name.rfind("adda.", 0) == 0 || name.rfind("msuba.", 0) == 0) {
      const uint32_t fs = (theirs >> 11) & 0x1F;
      const uint32_t ft = (theirs >> 16) & 0x1F;
      // Clears both five-bit fields, then writes each value into the other's place. For "adda.zw
      // acc, vf11, vf29" GNU as has 29 at bit 11 and 11 at bit 16; afterwards 11 is at bit 11 and
      // 29 at bit 16, as in the word assembled here.
      theirs = (theirs & ~(0x1Fu << 11 | 0x1Fu << 16)) | ft << 11 | fs << 16;
    }
    EXPECT_EQ(mine & 0x1FFFFFF, theirs & 0x1FFFFFF) << twin.text;
    // A lower instruction of this table has bit 31 set and the six bits below it clear, which is
    // 0x40 after the shift. An upper one has all seven clear, which also shows that no flag such
    // as [e] or [i] slipped in.
    EXPECT_EQ(mine >> 25, twin.upper ? 0u : 0x40u) << twin.text;
  }
}

// Micro-only forms, flags, labels and .org: disassembly reads back to the same words.
TEST(VuasmTest, ProgramsRoundTripThroughTheDisassembler) {
  // Labels are used in both directions: "b later" looks ahead across the .org, while "bal vi15,
  // start" and the loop branches look back. The loi line needs its [i] flag, because the lower
  // word then holds the float 1.5 itself and not an instruction. The last line gives both words
  // raw with .w, and these must survive the round trip as well.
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
  // The .org puts later at byte 0x200, and the two pairs from there on take 8 bytes each, which
  // makes 0x210 bytes or 132 words.
  ASSERT_EQ(words.size(), 0x210u / 4);
  // The 51 pairs before the .org end at 0x198, so 0x1F8 is the last pair of the gap: lower nop
  // first, then upper nop.
  EXPECT_EQ(words[0x1F8 / 4], 0x8000033Cu);  // the gap is NOP pairs
  EXPECT_EQ(words[0x1FC / 4], 0x000002FFu);
  // The word is made of 0x40000000 for E, lanes 0xF at bit 21, ft 2 at bit 16, fs 3 at bit 11, fd
  // 3 at bit 6, and the operation 0x2A.
  EXPECT_EQ(words[0x204 / 4], 0x41E218EAu);  // vmul.xyzw vf3, vf3, vf2 with the E bit
  const std::string text = vuasm::Disassemble(words);
  // Words are compared and not text, because the listing need not be spelled like the source:
  // labels are lost and numbers may be written differently. What counts is that the listing
  // assembles to the same program.
  EXPECT_EQ(AssembleOrFail(text), words) << text;
}

// The messages are compared whole, so their wording and the line number, counted from 1, are part
// of what the assembler promises. A change of wording there has to be made here too.
TEST(VuasmTest, MistakesNameTheirLine) {
  // The first case has its mistake on the second line to show that lines are counted. A branch to
  // an unknown label is reported as a bad number, since a target may also be given as a number.
  // vi16 is one past the last integer register, and vf2xy names two lanes where mtir takes one.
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
    // Both are made anew for each case, so a message left by an earlier case cannot satisfy a
    // later one.
    std::vector<uint32_t> words;
    std::string error;
    EXPECT_FALSE(vuasm::Assemble(c.text, &words, &error)) << c.text;
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
