// The VIF command interpreter: MPG and the micro generation, double buffering, starts, DIRECT and
// the hooks, register commands split across runs, and microprograms fed and started by the stream.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ee_devices/vif_statistics.h"
#include "tests/ee_devices/vif_test_support.h"
#include "tests/ee_devices/vu_test_support.h"

namespace {

using ks2test::StreamUnderTest;
using ks2test::VifCode;

// Both the length and the address count pairs of 8 bytes: Mpg(2, 4) writes bytes 32 to 47.
uint32_t Mpg(uint32_t pairs, uint32_t pairAddress) { return VifCode(0x4A, pairAddress, pairs); }
constexpr uint32_t kMscal = 0x14;
constexpr uint32_t kMscnt = 0x17;

// Takes a byte address, where MPG and MSCAL take pairs. It does no wrapping, so the caller must
// stay inside micro memory.
uint32_t MicroWord(const ps2host::Vu& vu, uint32_t byteAddress) {
  uint32_t word;
  std::memcpy(&word, vu.micro + byteAddress, 4);
  return word;
}

// microGeneration may step only when the contents of micro memory change, so uploading the same
// program again leaves it alone. A run counts as one change however many of its words differ,
// while the word path counts each changed word.
TEST(VifStreamTest, MpgComparesBeforeItWrites) {
  StreamUnderTest t(1);
  std::vector<uint32_t> words = {Mpg(2, 4), 11, 12, 13, 14};
  const uint64_t generation = t.vu->microGeneration;
  t.stream->Feed(words.data(), 5, 0);
  // Four new words in one run make one step.
  EXPECT_EQ(t.vu->microGeneration, generation + 1);
  EXPECT_EQ(MicroWord(*t.vu, 32), 11u);
  // Pair address 4 is byte 32, so the fourth word lies at 32 + 12 = 44.
  EXPECT_EQ(MicroWord(*t.vu, 44), 14u);

  t.stream->Feed(words.data(), 5, 0);  // the same program again
  EXPECT_EQ(t.vu->microGeneration, generation + 1);
  // The word path compares as well: four equal words, no step.
  for (const uint32_t word : words) t.stream->Command(word);
  EXPECT_EQ(t.vu->microGeneration, generation + 1);

  words[2] = 99;
  words[4] = 98;
  t.stream->Feed(words.data(), 5, 0);  // one step for the run
  EXPECT_EQ(t.vu->microGeneration, generation + 2);
  words[2] = 12;
  words[4] = 14;
  // Words 2 and 4 are put back, so two of the four writes change something and the count goes from
  // 2 to 4.
  for (const uint32_t word : words) t.stream->Command(word);  // one step per changed word
  EXPECT_EQ(t.vu->microGeneration, generation + 4);
  // Uploads count even when they change nothing: three runs and two word by word.
  EXPECT_EQ(t.stream->commandCounts[0x4A], 5u);
}

TEST(VifStreamTest, MpgOfNumZeroLoadsAllOfVu0AndWrapsPastTheEnd) {
  for (const bool asRun : {true, false}) {
    StreamUnderTest t(0);
    // NUM 0 stands for 256 pairs, which are 512 words or 2048 bytes. Starting at byte 4080, four
    // words fit before the end of the 4096 bytes and the other 508 go on from byte 0.
    std::vector<uint32_t> words = {Mpg(0, 510)};  // byte 4080: 16 bytes before the end
    for (uint32_t i = 0; i < 512; ++i) words.push_back(0x1000 + i);
    // A MARK behind the data. It is counted just when the stream took exactly 512 words as data:
    // one too many would swallow it.
    words.push_back(VifCode(0x07));
    if (asRun) {
      t.stream->Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
    } else {
      for (const uint32_t word : words) t.stream->Command(word);
    }
    EXPECT_EQ(MicroWord(*t.vu, 4080), 0x1000u);
    EXPECT_EQ(MicroWord(*t.vu, 4092), 0x1003u);
    EXPECT_EQ(MicroWord(*t.vu, 0), 0x1004u);
    // The last word, number 511, lands at (4080 + 511 * 4) mod 4096 = 2028. The word behind it
    // must still be 0.
    EXPECT_EQ(MicroWord(*t.vu, 2028), 0x11FFu);
    EXPECT_EQ(MicroWord(*t.vu, 2032), 0u);
    EXPECT_EQ(t.stream->commandCounts[0x07], 1u);
  }
}

TEST(VifStreamTest, DoubleBufferingOnVif1Only) {
  StreamUnderTest vif1(1, 1);
  ks2test::LoadProgram(*vif1.vu, "nop | nop [e]\nnop | nop\n");
  // BASE 0x40, OFFSET 0x200 and ITOP 0x123, in that order, because OFFSET loads TOPS from BASE.
  for (const uint32_t word : {VifCode(0x03, 0x40), VifCode(0x02, 0x200), VifCode(0x04, 0x123)}) {
    vif1.stream->Command(word);
  }
  EXPECT_EQ(vif1.stream->tops, 0x40u);
  EXPECT_EQ(vif1.stream->dbf, 0u);
  vif1.stream->Command(VifCode(kMscal, 0));
  // A start takes TOP from TOPS first and then flips DBF to choose the next TOPS: 0x40 + 0x200 =
  // 0x240 while DBF is 1, plain BASE while it is 0. The second start below goes the other way.
  EXPECT_EQ(vif1.stream->top, 0x40u);
  EXPECT_EQ(vif1.stream->dbf, 1u);
  EXPECT_EQ(vif1.stream->tops, 0x240u);
  // The VU has its own copies, set at the start, which its programs read.
  EXPECT_EQ(vif1.vu->top, 0x40u);
  EXPECT_EQ(vif1.vu->itop, 0x123u);
  vif1.stream->Command(VifCode(kMscal, 0));
  EXPECT_EQ(vif1.stream->top, 0x240u);
  EXPECT_EQ(vif1.stream->dbf, 0u);
  EXPECT_EQ(vif1.stream->tops, 0x40u);
  EXPECT_EQ(vif1.vu->top, 0x240u);
  vif1.stream->Command(VifCode(0x02, 0x10));  // OFFSET resets the buffer
  EXPECT_EQ(vif1.stream->dbf, 0u);
  EXPECT_EQ(vif1.stream->tops, 0x40u);

  StreamUnderTest vif0(0, 0);
  ks2test::LoadProgram(*vif0.vu, "nop | nop [e]\nnop | nop\n");
  for (const uint32_t word :
       {VifCode(0x03, 0x40), VifCode(0x02, 0x20), VifCode(0x04, 0x77), VifCode(kMscal, 0)}) {
    vif0.stream->Command(word);
  }
  // VIF0 takes the same BASE and OFFSET commands, but a start leaves TOP, TOPS and DBF as they
  // are. ITOP still reaches the VU.
  EXPECT_EQ(vif0.stream->top, 0u);
  EXPECT_EQ(vif0.stream->tops, 0x40u);
  EXPECT_EQ(vif0.stream->dbf, 0u);
  EXPECT_EQ(vif0.stream->itop, 0x77u);
  EXPECT_EQ(vif0.vu->itop, 0x77u);
  EXPECT_EQ(vif0.vu->top, 0u);
}

TEST(VifStreamTest, StartsWithoutAVuStillDoubleBuffer) {
  // vu stays null here: the starts and the MPG must not touch it.
  ps2host::VifStream stream;
  stream.vif = 1;
  for (const uint32_t word : {VifCode(0x03, 8), VifCode(0x02, 4), VifCode(0x04, 5),
                              VifCode(kMscal, 3), Mpg(1, 0), 1u, 2u}) {
    stream.Command(word);
  }
  EXPECT_EQ(stream.top, 8u);
  // BASE 8 + OFFSET 4, as after any start on VIF1.
  EXPECT_EQ(stream.tops, 12u);
  EXPECT_EQ(stream.itop, 5u);
  // The two words of the MPG were consumed though there is no micro memory to put them in.
  EXPECT_EQ(stream.wordsExpected, 0u);
}

// The program stops at its first E bit; MSCNT goes on from there to the second.
TEST(VifStreamTest, MscntContinuesWhereTheLastRunStopped) {
  StreamUnderTest t(1);
  ks2test::LoadProgram(*t.vu, R"(
      iaddiu vi1, vi0, 1 | nop
      nop | nop [e]
      nop | nop
      iaddiu vi2, vi0, 2 | nop
      nop | nop [e]
      nop | nop
  )");
  t.stream->Command(VifCode(kMscal, 0));
  // The E bit is on the second pair, and the pair after it still runs as the delay slot. That
  // makes three pairs of 8 bytes.
  EXPECT_EQ(t.stream->resumeAddress, 24u);
  EXPECT_EQ(t.vu->registers.vi[1], 1u);
  // Not yet set: the run ended just before the pair that writes it.
  EXPECT_EQ(t.vu->registers.vi[2], 0u);
  t.stream->Command(VifCode(kMscnt));
  EXPECT_EQ(t.vu->registers.vi[2], 2u);
  EXPECT_EQ(t.stream->resumeAddress, 48u);
  const auto& starts = t.vu->StartCounts();
  // Starts are counted by byte address, and MSCNT counts under the address where it resumed.
  EXPECT_EQ(starts.at(0), 1u);
  EXPECT_EQ(starts.at(24), 1u);
}

TEST(VifStreamTest, DirectReachesItsHooks) {
  StreamUnderTest t(1);
  std::vector<std::vector<uint32_t>> blocks;
  std::vector<uint32_t> sources;
  std::vector<uint32_t> single;
  // The two hooks mark the two ways in: data that began in a DMA run must come here as whole
  // blocks, data written wholly through the FIFO must go to directWordHook.
  t.stream->directBlockHook = [&](const uint32_t* words, uint32_t count, uint32_t source) {
    blocks.emplace_back(words, words + count);
    sources.push_back(source);
  };
  t.stream->directWordHook = [&](uint32_t word) { single.push_back(word); };
  // DIRECT counts quadwords, so 2 means 8 words. With the command and the MARK behind the data the
  // stream is 10 words long.
  std::vector<uint32_t> words = {VifCode(0x50, 2)};
  for (uint32_t i = 0; i < 8; ++i) words.push_back(100 + i);
  words.push_back(VifCode(0x07));
  // Data split across two runs (two chain tags) reaches the hook once, whole, at its first word.
  t.stream->Feed(words.data(), 5, 0x2000);
  // Four of the eight words are here. They are held back, since the hook must not see half a
  // block.
  EXPECT_TRUE(blocks.empty());
  t.stream->Feed(words.data() + 5, 5, 0x3000);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], std::vector<uint32_t>({100, 101, 102, 103, 104, 105, 106, 107}));
  // The command is at 0x2000 and its first data word 4 bytes on. The second run's address, 0x3000,
  // is not reported.
  EXPECT_EQ(sources, std::vector<uint32_t>({0x2004}));
  EXPECT_EQ(t.stream->commandCounts[0x07], 1u);
  // In one run: passed as it lies.
  blocks.clear();
  sources.clear();
  t.stream->Feed(words.data(), 10, 0x4000);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size(), 8u);
  EXPECT_EQ(sources, std::vector<uint32_t>({0x4004}));
  // Begun by DMA and ended through the FIFO: still one block.
  blocks.clear();
  // The command and two data words come by DMA, the other six through the FIFO. How the data began
  // decides the hook, so single stays empty.
  t.stream->Feed(words.data(), 3, 0x5000);
  for (size_t i = 3; i < words.size(); ++i) t.stream->Command(words[i]);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], std::vector<uint32_t>({100, 101, 102, 103, 104, 105, 106, 107}));
  EXPECT_TRUE(single.empty());
  // One MARK for each of the three passes so far: the block's length was right whichever way it
  // came.
  EXPECT_EQ(t.stream->commandCounts[0x07], 3u);

  for (const uint32_t word : words) t.stream->Command(word);  // the FIFO path: word by word
  EXPECT_EQ(single, std::vector<uint32_t>({100, 101, 102, 103, 104, 105, 106, 107}));

  // DIRECTHL with immediate 0 passes 262144 words.
  std::vector<uint32_t> large(1 + 262144 + 1, 0x5A5A5A5A);
  // Immediate 0 stands for 65536 quadwords, times 4 words.
  large[0] = VifCode(0x51, 0);
  large.back() = VifCode(0x07);
  uint64_t passed = 0;
  // Adds up the counts, so the test holds however many calls the data is passed in.
  t.stream->directBlockHook = [&](const uint32_t*, uint32_t count, uint32_t) { passed += count; };
  t.stream->Feed(large.data(), static_cast<uint32_t>(large.size()), 0);
  EXPECT_EQ(passed, 262144u);
  EXPECT_EQ(t.stream->commandCounts[0x07], 5u);
}

TEST(VifStreamTest, MaskPath3AndFlushaReachTheirHooksOnVif1AndNothingOnVif0) {
  StreamUnderTest t(1);
  std::vector<int> masks;
  std::vector<std::string> messages;
  t.stream->maskPath3Hook = [&](bool masked) { masks.push_back(masked); };
  t.stream->messageHook = [&](const char* text) { messages.emplace_back(text); };
  // Bit 15 of the immediate alone decides the mask: 0x8000 sets it, and 0x7FFF, with all the other
  // bits set, clears it. The two flushes at the end, 0x10 and 0x11, must give no message.
  const std::vector<uint32_t> words = {VifCode(0x06, 0x8000), VifCode(0x06, 0x7FFF), VifCode(0x13),
                                       VifCode(0x10), VifCode(0x11)};
  t.stream->Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
  EXPECT_EQ(masks, std::vector<int>({1, 0}));
  EXPECT_EQ(messages, std::vector<std::string>({"FLUSHA"}));

  StreamUnderTest vif0(0, 0);  // no hooks: consumed and dropped
  const std::vector<uint32_t> direct = {
      VifCode(0x50, 1), 1, 2, 3, 4, VifCode(0x06, 0x8000), VifCode(0x13), VifCode(0x07)};
  vif0.stream->Feed(direct.data(), static_cast<uint32_t>(direct.size()), 0);
  // The four words after DIRECT were taken as data even without a hook, otherwise they would have
  // been read as commands and the MARK's place lost.
  EXPECT_EQ(vif0.stream->commandCounts[0x07], 1u);
  EXPECT_EQ(vif0.stream->wordsExpected, 0u);
}

// Register commands taken whole in a run and split over runs or words give the same registers.
TEST(VifStreamTest, RegisterCommandsSplitAnywhere) {
  // The stream mixes commands with no data (NOP, STMOD, STCYCL), one word (STMASK) and four words
  // (STROW, STCOL), so a split can fall between a command and its data and also inside the data.
  const std::vector<uint32_t> words = {0x80000000,
                                       VifCode(0x20),
                                       0xAABBCCDD,
                                       VifCode(0x30),
                                       1,
                                       2,
                                       3,
                                       4,
                                       VifCode(0x31),
                                       5,
                                       6,
                                       7,
                                       8,
                                       VifCode(0x05, 6),
                                       VifCode(0x01, 0x0304)};
  ks2test::StreamUnderTest whole(1);
  whole.stream->Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
  EXPECT_EQ(whole.stream->mask, 0xAABBCCDDu);
  EXPECT_EQ(std::vector<uint32_t>(whole.stream->row, whole.stream->row + 4),
            std::vector<uint32_t>({1, 2, 3, 4}));
  EXPECT_EQ(std::vector<uint32_t>(whole.stream->col, whole.stream->col + 4),
            std::vector<uint32_t>({5, 6, 7, 8}));
  // STMOD keeps the low two bits of its immediate: 6 & 3 = 2.
  EXPECT_EQ(whole.stream->mode, 2u);
  // 0x0304 holds CL in its low byte and WL in the next.
  EXPECT_EQ(whole.stream->cl, 4u);
  EXPECT_EQ(whole.stream->wl, 3u);
  EXPECT_EQ(whole.stream->commandCounts[0], 1u) << "a NOP with its interrupt bit is a NOP";
  // From 1 to size - 1, so neither part is ever empty.
  for (size_t split = 1; split < words.size(); ++split) {
    ks2test::StreamUnderTest parts(1);
    parts.stream->Feed(words.data(), static_cast<uint32_t>(split), 0);
    parts.stream->Feed(words.data() + split, static_cast<uint32_t>(words.size() - split), 0);
    ks2test::StreamUnderTest single(1);
    for (const uint32_t word : words) single.stream->Command(word);
    for (const ps2host::VifStream* s : {parts.stream.get(), single.stream.get()}) {
      EXPECT_EQ(s->mask, whole.stream->mask) << split;
      EXPECT_EQ(std::memcmp(s->row, whole.stream->row, 16), 0) << split;
      EXPECT_EQ(std::memcmp(s->col, whole.stream->col, 16), 0) << split;
      // The counts catch what the registers can miss: a data word read as a command, or a command
      // counted again when its data resumes in the next run.
      EXPECT_EQ(std::memcmp(s->commandCounts, whole.stream->commandCounts, sizeof s->commandCounts),
                0);
    }
  }
}

// A microprogram loaded by MPG, fed by UNPACK and started by MSCAL: VF1 + VF2 of the two input
// quadwords, stored at TOP + 2.
constexpr const char* kSumProgram = R"(
        xtop vi1             | nop
        lq.xyzw vf1, 0(vi1)  | nop
        lq.xyzw vf2, 1(vi1)  | nop
        nop                  | nop
        nop                  | nop
        nop                  | nop
        nop                  | add.xyzw vf3, vf1, vf2
        nop                  | nop
        nop                  | nop
        nop                  | nop
        sq.xyzw vf3, 2(vi1)  | nop
        nop                  | nop [e]
        nop                  | nop
)";

TEST(VifStreamTest, MicroprogramsLoadedFedAndStartedByTheStream) {
  const std::vector<uint32_t> program = ks2test::Assembled(kSumProgram);
  // 26 words of program are 13 pairs, loaded at pair 0.
  std::vector<uint32_t> words = {Mpg(static_cast<uint32_t>(program.size() / 2), 0)};
  words.insert(words.end(), program.begin(), program.end());
  // TOPS becomes 0x100 here. The UNPACK is relative to it and puts the two V4-32 quadwords at
  // 0x100 and 0x101, where the program reads them through XTOP.
  for (const uint32_t word : {VifCode(0x03, 0x100), VifCode(0x02, 0x80), ks2test::Stcycl(1, 1),
                              ks2test::Unpack(0xC, 2, 0, false, false, true)}) {
    words.push_back(word);
  }
  for (const float value : {1.0f, 2.0f, 3.0f, 4.0f, 10.0f, 20.0f, 30.0f, 40.0f}) {
    words.push_back(ks2test::Bits(value));
  }
  words.push_back(VifCode(kMscal, 0));
  // The second buffer: TOPS is now BASE + OFFSET.
  words.push_back(ks2test::Unpack(0x8, 2, 0, false, false, true));
  // V3-32 takes three words per quadword, so two quadwords need six. They go to 0x180 and 0x181.
  for (const float value : {0.5f, 0.25f, 0.125f, 8.0f, 4.0f, 2.0f}) {
    words.push_back(ks2test::Bits(value));
  }
  words.push_back(VifCode(kMscal, 0));

  // All ways of feeding must leave the same memory, registers and pair count.
  for (const ks2test::FeedWay way :
       {ks2test::FeedWay::kCommand, ks2test::FeedWay::kSplitFeed, ks2test::FeedWay::kScalarFeed}) {
    StreamUnderTest t(1);
    t.vu->translationsAllowed = 0;
    ks2test::FeedStream(*t.stream, words, way, 5);
    // TOP + 2 = 0x102 for the first start: 1 + 10, 2 + 20, 3 + 30 and 4 + 40.
    const uint32_t* first = ks2test::DataWords(*t.vu, 0x102);
    EXPECT_EQ(std::vector<uint32_t>(first, first + 4),
              std::vector<uint32_t>(
                  {ks2test::Bits(11), ks2test::Bits(22), ks2test::Bits(33), ks2test::Bits(44)}));
    // 0x180 + 2 for the second: 0.5 + 8, 0.25 + 4 and 0.125 + 2.
    const uint32_t* second = ks2test::DataWords(*t.vu, 0x182);
    // V3 keeps the w that was there (0 + 0).
    EXPECT_EQ(
        std::vector<uint32_t>(second, second + 3),
        std::vector<uint32_t>({ks2test::Bits(8.5f), ks2test::Bits(4.25f), ks2test::Bits(2.125f)}));
    EXPECT_EQ(t.stream->top, 0x180u);
    // Two runs of all 13 pairs, the delay slot after the E bit included.
    EXPECT_EQ(t.vu->counters.pairs, 2u * 13u);
  }
}

TEST(VifStatsTest, TextFromATableOfStreams) {
  // expected is the whole text, not a part of it. Without a VU the text ends after the command
  // counts.
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    bool withVu;
    std::string expected;
  };
  // What a VU adds when nothing has run: the list after "started at" is empty, with no space at
  // the end.
  const std::string noRuns =
      "; VU: 0 instruction pairs (0 AOT, 0 JIT: 0 entered, 0 stale, 0 MB checked), 0 XGKICKs; "
      "started at";
  // In the third case the counts come in a fixed order, not in that of the stream, which begins
  // with an UNPACK. The NOP with its interrupt bit counts as a NOP, and V4-32 and S-16 share one
  // UNPACK count. A type that has no count is left out.
  const std::vector<Case> cases = {
      {"nothing", {}, false, ""},
      {"nothing with a VU", {}, true, noRuns},
      {"counts in table order",
       {ks2test::Unpack(0xC, 1, 0),
        1,
        2,
        3,
        4,
        0,
        VifCode(kMscal, 1),
        0,
        ks2test::Unpack(0x1, 2, 0),
        5,
        ks2test::Unpack(0x1, 2, 0),
        5,
        VifCode(kMscal, 1),
        ks2test::Unpack(0xC, 1, 0),
        1,
        2,
        3,
        4,
        0x80000000,
        ks2test::Unpack(0xC, 1, 0),
        1,
        2,
        3,
        4},
       false,
       " NOP 3 MSCAL 2 UNPACK 5"},
      {"codes without a row never show; MARK and the flushes do",
       {VifCode(0x12), VifCode(0x7), VifCode(0x10), VifCode(0x11), VifCode(0x4B), VifCode(0x13)},
       false,
       " MARK 1 FLUSHE 1 FLUSH 1 FLUSHA 1"},
  };
  for (const Case& c : cases) {
    StreamUnderTest t(1);
    // Cleared before the feed, so the two MSCALs of the third case are counted without running
    // anything.
    if (!c.withVu) t.stream->vu = nullptr;
    t.stream->Feed(c.words.data(), static_cast<uint32_t>(c.words.size()), 0);
    EXPECT_EQ(ps2host::VifStats(*t.stream), c.expected) << c.name;
  }

  StreamUnderTest t(1);
  // Two programs of two pairs, at bytes 0x10 and 0x20. The first ends right where the second
  // begins.
  ks2test::LoadProgram(*t.vu, ".org 16\nnop | nop [e]\nnop | nop\nnop | nop [e]\nnop | nop\n");
  t.vu->translationsAllowed = 0;
  // MSCAL 2 starts at byte 0x10 twice. MSCNT then resumes at 0x20, which gives the "0x10 x2 0x20
  // x1" below.
  for (const uint32_t word : {VifCode(kMscal, 2), VifCode(kMscal, 2), VifCode(kMscnt)}) {
    t.stream->Command(word);
  }
  // One byte short of a megabyte must print as 0 MB: the figure is cut off, not rounded. The
  // counters are set by hand after the runs.
  t.vu->counters.bytesCompared = 1048575;
  t.vu->counters.xgkicks = 3;
  EXPECT_EQ(ps2host::VifStats(*t.stream),
            " MSCAL 2 MSCNT 1; VU: " + std::to_string(t.vu->counters.pairs) +
                " instruction pairs (0 AOT, 0 JIT: 0 entered, 0 stale, 0 MB checked), 3 XGKICKs; "
                "started at 0x10 x2 0x20 x1");
  // Exactly 3 * 1048576 bytes, the lowest value that prints as 3.
  t.vu->counters.bytesCompared = 3 << 20;
  EXPECT_NE(ps2host::VifStats(*t.stream).find(", 3 MB checked)"), std::string::npos);
}

}  // namespace
