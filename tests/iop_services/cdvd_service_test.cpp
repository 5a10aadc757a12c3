// The CD/DVD servers over a disc made by xorriso, with isoinfo's extraction, dd cuts of the raw
// track and a chdman CHD of it as the oracles; drive delays against the end packet's due time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "guest/ee_bus.h"
#include "guest/guest_clock.h"
#include "iop/sif_host_servers.h"
#include "iop/sif_link.h"
#include "iop_services/cdvd_service.h"
#include "iop_services/host_servers.h"
#include "platform/process.h"
#include "tests/iop_services/services_test_support.h"
#include "tests/support/sif_test_support.h"

namespace ps2host::iop {
namespace {

using testing::DiscServiceTest;
using ::testing::HasSubstr;
using testing::Listed;
using testing::Printed;
using testing::Ram;
using testing::RamBytes;
using testing::ReadFileBytes;
using testing::ReplyWord;
using testing::Request;
using testing::ServicesFixture;
using testing::Words;

constexpr uint32_t kDestination = 0x00500000;

// Builds the 20-byte read request: five words, with the pattern in byte 14, inside the fourth
// word, and the end fix-up address in the fifth. The fifth word is required; a request of 16 bytes
// is answered with 0.
std::vector<uint8_t> ReadRequest(uint32_t first, uint32_t count, uint32_t destination,
                                 uint8_t pattern, uint32_t endFixup) {
  std::vector<uint8_t> request = Request({first, count, destination, 0, endFixup});
  request[14] = pattern;
  return request;
}

class CdvdTest : public DiscServiceTest {
 protected:
  void SetUp() override {
    DiscServiceTest::SetUp();
    // The fill makes untouched memory recognisable: a byte that still reads 0xEE was not written
    // by the command. Its range also takes in the end fix-up area at +0x10000.
    std::memset(Ram(kDestination), 0xEE, 0x20000);
  }
};

TEST_F(CdvdTest, AnEeReadCopiesTheFilesSectorsAndZeroesTheEndFixUp) {
  const auto listed = Listed("/DATA/", "COUNT.BIN;1");
  const std::vector<uint8_t> expected = ReadFileBytes(ServicesFixture("count.bin"));
  ASSERT_EQ(expected.size(), 5000u);
  std::memset(Ram(kDestination + 0x10000), 0xAB, 32);
  // 5000 bytes need three sectors, as two hold only 4096. Of the 32 bytes set to 0xAB the command
  // clears the first 16, so the byte at +16 must keep its value.
  const auto reply =
      CdvdNCommand(1, ReadRequest(listed.sector, 3, kDestination, 0, kDestination + 0x10000));
  EXPECT_EQ(ReplyWord(reply), 1u);
  EXPECT_EQ(RamBytes(kDestination, 5000), expected);
  EXPECT_EQ(RamBytes(kDestination + 0x10000, 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(*Ram(kDestination + 0x10000 + 16), 0xAB);
  // The delay covers the sectors transferred, 3 * 2048 = 6144 bytes, and not the 5000 bytes of the
  // file.
  EXPECT_EQ(GetSifLink().pendingEndDelayNs, DriveDelayNs(3 * 2048, false, 1.0));
}

TEST_F(CdvdTest, ReadsPastTheDiscOrTooLargeFailWithoutWritingOrDelay) {
  const uint32_t sectors = DiscImage::Instance().SectorCount();
  struct Case {
    uint32_t first, count;
  };
  // The first two cases step one sector past the end. The others catch 32-bit arithmetic:
  // 0xFFFFFFFF + 2 wraps to 1, which looks like a sector on the disc, and 0x80000000 * 2048 wraps
  // to 0 bytes.
  for (const Case c : {Case{sectors - 1, 2}, Case{sectors, 1}, Case{0xFFFFFFFF, 2},
                       Case{0, 0xFFFFFFFF}, Case{1, 0x80000000}}) {
    SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.count));
    const std::string printed = Printed([&] {
      EXPECT_EQ(ReplyWord(CdvdNCommand(1, ReadRequest(c.first, c.count, kDestination, 0, 0))), 0u);
    });
    EXPECT_THAT(printed, HasSubstr(" - past the disc's end"));
    EXPECT_EQ(*Ram(kDestination), 0xEE);
    EXPECT_EQ(GetSifLink().pendingEndDelayNs, 0u);
  }
  EXPECT_EQ(ReplyWord(CdvdNCommand(1, Request({16, 1, kDestination, 0}))), 0u) << "16 bytes";
}

TEST_F(CdvdTest, IopReadsEndAtTheTopOfIopMemory) {
  uint8_t* iop = EeBus::Instance().IopRam();
  // Two sectors from 0x1FF000 end at exactly 0x200000, the top of the 2 MB, and are allowed. From
  // 0x1FF800 they would end at 0x200800, so that read is refused.
  EXPECT_EQ(ReplyWord(CdvdNCommand(13, Request({16, 2, 0x1FF000}))), 1u);
  std::vector<uint8_t> sector(2048);
  ASSERT_TRUE(DiscImage::Instance().ReadSectors(16, 1, sector.data()));
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), iop + 0x1FF000));
  // The successful read above left its delay here. Without this reset the check after the refused
  // read would see the old value.
  GetSifLink().pendingEndDelayNs = 0;
  EXPECT_EQ(ReplyWord(CdvdNCommand(13, Request({16, 2, 0x1FF800}))), 0u);
  EXPECT_EQ(GetSifLink().pendingEndDelayNs, 0u);
  // The destination is masked to IOP memory; a count that would wrap 32 bits still fails.
  EXPECT_EQ(ReplyWord(CdvdNCommand(13, Request({16, 0x80000000, 0xBC000000}))), 0u);
  EXPECT_EQ(ReplyWord(CdvdNCommand(13, Words({16, 1}))), 0u) << "8 bytes";
}

// Patterns 1 and 2 against dd's cuts of the raw track, from the cue sheet and from the CHD.
class CdvdPatternTest : public CdvdTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Each parameter takes the place of the base fixture's disc file, so the same cuts are checked
  // through both containers.
  std::string DiscFile() const override { return GetParam(); }
};

TEST_P(CdvdPatternTest, PatternsCutTheRawSector) {
  struct Case {
    uint8_t pattern;
    std::vector<uint8_t> expected;
  };
  std::vector<uint8_t> cooked(2048);
  ASSERT_TRUE(DiscImage::Instance().ReadSectors(16, 1, cooked.data()));
  // Pattern 7 stands for a value with no cut of its own: it must give the same 2048 bytes as a
  // plain sector read.
  for (const Case& c :
       {Case{1, ReadFileBytes(ServicesFixture("sector16.pattern1"))},
        Case{2, ReadFileBytes(ServicesFixture("sector16.pattern2"))}, Case{7, cooked}}) {
    SCOPED_TRACE(static_cast<int>(c.pattern));
    // Filled again for each case, since the cuts may differ in length and the bytes of one must
    // not pass for the tail of another.
    std::memset(Ram(kDestination), 0xEE, 4096);
    EXPECT_EQ(ReplyWord(CdvdNCommand(1, ReadRequest(16, 1, kDestination, c.pattern, 0))), 1u);
    EXPECT_EQ(RamBytes(kDestination, c.expected.size()), c.expected);
    // The byte just past the cut pins the transfer size; comparing the expected bytes alone would
    // not notice a longer write.
    EXPECT_EQ(*Ram(kDestination + static_cast<uint32_t>(c.expected.size())), 0xEE);
  }
}
INSTANTIATE_TEST_SUITE_P(RawTracks, CdvdPatternTest,
                         ::testing::Values("services.cue", "services.chd"));

TEST(CdvdDriveDelay, FollowsTheDriveEquation) {
  struct Case {
    uint64_t bytes;
    bool fast;
    double speed;
    uint64_t expected;
  };
  // The normal figures fit 2 ms plus the bytes at 3686400 a second, all divided by the speed:
  // 32768 bytes take 2000000 + 8888888 = 10888888 ns, and a quarter of that at speed 4. Fast mode
  // is 50000 ns plus the bytes at 419430400 a second, so 2048 bytes take 54882 ns, and the speed
  // plays no part.
  for (const Case& c : {Case{32768, false, 1.0, 10888888}, Case{32768, false, 4.0, 2722222},
                        Case{2048, false, 1.0, 2555555}, Case{2048, true, 1.0, 54882},
                        Case{32768, true, 4.0, 32768ull * 1000000000 / 419430400 + 50000}}) {
    EXPECT_EQ(DriveDelayNs(c.bytes, c.fast, c.speed), c.expected) << c.bytes << " " << c.speed;
  }
  // No text, a number below 1 and text that is no number all fall back to speed 1.
  EXPECT_EQ(ParseDiscSpeed(nullptr), 1.0);
  EXPECT_EQ(ParseDiscSpeed("0.5"), 1.0);
  EXPECT_EQ(ParseDiscSpeed("4"), 4.0);
  EXPECT_EQ(ParseDiscSpeed("fast"), 1.0);
}

// Through the SIF link: the read's end packet is due the drive delay after the call.
class CdvdLinkTest : public ps2host::testing::SifTest {
 protected:
  void SetUp() override {
    SifTest::SetUp();
    InstallHostServers();
    ASSERT_TRUE(DiscImage::Instance().Open(ServicesFixture("services.iso")));
    SetReceiveAddress();
  }
  void TearDown() override {
    DiscImage::Instance().Close();
    // The speed and the fast flag are shared by the whole process, so they go back to their
    // defaults here or later tests would inherit the last case's delays.
    SetDiscSpeed(1.0);
    FastDisc.store(false);
    SifTest::TearDown();
  }
};

TEST_F(CdvdLinkTest, TheEndPacketIsDueNoEarlierThanTheDriveDelay) {
  const uint32_t record = Bind(0x80000595);
  struct Case {
    double speed;
    bool fast;
    uint64_t delay;
  };
  // 16 sectors are 32768 bytes. Speed 0.5 gives the same delay as 1.0, as the setting does not go
  // below 1. The fast case is 78125 + 50000 = 128125 ns.
  for (const Case& c : {Case{1.0, false, 10888888}, Case{4.0, false, 2722222},
                        Case{0.5, false, 10888888}, Case{1.0, true, 128125}}) {
    SCOPED_TRACE(std::to_string(c.speed) + (c.fast ? " fast" : ""));
    SetDiscSpeed(c.speed);
    FastDisc.store(c.fast);
    SifCall call;
    call.procedure = 1;
    call.receiveAddress = ps2host::testing::kEeReply;
    call.receiveSize = 4;
    call.record = record;
    // Taken before the call is sent. The exact comparison of the due time works because this clock
    // moves only when the test advances it.
    const int64_t now = GuestClockNs();
    // The request bytes go to the record's receive buffer ahead of the call packet, because the
    // call reads its arguments from there.
    Send({{ReadRequest(16, 16, kDestination, 0, 0), record + kSifReceiveBufferOffset},
          {MakeSifCall(call), 0}});
    ASSERT_FALSE(GetSifLink().pending.empty());
    EXPECT_EQ(GetSifLink().pending.back().dueNs, static_cast<uint64_t>(now) + c.delay);
    EXPECT_EQ(DeliverAll(), 0u) << "not due yet";
    // Advancing by exactly the delay is enough: a packet is delivered at its due time, not only
    // after it.
    AdvanceVirtualClock(static_cast<int64_t>(c.delay));
    EXPECT_EQ(DeliverAll(), 1u);
    EXPECT_EQ(ps2host::testing::GetBytes(ps2host::testing::kEeReply, 4), Words({1}));
  }
}

TEST_F(CdvdLinkTest, BindNotesNameHostServersPlainly) {
  const std::string printed = Printed([&] {
    Bind(0x80000595);
    Bind(0x80000777);
  });
  // The newline directly after the number matters: it shows that a server with a host
  // implementation gets no remark added to its note.
  EXPECT_THAT(printed, HasSubstr("SIF: bound to IOP server 0x80000595\n"));
  EXPECT_THAT(printed,
              HasSubstr("SIF: bound to IOP server 0x80000777 (no host implementation yet)"));
}

TEST_F(CdvdTest, TheHostServerSetHoldsEveryServiceAndShareTheReadyFunction) {
  InstallHostServers();
  for (const uint32_t id : {0x80000001u, 0x80000006u, 0x80000003u, 0x80000400u, 0x8000059Cu,
                            0x8000059Au, 0x80000592u, 0x80000595u, 0x80000597u, 0x80000593u}) {
    EXPECT_NE(FindHostServer(id), nullptr) << std::hex << id;
  }
  // Both ids answer alike although the procedure and the arguments differ, so neither has a say in
  // the ready state. The answer is 2 with a disc open and 6 once it is closed.
  const auto ready = (*FindHostServer(0x8000059A))(0, {});
  EXPECT_EQ(ready, (*FindHostServer(0x8000059C))(7, Words({1, 2})));
  EXPECT_EQ(ReplyWord(ready), 2u);
  DiscImage::Instance().Close();
  EXPECT_EQ(ReplyWord(CdvdReady(0, {})), 6u);
  EXPECT_EQ(ReplyWord(CdvdSCommand(3, {})), 0u) << "no disc, no type";
  EXPECT_EQ(ReplyWord(CdvdNCommand(1, ReadRequest(16, 1, kDestination, 0, 0))), 0u);
}

// Places the name and the result address by the size of the request: below 296 bytes they sit at
// 32 and 288, from 296 on at 36 and 292. Either way 256 bytes are left for the name.
std::vector<uint8_t> SearchRequest(size_t size, const std::string& name, uint32_t result) {
  const size_t nameAt = size < 296 ? 32 : 36;
  const size_t resultAt = size < 296 ? 288 : 292;
  std::vector<uint8_t> request = Request({}, nameAt, name, size);
  std::memcpy(request.data() + resultAt, &result, 4);
  return request;
}

TEST_F(CdvdTest, SearchesFindWhatIsoinfoListsInBothLayouts) {
  struct Case {
    size_t size;
    std::string name;
    std::string directory, listedName;
    std::string recordName;  // 16 bytes
  };
  const std::string deep = "\\DEEP\\A\\B\\C\\D\\E\\F\\DEEP.TXT;1";
  // 295 and 296 sit on either side of the layout switch. Between them the cases show that both
  // slashes work, that the leading one may be missing and that the version may be left out. The
  // record carries the last component as it was asked for, cut to 16 bytes with no NUL when it is
  // longer.
  for (const Case& c :
       {Case{292, deep, "/DEEP/A/B/C/D/E/F/", "DEEP.TXT;1",
             std::string("DEEP.TXT;1\0\0\0\0\0\0", 16)},
        Case{296, "\\DATA\\LONGCOMPONENTNAME.DAT;1", "/DATA/", "LONGCOMPONENTNAME.DAT;1",
             "LONGCOMPONENTNA"
             "M"},
        Case{400, "SYSTEM.CNF;1", "/", "SYSTEM.CNF;1", std::string("SYSTEM.CNF;1\0\0\0\0", 16)},
        Case{295, "/DATA/COUNT.BIN", "/DATA/", "COUNT.BIN;1",
             std::string("COUNT.BIN\0\0\0\0\0\0\0", 16)}}) {
    SCOPED_TRACE(c.name);
    std::memset(Ram(kDestination), 0xEE, 64);
    EXPECT_EQ(ReplyWord(CdvdSearchFile(0, SearchRequest(c.size, c.name, kDestination))), 1u);
    const auto listed = Listed(c.directory, c.listedName);
    // The record is 32 bytes: sector, size, 16 bytes of name and 8 zero bytes. The 0xEE at +32
    // shows that nothing follows.
    EXPECT_EQ(RamBytes(kDestination, 8), Words({listed.sector, listed.size}));
    EXPECT_EQ(RamBytes(kDestination + 8, 16),
              std::vector<uint8_t>(c.recordName.begin(), c.recordName.end()));
    EXPECT_EQ(RamBytes(kDestination + 24, 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(*Ram(kDestination + 32), 0xEE);
  }
}

TEST_F(CdvdTest, SearchesThatFindNothingWriteNothing) {
  const std::string printed = Printed([&] {
    EXPECT_EQ(ReplyWord(CdvdSearchFile(0, SearchRequest(296, "\\NOPE.BIN;1", kDestination))), 0u);
    // 291 is one byte short of the smallest known layout, whose result address ends at 288 + 4 =
    // 292. The name is a real file, so only the size can cause the failure.
    EXPECT_EQ(ReplyWord(CdvdSearchFile(0, Request({}, 32, "\\SYSTEM.CNF;1", 291))), 0u);
  });
  EXPECT_THAT(printed, HasSubstr("CD: search \\NOPE.BIN;1 (not found)"));
  EXPECT_THAT(printed, HasSubstr("CD: search request of 291 bytes, a layout the host does not "
                                 "know: answered not found"));
  EXPECT_EQ(*Ram(kDestination), 0xEE);
}

TEST_F(CdvdTest, SCommandsAndDiscTypes) {
  EXPECT_EQ(ReplyWord(CdvdSCommand(3, {})), 18u) << "the services disc is a small image";
  EXPECT_EQ(CdvdSCommand(5, {}), Words({1, 0}));
  EXPECT_EQ(CdvdSCommand(4, {}), Words({0}));
  EXPECT_EQ(CdvdSCommand(34, {}), Words({1}));
  EXPECT_EQ(CdvdNCommand(14, {}), Words({2}));
  EXPECT_EQ(CdvdInit(9, Words({1})), Words({1}));
  // Sparse images of cooked sectors either side of the DVD threshold, and the raw track.
  const std::string folder = ::testing::TempDir() + "cdvd_types";
  std::filesystem::create_directories(folder);
  struct Case {
    std::string file;
    uint64_t sectors;
    uint32_t type;
  };
  // The type depends on the sector count alone here, as the images are empty: 360000 is still a CD
  // and one sector more is a DVD.
  for (const Case& c : {Case{"cd.iso", 360000, 18}, Case{"dvd.iso", 360001, 20}}) {
    const std::string path = folder + "/" + c.file;
    { std::ofstream(path, std::ios::binary); }
    // The stream above is a temporary, so the empty file is already closed when it is stretched,
    // in the larger case to 360001 * 2048 = 737282048 bytes.
    std::filesystem::resize_file(path, c.sectors * 2048);
    ASSERT_TRUE(DiscImage::Instance().Open(path));
    EXPECT_EQ(ReplyWord(CdvdSCommand(3, {})), c.type) << c.file;
  }
  ASSERT_TRUE(DiscImage::Instance().Open(ServicesFixture("services.bin")));
  EXPECT_EQ(ReplyWord(CdvdSCommand(3, {})), 18u);
}

TEST_F(CdvdTest, TheClockInVirtualTimeStartsOnTheSeventhOfSeptember2004) {
  // The clock is shared by the whole process, so its mode and its time are saved here and put back
  // at the end.
  const bool savedVirtual = GuestClockIsVirtual();
  const int64_t savedTime = TheGuestClock().virtualTime.load();
  SetGuestClockVirtual(true);
  TheGuestClock().virtualTime.store(0);
  // A result word of 1, then from byte 5 seconds, minutes and hours, and from byte 9 day, month
  // and year. The fields are BCD, so 0x12 is noon; bytes 4 and 8 are zero.
  EXPECT_EQ(CdvdSCommand(1, {}),
            (std::vector<uint8_t>{1, 0, 0, 0, 0x00, 0x00, 0x00, 0x12, 0x00, 0x07, 0x09, 0x04}));
  // The BCD bytes written in hexadecimal are date's decimal fields.
  for (const int64_t seconds : {int64_t{59}, int64_t{86400} * 120 + 3723, int64_t{86400} * 5000}) {
    // The added 999999999 ns must not round up to the next second. The second case lands on 5
    // January 2005 at 13:02:03, which carries the date over a year's end.
    TheGuestClock().virtualTime.store(seconds * 1000000000 + 999999999);
    const auto reply = CdvdSCommand(1, {});
    ASSERT_EQ(reply.size(), 12u);
    char fields[32];
    std::snprintf(fields, sizeof fields, "%02X %02X %02X %02X %02X %02X", reply[5], reply[6],
                  reply[7], reply[9], reply[10], reply[11]);
    EXPECT_EQ(fields,
              testing::ToolOutput({"date", "-u", "-d", "@" + std::to_string(1094558400 + seconds),
                                   "+%S %M %H %d %m %y"}));
  }
  SetGuestClockVirtual(savedVirtual);
  TheGuestClock().virtualTime.store(savedTime);
}

// In real time the clock is the host's local time: date under the same fixed zone says the same
// (read again when a second boundary falls between the two).
TEST_F(CdvdTest, TheClockInRealTimeIsTheHostsLocalTime) {
  const bool savedVirtual = GuestClockIsVirtual();
  const int64_t savedTime = TheGuestClock().virtualTime.load();
  std::string savedZone;
  const bool hadZone = platform::GetEnvironment("TZ", &savedZone);
  // POSIX zones count westward, so "JST-9" is nine hours ahead of UTC. The date program inherits
  // the variable and works in the same zone.
  platform::SetEnvironment("TZ", "JST-9");
  SetGuestClockVirtual(false);
  std::string ours, dates;
  for (int attempt = 0; attempt < 3 && (ours.empty() || ours != dates); ++attempt) {
    const auto reply = CdvdSCommand(1, {});
    ASSERT_EQ(reply.size(), 12u);
    char fields[32];
    std::snprintf(fields, sizeof fields, "%02X %02X %02X %02X %02X %02X", reply[5], reply[6],
                  reply[7], reply[9], reply[10], reply[11]);
    ours = fields;
    dates = testing::ToolOutput({"date", "+%S %M %H %d %m %y"});
  }
  EXPECT_EQ(ours, dates);
  // Null removes the variable again when it was not set before; an empty value would not be the
  // same state.
  platform::SetEnvironment("TZ", hadZone ? savedZone.c_str() : nullptr);
  SetGuestClockVirtual(savedVirtual);
  TheGuestClock().virtualTime.store(savedTime);
}

}  // namespace
}  // namespace ps2host::iop
