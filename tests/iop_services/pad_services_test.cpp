/*
 * Checks the pad services behind the padman and dbcman servers, which take a request as bytes and
 * return a reply as bytes. Opening a pad or making a socket only registers guest addresses;
 * UpdatePadAreas then writes one frame of pad data to them, alternating between two halves or two
 * blocks. A typical test registers addresses, queues scripted presses by frame number, refreshes,
 * and compares guest memory byte for byte. Ports, sockets, scripts and the frame counter are
 * shared state, so tests that loop over cases call Reset before each one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "guest/notes.h"
#include "iop/sif_host_servers.h"
#include "iop_services/host_servers.h"
#include "tests/iop_services/pad_test_support.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/test_bytes.h"

namespace ps2host::testing {
namespace {

constexpr uint32_t kArea = 0x00300000;
constexpr uint32_t kBlock0 = 0x00301000;
constexpr uint32_t kBlock1 = 0x00301100;
constexpr uint32_t kWords = 0x00302000;

// The index counts 32-bit words, not bytes, and the vector must hold at least 4 * index + 4 bytes.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t index) {
  uint32_t word = 0;
  std::memcpy(&word, bytes.data() + 4 * index, 4);
  return word;
}

std::vector<uint8_t> Padman(const std::vector<uint32_t>& words) {
  return PadmanServer(0, Words(words));
}

// Command 1 opens a pad, with the guest address of its area in word 4. The reply carries the
// result in word 3 and an IOP address in word 5.
std::vector<uint8_t> OpenPad(uint32_t port, uint32_t slot, uint32_t area) {
  return Padman({1, port, slot, 0, area});
}

// The port is word 2 and the two block addresses are words 10 and 11, at bytes 40 and 44. A
// request cut to 44 bytes therefore loses just the second block. Word 9 of the reply is the socket
// number, or 0xFFFFFFFF when refused.
std::vector<uint8_t> MakeSocket(uint32_t port, uint32_t first, uint32_t second,
                                size_t requestBytes = 48) {
  std::vector<uint8_t> request = Words({0, 0, port, 0, 0, 0, 0, 0, 0, 0, first, second});
  request.resize(requestBytes);
  return DbcmanServer(0x80001301, request);
}

// One half of a pad area as the pad module leaves it, from the layout table.
std::vector<uint8_t> ExpectedHalf(bool connected, uint32_t counter, const PadReport& report) {
  std::vector<uint8_t> half(0x80, 0);
  // The counter is written even with no pad connected; the rest of such a half is zero.
  std::memcpy(&half[0x58], &counter, 4);
  if (!connected) return half;
  half[0x01] = 0x73;
  // Only the two button bytes and four stick bytes of the report belong here; its pressure values
  // are not expected in a pad area.
  std::memcpy(&half[0x02], report.bytes.data(), 6);
  half[0x50] = 4;
  half[0x52] = 7;
  half[0x60] = 8;
  half[0x64] = 2;
  half[0x65] = 0x73;
  half[0x68] = 2;
  half[0x69] = 1;
  half[0x6A] = 2;
  half[0x70] = 6;
  half[0x72] = 1;
  return half;
}

class PadServicesTest : public PadTest {
 protected:
  void SetUp() override {
    PadTest::SetUp();
    // Covers 0x00300000 to 0x00302FFF, and so the area, the blocks and the words used by the
    // tests. A byte that is still 0xAA after a refresh was not written.
    std::memset(Ram(kArea), 0xAA, 0x3000);
  }
  std::vector<uint8_t> Bytes(uint32_t address, size_t size) {
    return {Ram(address), Ram(address) + size};
  }
};

TEST_F(PadServicesTest, ConnectedPadAlternatesHalvesWithItsCounter) {
  const std::vector<uint8_t> reply = OpenPad(0, 0, kArea);
  ASSERT_EQ(reply.size(), 128u);
  EXPECT_EQ(Word(reply, 3), 1u);
  EXPECT_EQ(Word(reply, 5), 0x1F0000u);

  // Odd counts go to the second half and even counts to the first, so refresh 1 lands at offset
  // 0x80.
  UpdatePadAreas();
  EXPECT_EQ(PadFrameCounter, 1u);
  EXPECT_EQ(Bytes(kArea + 0x80, 0x80), ExpectedHalf(true, 1, PadReport::Neutral()));
  EXPECT_EQ(Bytes(kArea, 0x80), std::vector<uint8_t>(0x80, 0xAA)) << "first half untouched";

  // A press holds a code, its first and last frame, and a pressure. Code 14 clears bit 14 of the
  // button word, turning 0xFFFF into 0xBFFF; code 21 is no button bit but moves the third stick
  // byte from 0x80 to 0x00. Both act in frame 2 only.
  ThePadInputScripts().presses.push_back({14, 2, 2, 255, 0});
  ThePadInputScripts().presses.push_back({21, 2, 2, 255, 0});
  UpdatePadAreas();
  const PadReport crossLeft = Report(0xBFFF, {0x80, 0x80, 0x00, 0x80}, {{12, 0xFF}});
  EXPECT_EQ(Bytes(kArea, 0x80), ExpectedHalf(true, 2, crossLeft));
  EXPECT_EQ(Bytes(kArea + 0x80, 0x80), ExpectedHalf(true, 1, PadReport::Neutral()));

  // Reopening restarts the counter: the next refresh writes 1 into the second half again.
  OpenPad(0, 0, kArea);
  UpdatePadAreas();
  EXPECT_EQ(Bytes(kArea + 0x80, 0x80), ExpectedHalf(true, 1, PadReport::Neutral()));
}

TEST_F(PadServicesTest, OtherPortsAndSlotsAreNothingPluggedIn) {
  struct Case {
    uint32_t port, slot, iopAddress;
  };
  // The IOP address is 0x1F0000 plus 0x400 per port and 0x100 per slot: port 3, slot 2 gives
  // 0x1F0000 + 0xC00 + 0x200 = 0x1F0E00.
  for (const Case c : {Case{1, 0, 0x1F0400}, Case{0, 1, 0x1F0100}, Case{3, 2, 0x1F0E00}}) {
    SCOPED_TRACE(::testing::Message() << "port " << c.port << " slot " << c.slot);
    Reset();
    std::memset(Ram(kArea), 0xAA, 0x100);
    // The note is once per port and area, so an earlier case of this process may have said it.
    char key[48];
    std::snprintf(key, sizeof key, "padman open %u 0x%08X", c.port, kArea);
    const bool first = ShouldNote(key);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Word(OpenPad(c.port, c.slot, kArea), 5), c.iopAddress);
    const std::string note = ::testing::internal::GetCapturedStderr();
    if (first) {
      EXPECT_NE(note.find(" open (pad area 0x00300000): nothing plugged in"), std::string::npos)
          << note;
    }
    // Two refreshes reach both halves, showing that the counter keeps running on a port with
    // nothing plugged in.
    UpdatePadAreas();
    UpdatePadAreas();
    EXPECT_EQ(Bytes(kArea + 0x80, 0x80), ExpectedHalf(false, 1, {}));
    EXPECT_EQ(Bytes(kArea, 0x80), ExpectedHalf(false, 2, {}));
  }
}

// A game opens port 0 again at a pad area of its own: that open says its area too, a repeat of an
// open says nothing.
TEST_F(PadServicesTest, EachAreaPortZeroOpensAtIsNotedOnce) {
  struct Case {
    uint32_t area;
    bool noted;
  };
  for (const Case c : {Case{0x00310000, true}, Case{0x00320000, true}, Case{0x00310000, false}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.area);
    // The third case stays silent only because Reset leaves the record of printed notes alone.
    Reset();
    ::testing::internal::CaptureStderr();
    OpenPad(0, 0, c.area);
    const std::string note = ::testing::internal::GetCapturedStderr();
    char line[64];
    std::snprintf(line, sizeof line, "PAD: port 0 slot 0 open (pad area 0x%08X)\n", c.area);
    EXPECT_EQ(note.find(line) != std::string::npos, c.noted) << note;
  }
}

TEST_F(PadServicesTest, PadmanCommandsAnswerTheirWords) {
  struct Case {
    uint32_t command;
    uint32_t word3, word4, word5;
  };
  // Each row is a command and the reply's words 3, 4 and 5. The requests are a single word, yet
  // the replies are 128 bytes long.
  const Case cases[] = {{18, 0x400, 0, 0}, {10, 1, 1, 0}, {6, 1, 0, 1},  {7, 1, 0, 1},
                        {8, 1, 0, 1},      {15, 1, 0, 0}, {16, 1, 0, 0}, {2, 1, 0, 0},
                        {0, 1, 0, 0},      {19, 1, 0, 0}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> reply = Padman({c.command});
    ASSERT_EQ(reply.size(), 128u);
    EXPECT_EQ(Word(reply, 3), c.word3) << c.command;
    EXPECT_EQ(Word(reply, 4), c.word4) << c.command;
    EXPECT_EQ(Word(reply, 5), c.word5) << c.command;
  }
  // A longer request comes back whole, with the command's words set.
  std::vector<uint8_t> longRequest(200, 0x5A);
  // The command is a little-endian word, so its upper three bytes must be cleared or the 0x5A fill
  // would become part of the number.
  longRequest[0] = 18, longRequest[1] = longRequest[2] = longRequest[3] = 0;
  const std::vector<uint8_t> reply = PadmanServer(0, longRequest);
  ASSERT_EQ(reply.size(), 200u);
  EXPECT_EQ(Word(reply, 3), 0x400u);
  EXPECT_EQ(reply[199], 0x5A);
  // An empty request is command 0.
  EXPECT_EQ(Word(PadmanServer(0, {}), 3), 1u);

  ::testing::internal::CaptureStderr();
  // A command without an answer of its own is noted the first time only.
  Padman({12});
  Padman({12});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[host] PAD: padman command 0xC (answered done)\n");

  OpenPad(0, 0, kArea);
  // Command 14 closes the port, which removes its entry, so later refreshes have nothing to write
  // for it.
  Padman({14, 0, 0});
  EXPECT_TRUE(ThePadServices().ports.empty());
}

TEST_F(PadServicesTest, DbcmanSocketsAlternateBlocksAndWriteConnectionWords) {
  std::memset(Ram(kWords), 0xAA, 8);
  EXPECT_EQ(Word(MakeSocket(0, kBlock0, kBlock1), 9), 0u);
  EXPECT_EQ(Word(MakeSocket(2, kBlock0 + 0x200, kBlock1 + 0x200), 9), 1u);
  // Registers kWords as the place for the connection words; after the refresh both have replaced
  // their 0xAA fill.
  DbcmanServer(0x80001304, Words({0, kWords}));

  // Code 13 clears bit 13, giving 0xDFFF, and the pressure 40 shows up in the report at index 11.
  ThePadInputScripts().presses.push_back({13, 1, 1, 40, 0});
  UpdatePadAreas();
  EXPECT_EQ(Word(Bytes(kWords, 8), 0), 1u);
  EXPECT_EQ(Word(Bytes(kWords, 8), 1), 0u);
  // Starts from the fill and sets just the bytes a refresh writes. The 18 report bytes take 0x1C
  // to 0x2D, four 0xFF bytes follow up to 0x31, then one zero at 0x32; the counter is at 0x7C. All
  // other bytes must stay 0xAA.
  std::vector<uint8_t> expected(0x100, 0xAA);
  expected[0] = 1, expected[1] = 0, expected[2] = 0x12, expected[3] = 5;
  const uint32_t one = 1;
  std::memcpy(&expected[4], &one, 4);
  const PadReport circle = Report(0xDFFF, {0x80, 0x80, 0x80, 0x80}, {{11, 40}});
  std::memcpy(&expected[0x1C], circle.bytes.data(), 18);
  std::memset(&expected[0x2E], 0xFF, 4);
  expected[0x32] = 0;
  std::memcpy(&expected[0x7C], &one, 4);
  EXPECT_EQ(Bytes(kBlock1, 0x100), expected) << "first refresh: second block";
  EXPECT_EQ(Bytes(kBlock0, 0x100), std::vector<uint8_t>(0x100, 0xAA));

  // The other port's socket: only byte 0, word 1 and the counter.
  std::vector<uint8_t> other(0x100, 0xAA);
  other[0] = 0;
  std::memset(&other[4], 0, 4);
  std::memcpy(&other[0x7C], &one, 4);
  EXPECT_EQ(Bytes(kBlock1 + 0x200, 0x100), other);

  // Counter 2 is even, so this refresh goes to the first block.
  UpdatePadAreas();
  EXPECT_EQ(Word(Bytes(kBlock0 + 0x7C, 4), 0), 2u);
  EXPECT_EQ(Ram(kBlock0 + 0x1C)[0], 0xFF) << "circle released by frame 2";
}

TEST_F(PadServicesTest, DbcmanSocketLimitsAndMissingBlocks) {
  // A refused port uses up no number: the next socket still gets 0.
  EXPECT_EQ(Word(MakeSocket(4, kBlock0, kBlock1), 9), 0xFFFFFFFFu);
  // A 44-byte request has no second block: the socket never refreshes.
  EXPECT_EQ(Word(MakeSocket(0, kBlock0, kBlock1, 44), 9), 0u);
  // Two refreshes would have filled both blocks, so a counter still at 0 and an untouched first
  // block show that the socket was skipped.
  UpdatePadAreas();
  UpdatePadAreas();
  EXPECT_EQ(ThePadServices().sockets.at(0).refreshCounter, 0u);
  EXPECT_EQ(Bytes(kBlock0, 0x100), std::vector<uint8_t>(0x100, 0xAA));
  // Together with socket 0 this fills all 16 places; block addresses of zero do not stop a socket
  // from getting a number.
  for (uint32_t n = 1; n < 16; ++n) EXPECT_EQ(Word(MakeSocket(1, 0, 0), 9), n);
  EXPECT_EQ(Word(MakeSocket(0, kBlock0, kBlock1), 9), 0xFFFFFFFFu) << "17th socket";
  // Procedure 0x80001302 deletes a socket, and its number can be given out again, unlike the ids
  // of network connections.
  DbcmanServer(0x80001302, Words({5}));
  EXPECT_EQ(Word(MakeSocket(0, kBlock0, kBlock1), 9), 5u) << "lowest free number";
}

TEST_F(PadServicesTest, DbcmanQueriesAndUnservedProcedures) {
  MakeSocket(0, kBlock0, kBlock1);
  MakeSocket(1, kBlock0, kBlock1);
  // The status is 0 for the socket on port 0. A socket on a port without a pad and a number that
  // was never given out both answer 0xFFFFFFFF.
  EXPECT_EQ(Word(DbcmanServer(0x80001303, Words({0})), 1), 0u);
  EXPECT_EQ(Word(DbcmanServer(0x80001303, Words({1})), 1), 0xFFFFFFFFu);
  EXPECT_EQ(Word(DbcmanServer(0x80001303, Words({9})), 1), 0xFFFFFFFFu);

  struct StateCase {
    uint32_t socket;
    uint32_t word2, byte12, last;
  };
  for (const StateCase c :
       {StateCase{0, 1, 1, 0}, StateCase{1, 0, 0, 0xFFFFFFFF}, StateCase{7, 0, 0, 0xFFFFFFFF}}) {
    // The request's word 2, a 9, is replaced by the answer, while in word 3 only the low byte
    // changes. The reply has 528 bytes, so the word at 0x20C is its last.
    const std::vector<uint8_t> reply =
        DbcmanServer(0x8000131A, Words({c.socket, 0, 9, 0x77777777}));
    ASSERT_EQ(reply.size(), 528u);
    EXPECT_EQ(Word(reply, 2), c.word2) << c.socket;
    EXPECT_EQ(reply[12], c.byte12) << c.socket;
    EXPECT_EQ(reply[13], 0x77) << "rest of word 3 as copied";
    EXPECT_EQ(Word(reply, 0x20C / 4), c.last) << c.socket;
  }
  EXPECT_EQ(Word(DbcmanServer(0x80001363, {}), 0), 0x300u);
  ::testing::internal::CaptureStderr();
  // The answer is 48 zero bytes whatever the request holds, and the second call shows that the
  // note is printed once per procedure.
  const std::vector<uint8_t> zeros = DbcmanServer(0x80001310, Words({1, 2, 3}));
  DbcmanServer(0x80001310, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[host] IOP: dbcman procedure 0x80001310 is not implemented (zeros)\n");
  EXPECT_EQ(zeros, std::vector<uint8_t>(48, 0));
}

// The motor value goes in low byte first at 0x14 and the command byte at 0x16, all inside the
// sixth word, so a full request is 24 bytes.
std::vector<uint8_t> MotorRequest(uint32_t socket, uint32_t commandLength, uint32_t dataLength,
                                  uint16_t v, uint8_t command = 3) {
  std::vector<uint8_t> request = Words({socket, 0, 0, commandLength, dataLength, 0});
  request[0x14] = static_cast<uint8_t>(v);
  request[0x15] = static_cast<uint8_t>(v >> 8);
  request[0x16] = command;
  return request;
}

TEST_F(PadServicesTest, MotorCommandsBecomeRumbleOfEveryGamepad) {
  PadDisplay display;
  // The display is a local object, so it has to be detached again before the test ends.
  SetDisplayForTests(&display);
  MakeSocket(0, kBlock0, kBlock1);
  MakeSocket(1, kBlock0, kBlock1);
  // Bit 0 of the value switches the small motor, and the remaining bits are the large one's
  // strength, capped at 255; both are scaled to 16 bits. 0x0101 gives 128 * 257 = 32896 and 65535,
  // 0x0300 gives 384, capped to 255 and so 65535, and 0x0002 gives 1 * 257 = 257.
  DbcmanServer(0x8000131B, MotorRequest(0, 1, 2, 0x0101));
  DbcmanServer(0x8000131B, MotorRequest(0, 1, 2, 0x0300));
  DbcmanServer(0x8000131B, MotorRequest(9, 1, 2, 0x0002));  // no such socket: still the pad
  DbcmanServer(0x8000131B, MotorRequest(1, 1, 2, 0x0101));  // another port: dropped
  DbcmanServer(0x8000131B, MotorRequest(0, 1, 2, 0x0000));
  using Strengths = std::pair<uint16_t, uint16_t>;
  EXPECT_EQ(display.rumble, (std::vector<Strengths>{{32896, 65535}, {65535, 0}, {257, 0}, {0, 0}}));
  EXPECT_EQ(display.RumbleStrengths(), 0u);

  ::testing::internal::CaptureStderr();
  // None of these four requests may reach the display. The repeated one adds no second note, and
  // the one with command 4 is noted by its lengths alone.
  DbcmanServer(0x8000131B, MotorRequest(0, 1, 3, 0x0101));
  DbcmanServer(0x8000131B, MotorRequest(0, 1, 3, 0x0101));
  DbcmanServer(0x8000131B, MotorRequest(0, 1, 2, 0x0101, 4));
  std::vector<uint8_t> shortRequest = MotorRequest(0, 1, 2, 0x0101);
  // Byte 22 is the command byte at 0x16, so this request ends just before it and is ignored.
  shortRequest.resize(22);
  DbcmanServer(0x8000131B, shortRequest);
  const std::string notes = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(notes,
            "[host] DBC: SendData2 command length 1, data length 3 (ignored)\n"
            "[host] DBC: SendData2 command length 1, data length 2 (ignored)\n");
  EXPECT_EQ(display.rumble.size(), 4u);
  SetDisplayForTests(nullptr);
  const ScopedEnvironment log("PS2HOST_RUMBLE_LOG", "1");
  ::testing::internal::CaptureStderr();
  // The log shows the large motor after the cap but before scaling: 255, not 65535.
  DbcmanServer(0x8000131B, MotorRequest(0, 1, 2, 0x0300));  // no display: only the log line
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pad] motors: large 255 small 0 (0x0300)\n");
}

TEST_F(PadServicesTest, TheFiveServerIdsAreHostServers) {
  iop::InstallHostServers();
  // Each id is checked through an answer that only its own kind of server gives here: command 18
  // for padman, procedure 0x80001363 for dbcman below.
  for (const uint32_t id : {0x80000100u, 0x80000101u}) {
    const iop::HostServer* server = iop::FindHostServer(id);
    ASSERT_NE(server, nullptr) << std::hex << id;
    EXPECT_EQ(Word((*server)(0, Words({18})), 3), 0x400u);
  }
  for (const uint32_t id : {0x80001300u, 0x8000131Bu, 0x8000131Cu}) {
    const iop::HostServer* server = iop::FindHostServer(id);
    ASSERT_NE(server, nullptr) << std::hex << id;
    EXPECT_EQ(Word((*server)(0x80001363, {}), 0), 0x300u);
  }
}

TEST_F(PadServicesTest, PadLogNamesTheHalfAndTheButtonWord) {
  // Read once, at the first refresh of a connected pad: this case must be its process's first.
  const ScopedEnvironment log("PS2HOST_PAD_LOG", "1");
  OpenPad(0, 0, kArea);
  // Code 3 clears bit 3, so frame 2 logs FFF7. Frame 1 has nothing pressed and prints no line, and
  // the even count makes the address that of the first half.
  ThePadInputScripts().presses.push_back({3, 2, 2, 255, 0});
  ::testing::internal::CaptureStderr();
  UpdatePadAreas();
  UpdatePadAreas();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[pad] frame 2 port 0 area 0x00300000 frame# 2 buttons FFF7\n");
}

}  // namespace
}  // namespace ps2host::testing
