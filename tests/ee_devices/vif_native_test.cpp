// Native VIF segments through a row of the test's own: recording, dispatch, declining, the check
// mode and its message, and the UNPACK and segment census with its key computed here.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ee_devices/vif_native.h"
#include "guest/ee_bus.h"
#include "tests/ee_devices/vif_test_support.h"
#include "tests/ee_devices/vu_test_support.h"

namespace {

using ks2test::ScopedVifKnob;
using ks2test::StreamUnderTest;
using ks2test::VifCode;
using ps2host::VifNativeSegments;

// Kicks the GIF packet that the UNPACK put at TOP.
constexpr const char* kKickProgram = R"(
        xtop vi1    | nop
        xgkick vi1  | nop
        nop         | nop [e]
        nop         | nop
)";

// A GIF packet of two quadwords: a PACKED tag with EOP, one loop of one register, and its data.
const std::vector<uint32_t> kPacket = {0x8001, 0x10000000, 0, 0, 0x11, 0x22, 0x33, 0x44};

// Shared between a test and the row's callbacks: Recognise and RunSegment are plain functions
// stored in the registry, so they can't capture a test's locals. The bools steer RunSegment, the
// other fields record what it was given. SetUp replaces the whole struct, so nothing carries over
// from one test to the next.
struct RowLog {
  int calls = 0;
  std::vector<ps2host::VifUnpackDesc> descs;
  std::vector<std::vector<uint32_t>> data;
  uint32_t startAddress = 0;
  // Makes RunSegment return false before it has written memory, kicked or set tpc, so the
  // emulation that follows starts from an untouched VU.
  bool decline = false;
  // Spoils one kicked word after the right packet went to VU memory, so the difference lies in the
  // kicks alone.
  bool wrong = false;
  // Sends the packet through kickQuadword, two 64-bit halves at a time, in place of one kickBlock
  // call.
  bool quadwordHook = false;
};
RowLog rowLog;

// Compares just the 32 bytes of the program (four pairs of two words) at the start of micro
// memory; whatever lies behind them does not matter to the match.
bool Recognise(ps2host::Vu& vu) {
  const std::vector<uint32_t> program = ks2test::Assembled(kKickProgram);
  return std::memcmp(vu.micro, program.data(), program.size() * 4) == 0;
}

// What the emulated segment does: the UNPACKed packet goes to memory at its address and out.
bool RunSegment(const ps2host::VifSegment& segment, ps2host::Vu& vu, ps2host::VifStream& stream,
                uint32_t startAddress) {
  // Counted before the decline test, so a declined segment shows up as a call too.
  ++rowLog.calls;
  rowLog.startAddress = startAddress;
  for (const ps2host::VifSegment::Entry& entry : segment.entries) {
    rowLog.descs.push_back(entry.desc);
    // Copied out of the segment because the tests look at the words after the start, when the
    // stream's records are already cleared.
    rowLog.data.emplace_back(entry.data, entry.data + entry.desc.dataWords);
  }
  if (rowLog.decline) return false;
  // The last UNPACK is taken as the GIF packet. back() needs at least one entry, which holds for
  // the segments these tests start.
  std::vector<uint32_t> words = rowLog.data.back();
  // The address counts quadwords: 0x100 becomes byte 0x1000. The mask wraps it into data memory
  // before the scaling.
  std::memcpy(vu.data + 16 * (segment.entries.back().desc.address & vu.dataMask), words.data(),
              words.size() * 4);
  // Word 5 is 0x22 in kPacket and leaves as 0x23. It must come after the memcpy, or the packet in
  // memory would be wrong as well.
  if (rowLog.wrong) words[5] ^= 1;
  if (rowLog.quadwordHook) {
    for (size_t i = 0; i < words.size(); i += 4) {
      // The lower word of a pair goes into the low half: the tag's first two words, 0x8001 and
      // 0x10000000, make 0x1000000000008001.
      vu.kickQuadword(words[i] | uint64_t{words[i + 1]} << 32,
                      words[i + 2] | uint64_t{words[i + 3]} << 32);
    }
  } else {
    vu.kickBlock(words.data(), static_cast<uint32_t>(words.size()));
  }
  // Where the emulated program would stop: four pairs of 8 bytes, the last one being the delay
  // slot after the E bit. The stream takes its resumeAddress from here, which the tests expect to
  // be 32.
  vu.tpc = startAddress + 32;
  (void)stream;
  return true;
}

// Puts one row into the process-wide registry for the length of a test. The row's counters live in
// that registry entry, so adding it anew for each test starts them from zero.
class VifNativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rowLog = RowLog{};
    ps2host::VifNativeSegment row;
    row.name = "kick test";
    row.recognise = Recognise;
    row.run = RunSegment;
    auto& registry = VifNativeSegments();
    // Rows and version change together under the registry's lock, here and in TearDown.
    const std::lock_guard<std::mutex> hold(registry.lock);
    registry.rows.push_back(row);
    ++registry.version;
  }
  void TearDown() override {
    // Tests that need plain emulation count on finding the switch at 0: SwitchOffRecordsNothing
    // never sets it, and ARecordSplitAroundAKeptRunStaysInOnePiece feeds its reference stream
    // before setting it.
    ps2host::VifNativeSwitch.store(0);
    auto& registry = VifNativeSegments();
    const std::lock_guard<std::mutex> hold(registry.lock);
    registry.rows.clear();
    ++registry.version;
  }

  // Returns a copy made under the lock, so the counters can be read after the lock is gone. A
  // later start does not change a copy already taken; call again for new values. at(0) throws if
  // no row is registered.
  const ps2host::VifNativeSegment Row() {
    auto& registry = VifNativeSegments();
    const std::lock_guard<std::mutex> hold(registry.lock);
    return registry.rows.at(0);
  }

  // The stream's kicks land here.
  std::vector<uint32_t> kicked;

  // The hook holds the fixture's this pointer. That works because the StreamUnderTest is a local
  // of the test body and is destroyed before the fixture.
  void Bind(StreamUnderTest& t) {
    t.vu->translationsAllowed = 0;
    t.vu->kickBlock = [this](const uint32_t* words, uint32_t count) {
      // Appends, so a test that runs several streams has to clear kicked between them.
      kicked.insert(kicked.end(), words, words + count);
    };
  }

  // Loads kKickProgram at micro address 0 and sets up double buffering with TOPS at 0x100. MPG
  // counts instruction pairs, so the 8 program words give 4.
  static std::vector<uint32_t> LoadWords() {
    const std::vector<uint32_t> program = ks2test::Assembled(kKickProgram);
    std::vector<uint32_t> words = {VifCode(0x4A, 0, static_cast<uint32_t>(program.size() / 2))};
    words.insert(words.end(), program.begin(), program.end());
    // BASE has to come before OFFSET, since OFFSET is what copies BASE into TOPS. The first buffer
    // is then at 0x100 and the second at 0x100 + 0x80 = 0x180.
    words.push_back(VifCode(0x03, 0x100));
    words.push_back(VifCode(0x02, 0x80));
    words.push_back(ks2test::Stcycl(1, 1));
    return words;
  }
  // One V4-32 UNPACK of two quadwords at address 0 relative to TOPS: a command and 8 data words, 9
  // in all. With LoadWords before it the packet lands at quadword 0x100, where XTOP points the
  // program.
  static std::vector<uint32_t> SegmentWords() {
    std::vector<uint32_t> words = {ks2test::Unpack(0xC, 2, 0, false, false, true)};
    words.insert(words.end(), kPacket.begin(), kPacket.end());
    return words;
  }
};

TEST_F(VifNativeTest, SwitchOffRecordsNothing) {
  // The knob says on while the switch stays 0, which shows that the switch alone is enough to keep
  // recording off.
  const ScopedVifKnob mode("PS2HOST_VIF_NATIVE", "on");
  StreamUnderTest t(1);
  Bind(t);
  std::vector<uint32_t> words = LoadWords();
  const std::vector<uint32_t> segment = SegmentWords();
  words.insert(words.end(), segment.begin(), segment.end());
  words.push_back(VifCode(0x14, 0));
  ::testing::internal::CaptureStderr();
  t.stream->Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
  // Flushing with nothing recorded must do nothing, and a row that took and declined no segment
  // prints no report line.
  t.stream->FlushUnpacks();
  ps2host::VifNativeReport();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rowLog.calls, 0);
  EXPECT_EQ(t.stream->nativePending, 0);
  // The packet arrives through the emulated XGKICK, as the row was never called.
  EXPECT_EQ(kicked, kPacket);
}

TEST_F(VifNativeTest, ARecognisedSegmentRunsNativelyFromDataKeptPastItsRun) {
  const ScopedVifKnob mode("PS2HOST_VIF_NATIVE", "on");
  ps2host::VifNativeSwitch.store(1);
  StreamUnderTest t(1);
  Bind(t);
  const std::vector<uint32_t> load = LoadWords();
  t.stream->Feed(load.data(), static_cast<uint32_t>(load.size()), 0);
  {
    // The whole UNPACK in one run of a buffer that is gone before the start.
    const std::vector<uint32_t> segment = SegmentWords();
    // A heap buffer of just the segment's size, freed at the closing brace. A recorder that kept a
    // pointer into it would read freed memory at the MSCAL below.
    auto buffer = std::make_unique<uint32_t[]>(segment.size());
    std::memcpy(buffer.get(), segment.data(), segment.size() * 4);
    t.stream->Feed(buffer.get(), static_cast<uint32_t>(segment.size()), 0x4000);
    ASSERT_EQ(t.stream->native->records.size(), 1u);
    // No pointer into the run is left: the 8 data words were copied to the word store when Feed
    // returned.
    EXPECT_EQ(t.stream->native->records[0].data, nullptr);
    EXPECT_EQ(t.stream->native->store.size(), 8u);
    EXPECT_EQ(t.stream->nativePending, 1);
    // All eight words have arrived, so the record waits for a start but takes no more data.
    EXPECT_EQ(t.stream->nativeRecording, 0);
  }
  const uint32_t mscal = VifCode(0x14, 0);
  // The start comes in a run of its own, which forces the row to work from the stored words.
  t.stream->Feed(&mscal, 1, 0x5000);

  ASSERT_EQ(rowLog.calls, 1);
  ASSERT_EQ(rowLog.descs.size(), 1u);
  // BASE 0x100 plus the UNPACK's own address 0: the row sees the final address, with TOPS already
  // added.
  EXPECT_EQ(rowLog.descs[0].address, 0x100u);
  EXPECT_EQ(rowLog.descs[0].num, 2u);
  // Two quadwords of four words.
  EXPECT_EQ(rowLog.descs[0].dataWords, 8u);
  EXPECT_EQ(rowLog.descs[0].tops, 0x100u);
  EXPECT_EQ(rowLog.descs[0].flg, 1);
  EXPECT_EQ(rowLog.data[0], kPacket);
  EXPECT_EQ(kicked, kPacket);
  EXPECT_EQ(t.vu->counters.pairs, 0u) << "the VU must not run";
  // A native start moves the double buffer just as an emulated one does: TOP takes the old TOPS,
  // and TOPS goes to BASE + OFFSET = 0x180.
  EXPECT_EQ(t.stream->top, 0x100u);
  EXPECT_EQ(t.stream->tops, 0x180u);
  // Taken from the tpc that RunSegment set, so a following MSCNT would go on behind the program.
  EXPECT_EQ(t.stream->resumeAddress, 32u);
  EXPECT_EQ(t.stream->nativePending, 0);
  EXPECT_TRUE(t.stream->native->records.empty());
  const ps2host::VifNativeSegment row = Row();
  EXPECT_EQ(row.taken, 1u);
  EXPECT_EQ(row.unpacksBypassed, 1u);
  // 8 words are 32 bytes, which the report below rounds to 0.00 MB.
  EXPECT_EQ(row.wordsBypassed, 8u);

  ::testing::internal::CaptureStderr();
  ps2host::VifNativeReport();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vif native] kick test: 1 segments taken (1 unpacks, 0.00 MB bypassed), 0 declined\n");
}

TEST_F(VifNativeTest, ADeclinedSegmentIsEmulatedWithItsRegistersBack) {
  const ScopedVifKnob mode("PS2HOST_VIF_NATIVE", "1");
  ps2host::VifNativeSwitch.store(1);
  // Set after SetUp, which would have reset it.
  rowLog.decline = true;
  StreamUnderTest t(1);
  Bind(t);
  std::vector<uint32_t> words = LoadWords();
  const std::vector<uint32_t> segment = SegmentWords();
  words.insert(words.end(), segment.begin(), segment.end());
  for (const uint32_t word : words) t.stream->Command(word);  // the FIFO path: the word store
  EXPECT_EQ(t.stream->native->store.size(), 8u);
  t.stream->Command(VifCode(0x14, 0));
  EXPECT_EQ(rowLog.calls, 1);
  EXPECT_EQ(kicked, kPacket);
  // The VU really ran: XTOP, XGKICK, the E bit pair and its delay slot.
  EXPECT_EQ(t.vu->counters.pairs, 4u);
  EXPECT_EQ(t.stream->top, 0x100u);
  // The start must flip the buffer once. Had the declined attempt left its flip in place, the
  // emulated start would have made it 0 again and TOP would be 0x180.
  EXPECT_EQ(t.stream->dbf, 1u);
  EXPECT_EQ(Row().declined, 1u);
  EXPECT_EQ(Row().taken, 0u);
}

// Between a recorded UNPACK and its start, the guest's view of VU1 data (the bus flushes first),
// also when the flush comes while the UNPACK's words are still arriving.
TEST_F(VifNativeTest, FlushingPerformsRecordsEvenHalfwayThroughOne) {
  const ScopedVifKnob mode("PS2HOST_VIF_NATIVE", "on");
  ps2host::VifNativeSwitch.store(1);
  std::vector<uint32_t> words = LoadWords();
  // V3-16 with 5 elements: 5 * 6 = 30 bytes, rounded up to 8 words. The last word is only half
  // used, so the element size and the word count don't line up at the cuts below.
  words.push_back(ks2test::Unpack(0x9, 5, 0x10, false, false, true));
  for (uint32_t i = 0; i < 8; ++i) words.push_back(0x00010002 * (i + 1));
  const std::vector<uint32_t> second = SegmentWords();
  words.insert(words.end(), second.begin(), second.end());

  StreamUnderTest plain(1);
  // The reference is fed with the switch at 0, so its UNPACKs go straight to memory.
  ps2host::VifNativeSwitch.store(0);
  plain.stream->Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
  ps2host::VifNativeSwitch.store(1);
  // The first cut leaves 3 of the second UNPACK's 8 words to come. The other two fall inside the
  // first UNPACK, because the second takes 9 words with its command: 10 leaves one word of the
  // first outstanding, 12 leaves three.
  for (const size_t cut : {words.size() - 3, words.size() - 10, words.size() - 12}) {
    StreamUnderTest t(1);
    t.stream->Feed(words.data(), static_cast<uint32_t>(cut), 0);
    // Still 1 at the first cut, where two UNPACKs have begun: it tells that something is recorded,
    // not how much.
    EXPECT_EQ(t.stream->nativePending, 1);
    t.stream->FlushUnpacks();
    EXPECT_EQ(t.stream->nativePending, 0);
    // The rest goes in word by word, so the interrupted UNPACK must go on at the element where the
    // flush left it.
    for (size_t i = cut; i < words.size(); ++i) t.stream->Command(words[i]);
    // No start follows, so an UNPACK recorded after the first flush reaches memory only through
    // this one.
    t.stream->FlushUnpacks();
    EXPECT_EQ(std::memcmp(t.vu->data, plain.vu->data, t.vu->dataBytes), 0) << cut;
  }
}

// A record kept whole from one run lands in the word store after the first words of a record
// that is still arriving; that one's words must still be performed in one piece.
TEST_F(VifNativeTest, ARecordSplitAroundAKeptRunStaysInOnePiece) {
  const ScopedVifKnob mode("PS2HOST_VIF_NATIVE", "on");
  std::vector<uint32_t> words = LoadWords();
  const size_t loaded = words.size();
  words.push_back(ks2test::Unpack(0xC, 2, 0x10));
  for (uint32_t i = 0; i < 8; ++i) words.push_back(0xA0 + i);
  words.push_back(ks2test::Unpack(0xC, 2, 0x20));
  for (uint32_t i = 0; i < 8; ++i) words.push_back(0xB0 + i);

  StreamUnderTest plain(1);
  // Fed while the switch is still 0, as the reference.
  plain.stream->Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
  ps2host::VifNativeSwitch.store(1);
  StreamUnderTest t(1);
  t.stream->Feed(words.data(), static_cast<uint32_t>(loaded), 0);
  const size_t cut = loaded + 9 + 1 + 3;  // A whole, then B's command and three of its words
  t.stream->Feed(words.data() + loaded, static_cast<uint32_t>(cut - loaded), 0);
  t.stream->Feed(words.data() + cut, static_cast<uint32_t>(words.size() - cut), 0);
  // Splitting the run neither performs a record early nor makes two out of B.
  EXPECT_EQ(t.stream->native->records.size(), 2u);
  t.stream->FlushUnpacks();
  EXPECT_EQ(std::memcmp(t.vu->data, plain.vu->data, t.vu->dataBytes), 0);
  // B begins at quadword 0x20 with 0xB0, so 0x21 holds 0xB4 to 0xB7. Its last lane came with the
  // second run.
  EXPECT_EQ(ks2test::DataWords(*t.vu, 0x21)[3], 0xB7u);
}

// The process's VIF1 stream on the mapped VU1: a guest read of VU1 data memory through the bus
// sees a recorded UNPACK before its start.
TEST_F(VifNativeTest, AGuestReadOfVu1DataSeesRecordedUnpacks) {
  const ScopedVifKnob mode("PS2HOST_VIF_NATIVE", "on");
  ps2host::VifNativeSwitch.store(1);
  ps2host::VifStream& stream = ps2host::Vif1Stream();
  // The bus flushes the process's own VIF1 stream, so a local StreamUnderTest would not do here.
  stream.vu = &ps2host::Vu1();
  stream.vif = 1;
  std::vector<uint32_t> words = LoadWords();
  words.push_back(ks2test::Unpack(0xC, 1, 0x300));
  for (const uint32_t word : {5u, 6u, 7u, 8u}) words.push_back(word);
  stream.Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
  // Must hold before the read, otherwise the read would prove nothing about flushing.
  ASSERT_EQ(stream.nativePending, 1);
  // VU1 data memory begins at 0x1100C000 on the bus and a quadword is 16 bytes: 0x300 gives
  // 0x1100F000.
  const uint32_t at = 0x1100C000 + 0x300 * 16;
  EXPECT_EQ(ps2host::EeBus::Instance().Read(at + 4, 4), 6u);
  // The first read performed the record, so the second one finds nothing left to flush.
  EXPECT_EQ(stream.nativePending, 0);
  EXPECT_EQ(ps2host::EeBus::Instance().Read(at + 12, 4), 8u);
}

// In this mode the row runs and the emulation runs too. The row's kicks are held back for the
// comparison, and what reaches the hook, memory and registers must be what one emulated start
// gives.
TEST_F(VifNativeTest, CheckModeKeepsTheEmulationAndReportsDifferences) {
  const ScopedVifKnob mode("PS2HOST_VIF_NATIVE", "check");
  ps2host::VifNativeSwitch.store(1);
  for (const bool wrong : {false, true}) {
    rowLog.wrong = wrong;
    rowLog.quadwordHook = !wrong;  // the quadword hook counts all four words of a quadword
    // Bind's hook appends, so the first round's packet would otherwise still be there.
    kicked.clear();
    StreamUnderTest t(1);
    Bind(t);
    std::vector<uint32_t> words = LoadWords();
    const std::vector<uint32_t> segment = SegmentWords();
    words.insert(words.end(), segment.begin(), segment.end());
    words.push_back(VifCode(0x14, 0));
    ::testing::internal::CaptureStderr();
    t.stream->Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(kicked, kPacket) << "the emulated kicks reach the hook once";
    EXPECT_EQ(t.vu->counters.pairs, 4u);
    EXPECT_EQ(std::memcmp(ks2test::DataWords(*t.vu, 0x100), kPacket.data(), 32), 0);
    // Both runs together move the double buffer one step, not two.
    EXPECT_EQ(t.stream->top, 0x100u);
    EXPECT_EQ(t.stream->tops, 0x180u);
    EXPECT_EQ(t.stream->resumeAddress, 32u);
    if (wrong) {
      char expected[200];
      // Both sides kick 8 words, and the first difference is word 5, the one RunSegment flipped.
      // The pc is the start address of MSCAL 0.
      std::snprintf(expected, sizeof expected,
                    "[vif native] %s at pc 0x%X differs: native kicked %zu words vs emulated %zu "
                    "(first diff word %zu)\n",
                    "kick test", 0u, size_t{8}, size_t{8}, size_t{5});
      EXPECT_EQ(messages, expected);
    } else {
      EXPECT_EQ(messages, "");
    }
  }
  const ps2host::VifNativeSegment row = Row();
  // A checked segment counts as taken whether it agrees or not: one round each way gives 2 taken,
  // 1 agreed, 1 differed.
  EXPECT_EQ(row.taken, 2u);
  EXPECT_EQ(row.agreed, 1u);
  EXPECT_EQ(row.differed, 1u);
  ::testing::internal::CaptureStderr();
  ps2host::VifNativeReport();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vif native] kick test: 2 segments taken (2 unpacks, 0.00 MB bypassed), 0 declined; "
            "checked: 1 agreed, 1 differed\n");
}

TEST(VifNativeModeTest, ValuesOfTheKnob) {
  // Just the exact strings 0, off and check are special. Everything else turns the mode on,
  // including an empty value, other capitals and a longer word that begins with check.
  const std::pair<const char*, int> cases[] = {{"0", 0},  {"off", 0}, {"check", 2}, {"1", 1},
                                               {"on", 1}, {"", 1},    {"OFF", 1},   {"checks", 1}};
  for (const auto& [value, expected] : cases) {
    const ScopedVifKnob knob("PS2HOST_VIF_NATIVE", value);
    EXPECT_EQ(ps2host::VifNativeMode(), expected) << value;
  }
}

// The census key as the formulas give it.
uint64_t Mix(uint64_t x) {
  // Multiplying carries bits upwards only; the shifts bring the high bits down again, so that
  // every input bit can reach the low end.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// Computed apart from VifSegmentKey so that a change of its formula is noticed. It covers the
// whole of micro memory, not just the program, and relies on unsigned 64-bit wraparound
// throughout.
uint64_t ExpectedKey(const ps2host::Vu& vu, uint32_t start) {
  uint64_t lane[4] = {0x56494631, 0x9e3779b929033a24ull, 0xc2b2ae3d719dad7eull,
                      0x165667b1c87e3fc8ull};
  const uint64_t* blocks = reinterpret_cast<const uint64_t*>(vu.micro);
  for (uint64_t i = 0; i < vu.microBytes / 8; ++i) {
    // Blocks go round the four lanes, block 5 to lane 1 for instance. Xor comes before the
    // multiplication; swapping them gives another key.
    lane[i % 4] = (lane[i % 4] ^ blocks[i]) * 0x100000001b3ull;
  }
  uint64_t h = vu.microBytes;
  for (int j = 0; j < 4; ++j) h = (h ^ Mix(lane[j])) * 0x100000001b3ull;
  // The start address enters here alone, so two programs in the same micro memory share h and
  // still get different keys. For start 0 its term is 0.
  return h ^ (start * 0x9e3779b97f4a7c15ull) ^ (h >> 29);
}

TEST(VifCensusTest, FormatsAndSegmentsCounted) {
  for (const char* off : {"true", "yes", "0"}) {
    const ScopedVifKnob knob("PS2HOST_VIF_PROFILE", off);
    EXPECT_FALSE(ps2host::VifProfileEnabled()) << off;
  }
  const ScopedVifKnob knob("PS2HOST_VIF_PROFILE", "on");
  // The census belongs to the process, and the exact counts below need it empty. It is cleared
  // again at the end for the tests that follow.
  ps2host::vif_native_detail::ClearCensus();
  StreamUnderTest t(1);
  t.vu->translationsAllowed = 0;
  // Two programs, at byte 0 and byte 0x40, so one upload gives two segments.
  ks2test::LoadProgram(*t.vu, "nop | nop [e]\nnop | nop\n.org 0x40\nnop | nop [e]\nnop | nop\n");
  // NUM 0 stands for 256 elements, which for V4-32 are the 1024 words added below.
  std::vector<uint32_t> words = {ks2test::Stcycl(4, 4), ks2test::Unpack(0xC, 0, 0)};
  words.resize(words.size() + 1024, 0x3F800000);
  // Three 16-bit elements are 6 bytes, padded to two words.
  words.push_back(ks2test::Unpack(0x1, 3, 0));
  words.push_back(0x00020001);
  words.push_back(0x00000003);
  words.push_back(VifCode(0x14, 0));
  // MSCAL counts in pairs: 8 * 8 bytes = 0x40. Both UNPACKs came before the first start and belong
  // to it, so these two kicks have none.
  words.push_back(VifCode(0x14, 8));
  words.push_back(VifCode(0x14, 8));
  t.stream->Feed(words.data(), static_cast<uint32_t>(words.size()), 0);

  const uint64_t first = ExpectedKey(*t.vu, 0);
  const uint64_t second = ExpectedKey(*t.vu, 0x40);
  EXPECT_EQ(ps2host::VifSegmentKey(*t.vu, 0), first);
  EXPECT_EQ(ps2host::VifSegmentKey(*t.vu, 0x40), second);
  EXPECT_NE(first, second);
  ::testing::internal::CaptureStderr();
  ps2host::VifNativeReport();
  const std::string report = ::testing::internal::GetCapturedStderr();
  // Formats are listed by code, 0x1 before 0xC, although the stream sent them the other way round.
  EXPECT_NE(report.find("[vif profile] UNPACK census by format:\n"
                        "  S-16  (0x1): 1 unpacks, 3 elems, 0.00 MB\n"
                        "  V4-32 (0xC): 1 unpacks, 256 elems, 0.00 MB\n"
                        "[vif profile] VIF1 segments by microcode hash:\n"),
            std::string::npos)
      << report;
  // Each segment line is looked up by itself, so the order of the two lines is left open.
  char line[160];
  std::snprintf(line, sizeof line, "  key %016llX pc 0x0: 1 kicks, 2 unpacks, 0.00 MB\n",
                static_cast<unsigned long long>(first));
  EXPECT_NE(report.find(line), std::string::npos) << report;
  std::snprintf(line, sizeof line, "  key %016llX pc 0x40: 2 kicks, 0 unpacks, 0.00 MB\n",
                static_cast<unsigned long long>(second));
  EXPECT_NE(report.find(line), std::string::npos) << report;

  uint32_t word = 1;  // one changed word of micro memory, far from the program
  std::memcpy(t.vu->micro + 0x3000, &word, 4);
  EXPECT_NE(ps2host::VifSegmentKey(*t.vu, 0), first);
  ps2host::vif_native_detail::ClearCensus();
}

}  // namespace
