/*
 * Drives the device registers over the guest bus and checks three kinds of result: what the
 * registers read back, which DMA channels report completion, and which words reach the GS. Most
 * tests start a channel or write a register, then compare the registers, guest RAM and the packets
 * that the fixture's observer collected. The PATH3 and GIF_STAT guess tests also call those
 * functions directly. Registers, PATH3 state, the guess and the GS download are process-wide, so
 * SetUp resets them before each test, and a test that changes other shared state puts it back
 * itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ee_devices/device_registers.h"
#include "ee_devices/devices.h"
#include "ee_devices/dma.h"
#include "ee_devices/gif_path3.h"
#include "ee_devices/vif1_worker.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/interrupts.h"
#include "guest/notes.h"

namespace {

using ps2host::EeBus;

constexpr uint32_t kDStat = 0x1000E010;
constexpr uint32_t kGifStat = 0x10003020;

// One packet seen by the observer. The words are copied so that a test can compare them after the
// callback has returned; path is 2 for VIF1 DIRECT data and 3 for GIF channel data.
struct Post {
  int path;
  std::vector<uint32_t> words;
};

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function-local static runs the installation once per process, however many tests construct
    // this fixture.
    static const bool installed = [] {
      ps2host::InstallDevices();
      return true;
    }();
    (void)installed;
    // The lambda captures this fixture, which gtest destroys after the test, so TearDown must
    // remove it before a later post could call it.
    ps2host::GsPostGifObserver = [this](int path, const uint32_t* words, uint32_t count) {
      posts.push_back({path, std::vector<uint32_t>(words, words + count)});
    };
    Put(kGifStat, 0);
    Put(kDStat, 0);
    // D_STAT's stored word and this shadow are both cleared: a guest write to D_STAT works on the
    // shadow, so a bit left there would come back in the next test.
    ps2host::DmaStatusShadow() = 0;
    ps2host::Path3() = ps2host::Path3State{};
    ps2host::ResetGifStatGuess();
    ps2host::GetKernel().pendingDmac.store(0);
    ps2host::gs::Gs& gs = ps2host::gs::GetGs();
    gs.download.clear();
    gs.downloadPosition = 0;
    // Clears 64 KiB used as transfer source and target. Zero words are VIF NOPs, so a test can
    // send this area to a VIF channel without filling it.
    std::memset(bus.Ram() + 0x40000, 0, 0x10000);
  }
  void TearDown() override { ps2host::GsPostGifObserver = nullptr; }

  // A real bus read with the register's side effects: at 0x10005000 it takes a quadword of the
  // download, and at GIF_STAT it refreshes the guess.
  uint32_t Get(uint32_t address) { return static_cast<uint32_t>(bus.Read(address, 4)); }
  // Copies straight into the backing storage, so no register write behaviour runs; use bus.Write
  // where the device should react.
  void Put(uint32_t address, uint32_t value) { std::memcpy(bus.Storage(address, 4), &value, 4); }
  void PutRam(uint32_t address, std::initializer_list<uint32_t> words) {
    std::memcpy(bus.Ram() + address, words.begin(), words.size() * 4);
  }
  // Starts a channel the way the guest does: registers, then CHCR.
  void Start(uint32_t chcr, uint32_t value, uint32_t madr, uint32_t qwc, uint32_t tadr = 0) {
    bus.Write(chcr + 0x10, madr, 4);
    bus.Write(chcr + 0x20, qwc, 4);
    bus.Write(chcr + 0x30, tadr, 4);
    // CHCR goes last because its STR bit (0x100) starts the transfer, which takes its address and
    // count from the registers written above.
    bus.Write(chcr, value, 4);
  }

  EeBus& bus = EeBus::Instance();
  std::vector<Post> posts;
};

// The low half of D_STAT is write-one-to-clear and the high half write-one-to-toggle. Status 6
// written with 2 leaves 4; writing 0x10000 twice sets bit 16 and clears it again, with status bit
// 2 untouched both times.
TEST_F(DevicesTest, DStatClearsLowBitsAndTogglesHighBits) {
  bus.Write(0x10008000, 0x04, 4);  // no STR: only stored
  EXPECT_EQ(Get(0x10008000), 0x04u);
  EXPECT_EQ(Get(kDStat), 0u);
  ps2host::DmaStatusShadow() = 6;
  bus.Write(kDStat, 2, 4);
  EXPECT_EQ(Get(kDStat), 4u);
  bus.Write(kDStat, 0x10000, 4);
  EXPECT_EQ(Get(kDStat), 0x10004u);
  bus.Write(kDStat, 0x10000, 4);
  EXPECT_EQ(Get(kDStat), 4u);
}

// Writing all ones clears bits 0 to 14 and leaves the rest, so 0xFFFFFFFF becomes 0xFFFF8000.
TEST_F(DevicesTest, IntcStatClearsOnlyCauseBits) {
  ps2host::IntcStatus().store(0xFFFFFFFF);
  bus.Write(0x1000F000, 0xFFFFFFFF, 4);
  EXPECT_EQ(ps2host::IntcStatus().load(), 0xFFFF8000u);
  EXPECT_EQ(Get(0x1000F000), 0xFFFF8000u);
  // SetUp does not reset INTC_STAT, so the test must not leave its bits set for the next one.
  ps2host::IntcStatus().store(0);
}

TEST_F(DevicesTest, PrivilegedRegistersReachTheGsWhole) {
  ps2host::gs::Gs& gs = ps2host::gs::GetGs();
  bus.Write(0x12000000, 0x1122334455667788ull, 8);
  EXPECT_EQ(gs.pmode, 0x1122334455667788ull);
  // A 4-byte write at offset 4 replaces only the upper half; the lower half keeps 0x55667788 from
  // the 8-byte write.
  bus.Write(0x12000004, 0xAABBCCDD, 4);
  EXPECT_EQ(gs.pmode, 0xAABBCCDD55667788ull);
}

// The mask 0xA picks FINISH (bit 1) and VSINT (bit 3). Reading twice shows that a read does not
// clear FINISH, and VSINT stays set through every write here.
TEST_F(DevicesTest, CsrReportsFinishUntilWrittenAndVsintAlways) {
  bus.Write(0x12001000, 0x2, 4);  // await FINISH
  EXPECT_EQ(Get(0x12001000) & 0xA, 0x8u);
  ps2host::gs::GetGs().finishHook();  // the GS reached FINISH
  EXPECT_EQ(Get(0x12001000) & 0xA, 0xAu);
  EXPECT_EQ(Get(0x12001000) & 0xA, 0xAu);
  // This value has the FINISH bit clear, yet FINISH reads 0 afterwards: the flag does not depend
  // on a one being written to it.
  bus.Write(0x12001000, 0x200, 4);
  EXPECT_EQ(Get(0x12001000) & 0xA, 0x8u);
}

TEST_F(DevicesTest, FifoReadsTakeTheDownloadAQuadwordAtATime) {
  ps2host::gs::Gs& gs = ps2host::gs::GetGs();
  bus.Write(0x10003C00, 1u << 23, 4);  // FDR
  bus.Write(0x12001040, 0, 4);
  EXPECT_EQ(Get(0x10003C00) & 0x1F800000, 1u << 23);  // BUSDIR clear: no FQC
  bus.Write(0x12001040, 1, 4);
  // 40 bytes are two whole quadwords and 8 bytes over, so FQC reads 2. Byte i holds i + 1, which
  // makes the first little-endian word 0x04030201.
  gs.download.resize(40);
  for (size_t i = 0; i < 40; ++i) gs.download[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ((Get(0x10003C00) >> 24) & 0x1F, 2u);
  EXPECT_EQ(Get(0x10005000), 0x04030201u);
  // Offset 0xC gives the last word of the quadword already taken, bytes 13 to 16. Only the next
  // read at offset 0 moves on, to byte 17.
  EXPECT_EQ(Get(0x1000500C), 0x100F0E0Du);
  EXPECT_EQ(Get(0x10005000), 0x14131211u);
  EXPECT_EQ(gs.downloadPosition, 32u);
  EXPECT_EQ(Get(0x10005000), 0u);  // 8 bytes left: zeros, kept
  EXPECT_EQ(gs.download.size(), 40u);
  gs.downloadPosition = 40;
  EXPECT_EQ(Get(0x10005000), 0u);  // nothing left: emptied
  EXPECT_TRUE(gs.download.empty());
  gs.download.assign(64, 7);
  bus.Write(0x12001040, 0, 4);  // the end of the download drops the rest
  EXPECT_TRUE(gs.download.empty());
  // Turns FDR back off, since SetUp leaves VIF1_STAT alone.
  bus.Write(0x10003C00, 0, 4);
}

// MADR and QWC keep the values written, so nothing was transferred; STR still drops, and bit 5
// appears both in D_STAT and in the kernel's pending set.
TEST_F(DevicesTest, SifChannelsOnlyComplete) {
  Start(0x1000C000, 0x100, 0x40000, 3);
  EXPECT_EQ(Get(0x1000C000), 0u);
  EXPECT_EQ(Get(0x1000C010), 0x40000u);
  EXPECT_EQ(Get(0x1000C020), 3u);
  EXPECT_EQ(Get(kDStat), 1u << 5);
  EXPECT_EQ(ps2host::GetKernel().pendingDmac.load() & (1u << 5), 1u << 5);
}

// Four quadwords are 64 bytes, so MADR ends at 0x40000 + 0x40. Only STR leaves CHCR; the direction
// bit stays.
TEST_F(DevicesTest, VifZeroNormalTransferAdvancesMadr) {
  Start(0x10008000, 0x101, 0x40000, 4);  // 16 NOP words
  EXPECT_EQ(Get(0x10008000), 0x001u);
  EXPECT_EQ(Get(0x10008010), 0x40040u);
  EXPECT_EQ(Get(0x10008020), 0u);
  EXPECT_EQ(Get(kDStat), 1u);
}

TEST_F(DevicesTest, ALoopingChainStopsAtTheTagLimitAndItsStartNoteSaysSo) {
  PutRam(0x40000, {0x20000000, 0x40000, 0, 0});  // next: itself
  ps2host::SetVerboseNotes(true);                // every start is noted, not only the first
  ::testing::internal::CaptureStderr();
  Start(0x10008000, 0x105, 0, 0, 0x40000);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ps2host::SetVerboseNotes(false);
  EXPECT_THAT(said, ::testing::HasSubstr(
                        "DMA VIF0 started: CHCR=0x00000105 MADR=0x00000000 QWC=0 TADR=0x00040000 "
                        "(completed at once): 0 quadwords, 65536 tags, stopped: the chain does "
                        "not end"));
  EXPECT_EQ(Get(0x10008030), 0x40000u);
  // The channel completes even though the walk gave up: STR is cleared and the tag's upper half,
  // 0x2000, stands in CHCR's upper half.
  EXPECT_EQ(Get(0x10008000), 0x20000005u);
  EXPECT_EQ(Get(kDStat), 1u);
  EXPECT_FALSE(ps2host::ShouldNote("dma VIF0"));
}

TEST_F(DevicesTest, ScratchpadTransfersWrapAndChainModeCopiesNothing) {
  PutRam(0x40000, {1, 2, 3, 4, 5, 6, 7, 8});
  // 0x3FF0 is the scratchpad's last quadword, so of two quadwords the second lands at offset 0,
  // and the address register ends at (0x3FF0 + 0x20) & 0x3FFF = 0x10.
  bus.Write(0x1000D480, 0x3FF0, 4);
  Start(0x1000D400, 0x100, 0x40000, 2);
  EXPECT_EQ(Get(0x70003FF0), 1u);
  EXPECT_EQ(Get(0x70000000), 5u);
  EXPECT_EQ(Get(0x1000D480), 0x10u);
  EXPECT_EQ(Get(kDStat), 1u << 9);

  bus.Write(0x1000D080, 0x3FF0, 4);
  // Bit 2 selects chain mode, which leaves MADR, QWC and the scratchpad address as written. The
  // same transfer in normal mode below then copies from that unchanged address.
  Start(0x1000D000, 0x104, 0x40100, 2);
  EXPECT_EQ(Get(0x1000D010), 0x40100u);
  EXPECT_EQ(Get(0x1000D020), 2u);
  EXPECT_EQ(Get(0x1000D080), 0x3FF0u);

  Start(0x1000D000, 0x100, 0x40100, 2);
  EXPECT_EQ(Get(0x40100), 1u);
  EXPECT_EQ(Get(0x40110), 5u);
  EXPECT_EQ(Get(0x1000D010), 0x40120u);
  EXPECT_EQ(Get(0x1000D080), 0x10u);  // moved on by the transfer's QWC
}

TEST_F(DevicesTest, DownloadFillsWhatTheGsHoldsAndZeros) {
  ps2host::gs::Gs& gs = ps2host::gs::GetGs();
  gs.download.assign(48, 0x5A);
  // Filled with 0xFF so that zeros found later must have been written by the transfer. The GS
  // holds 48 bytes of the 128 asked for: data runs to 0x4002F and zeros to 0x4007F.
  std::memset(bus.Ram() + 0x40000, 0xFF, 128);
  Start(0x10009000, 0x100, 0x40000, 8);
  EXPECT_EQ(Get(0x40000), 0x5A5A5A5Au);
  EXPECT_EQ(Get(0x4002C), 0x5A5A5A5Au);
  EXPECT_EQ(Get(0x40030), 0u);
  EXPECT_EQ(Get(0x4007C), 0u);
  EXPECT_EQ(Get(0x10009010), 0x40080u);
  EXPECT_EQ(Get(0x10009020), 0u);
}

// A GIF tag of one PACKED loop of one register, then its quadword.
std::vector<uint32_t> Packet(bool eop, uint32_t mark) {
  // Bit 15 of the first word is EOP, and 1u << 28 in the second sets NREG to 1. The mark is the
  // first data word, so equal-sized packets can be told apart.
  return {1u | (eop ? 0x8000u : 0u), 1u << 28, 0, 0, mark, 0, 0, 0};
}

// The menus' DIRECT packets span chain tags: the packet hook must see each one whole, once, at the
// address of its first word, or it would read the second piece's data as a GIF tag.
TEST_F(DevicesTest, ADirectSplitAcrossTwoRefTagsReachesThePacketHookWhole) {
  struct Call {
    uint32_t count, source, first, last;
  };
  std::vector<Call> calls;
  ps2host::GifPacketHook = [&](uint32_t* words, uint32_t count, uint32_t source) {
    calls.push_back({count, source, words[0], words[count - 1]});
    words[count - 1] = 0xC0DE;  // the rewrite reaches the GS
  };
  ps2host::GifPacketHookActive = nullptr;
  // Stored as the last word of the CNT's quadword, after three NOPs, so that its data begin with
  // the next quadword of the chain, the first one of the REF.
  const uint32_t kDirect4 = 0x50000004;  // DIRECT, 4 quadwords
  // CNT with the DIRECT command, REF 2 quadwords at 0x41000, REFE 2 at 0x42000.
  PutRam(0x40000, {0x10000001, 0, 0, 0, 0, 0, 0, kDirect4, 0x30000002, 0x41000, 0, 0, 0x00000002,
                   0x42000, 0, 0});
  PutRam(0x41000, {0x8001, 0x10000000, 0xE, 0, 1, 2, 3, 4});
  PutRam(0x42000, {5, 6, 7, 8, 9, 10, 11, 12});
  Start(0x10009000, 0x105, 0, 0, 0x40000);  // chain
  // Removed before the first ASSERT, which may return early: the lambda refers to the local calls
  // vector.
  ps2host::GifPacketHook = nullptr;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].count, 16u);
  EXPECT_EQ(calls[0].source, 0x41000u);
  EXPECT_EQ(calls[0].first, 0x8001u);
  EXPECT_EQ(calls[0].last, 12u);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, 2);
  ASSERT_EQ(posts[0].words.size(), 16u);
  EXPECT_EQ(posts[0].words[15], 0xC0DEu);
  EXPECT_EQ(Get(0x10009000) & 0x100, 0u);  // the channel has ended
}

// The mask does not stall the channel: it completes and raises D_STAT bit 2 while its 16 words
// wait in PATH3, which counts held data in words, not quadwords.
TEST_F(DevicesTest, MaskedGifTransferCompletesAndIsHeldUntilReleased) {
  ps2host::MaskPath3(true);
  EXPECT_EQ(Get(kGifStat) & 2, 2u);
  std::vector<uint32_t> words = Packet(true, 0x11);
  const std::vector<uint32_t> second = Packet(true, 0x22);
  words.insert(words.end(), second.begin(), second.end());
  std::memcpy(bus.Ram() + 0x40000, words.data(), words.size() * 4);
  Start(0x1000A000, 0x101, 0x40000, 4);
  EXPECT_EQ(Get(0x1000A000), 0x001u);
  EXPECT_EQ(Get(kDStat), 1u << 2);
  EXPECT_TRUE(posts.empty());
  EXPECT_EQ(ps2host::Path3().held, 16u);

  ps2host::MaskPath3(false);  // one packet goes
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, 3);
  EXPECT_EQ(posts[0].words, Packet(true, 0x11));
  EXPECT_EQ(ps2host::Path3().held, 8u);

  const std::vector<uint32_t> third = Packet(true, 0x33);
  ps2host::PostPath3(third.data(), 8, 0);  // open, but held behind
  EXPECT_EQ(posts.size(), 1u);
  // The message lets everything held go, in arrival order: the 8 words left from the transfer,
  // then the 8 posted behind them.
  ps2host::Path3Message("FLUSHA");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[1].words, Packet(true, 0x22));
  EXPECT_EQ(posts[2].words, third);
  EXPECT_EQ(ps2host::Path3().held, 0u);
}

struct ReleaseCase {
  const char* name;
  std::vector<uint32_t> held;
  uint64_t released;  // words that one unmask lets go
};

// Each case posts its words under the mask, unmasks once, and counts what went and what stayed.
// The data ends with words past the first packet, which must remain held.
TEST_F(DevicesTest, UnmaskReleasesOnePacketByItsTags) {
  // In the first case a tag and one data quadword, 8 words, go out. Without EOP the packet
  // continues, but the next tag has only 2 of its 4 words and stays.
  const std::vector<ReleaseCase> cases = {
      {"no EOP: all but the partial tag", {1, 1u << 28, 0, 0, 9, 9, 9, 9, 5, 6}, 8},
      {"PACKED NREG 0 counts 16",
       [] {
         // One loop of 16 registers is 16 quadwords: 4 + 64 = 68 words go and 8 stay.
         std::vector<uint32_t> w = {0x8001, 0, 0, 0};
         w.resize(4 + 64 + 8, 0);
         return w;
       }(),
       68},
      {"REGLIST 3 x 3 is 5 quadwords",
       [] {
         // Nine 64-bit values pack two to a quadword, rounded up to 5: 4 + 20 = 24 words go and 4
         // stay.
         std::vector<uint32_t> w = {0x8003, 1u << 26 | 3u << 28, 0, 0};
         w.resize(4 + 20 + 4, 0);
         return w;
       }(),
       24},
      {"IMAGE counts NLOOP",
       [] {
         // Two quadwords of image data follow the tag: 4 + 8 = 12 words go and 4 stay.
         std::vector<uint32_t> w = {0x8002, 2u << 26, 0, 0};
         w.resize(4 + 8 + 4, 0);
         return w;
       }(),
       12},
  };
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    posts.clear();
    ps2host::Path3() = ps2host::Path3State{};
    ps2host::MaskPath3(true);
    ps2host::PostPath3(c.held.data(), static_cast<uint32_t>(c.held.size()), 0);
    ps2host::MaskPath3(false);
    uint64_t released = 0;
    for (const Post& p : posts) released += p.words.size();
    EXPECT_EQ(released, c.released);
    EXPECT_EQ(ps2host::Path3().held, c.held.size() - c.released);
    // The reset sends on what is still held. posts was not cleared, so the second sum must reach
    // the full size of the input.
    ps2host::Path3GifReset();
    released = 0;
    for (const Post& p : posts) released += p.words.size();
    EXPECT_EQ(released, c.held.size());
  }
}

TEST_F(DevicesTest, MaskedTransferSetsFqcAndUnmaskClearsIt) {
  ps2host::MaskPath3(true);
  Start(0x1000A000, 0x101, 0x40000, 40);
  // Forty quadwords are held, but FQC reports no more than 16; bit 1 is the mask.
  EXPECT_EQ(Get(kGifStat), 2u | 16u << 24);
  bus.Write(0x10003000, 0, 4);  // RST clear: nothing
  EXPECT_EQ(ps2host::Path3().held, 160u);
  bus.Write(0x10003000, 1, 4);
  EXPECT_EQ(Get(kGifStat), 0u);
  EXPECT_EQ(ps2host::Path3().held, 0u);
}

TEST_F(DevicesTest, FifoQuadwordIsInterpretedAtItsLastWord) {
  // MSKPATH3 with bit 15 through the FIFO reaches the VIF1 stream only with the last word.
  bus.Write(0x10005000, 0x06008000, 4);
  EXPECT_EQ(Get(kGifStat) & 2, 0u);
  bus.Write(0x10005004, 0, 4);
  bus.Write(0x10005008, 0, 4);
  bus.Write(0x1000500C, 0, 4);
  EXPECT_EQ(Get(kGifStat) & 2, 2u);
  // Writes only the first and last words: it is the write at offset 0xC that completes a quadword,
  // not a count of four writes.
  bus.Write(0x10005000, 0x06000000, 4);
  bus.Write(0x1000500C, 0, 4);
  EXPECT_EQ(Get(kGifStat) & 2, 0u);
}

struct GuessCase {
  const char* name;
  uint32_t words[4];
  // Whether the guess survives the quadword; value is compared only when it does.
  bool valid;
  uint32_t value;
};

TEST_F(DevicesTest, FifoCommandsKeepOrSpoilTheGuess) {
  ps2host::SetCheckGuesses(true);
  const GuessCase cases[] = {
      {"NOP, STCYCL, OFFSET, BASE", {0, 0x01000000, 0x02000000, 0x03000000}, true, 1u << 24},
      {"MSKPATH3 on", {0x06008000, 0, 0, 0}, true, 1u << 24 | 2},
      {"MSKPATH3 off clears FQC", {0x06000000, 0, 0, 0}, true, 0},
      {"FLUSH, FLUSHA, MSCAL is not kept", {0x11000000, 0x13000000, 0x14000000, 0}, false, 0},
      {"UNPACK spoils it", {0x6C010000, 0, 0, 0}, false, 0},
  };
  for (const GuessCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from FQC 1, so a harmless command must leave 1u << 24 and the unmask has something to
    // clear.
    Put(kGifStat, 1u << 24);
    ps2host::ResetGifStatGuess();
    ps2host::SetCheckGuesses(true);
    Get(kGifStat);  // a real read refreshes the guess
    ps2host::GuessFifoQuadword(c.words);
    const ps2host::GifStatGuess g = ps2host::CurrentGifStatGuess();
    EXPECT_EQ(g.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(g.value, c.value);
    }
  }
  // Check mode is global and SetUp does not switch it off.
  ps2host::SetCheckGuesses(false);
}

TEST_F(DevicesTest, CheckModeCountsDisagreements) {
  ps2host::SetCheckGuesses(true);
  Put(kGifStat, 0);
  Get(kGifStat);  // guess := 0
  // Put changes the register without the guess being told, so the next read returns 2 against a
  // guess of 0.
  Put(kGifStat, 2);
  Get(kGifStat);  // would have guessed 0
  EXPECT_EQ(ps2host::WrongGuesses(), 1u);
  EXPECT_EQ(ps2host::TakeGuessCount(), 1u);
  ps2host::GuessGifReset();  // G3 clears M3P in the guess
  Get(kGifStat);             // guessed-last was cleared by the preamble: counted, 0 vs 2
  EXPECT_EQ(ps2host::WrongGuesses(), 2u);
  ps2host::SetCheckGuesses(false);
}

}  // namespace
