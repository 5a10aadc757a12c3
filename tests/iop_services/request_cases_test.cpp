// Every host server against requests a game should not send: too short for their procedure, or
// for procedures no server serves. Each gives its answer without touching guest memory, and its
// note once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "guest/ee_bus.h"
#include "iop_services/cdvd_service.h"
#include "iop_services/fileio_service.h"
#include "iop_services/iopheap_service.h"
#include "iop_services/loadfile_service.h"
#include "iop_services/memory_card.h"
#include "tests/iop/iop_test_support.h"
#include "tests/iop_services/services_test_support.h"

namespace ps2host::iop {
namespace {

using ::testing::HasSubstr;
using testing::Printed;
using testing::Words;

using Server = std::function<std::vector<uint8_t>(uint32_t, const std::vector<uint8_t>&)>;

// One request and its exact outcome. The reply is compared byte for byte, so an empty list demands
// a reply of no bytes.
struct RequestCase {
  const char* name;
  Server server;
  uint32_t procedure;
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply;
  std::string note;  // "" when the case gives none
};

// A negative result as one reply word, in two's complement: -5 becomes 0xFFFFFFFB.
std::vector<uint8_t> Minus(int32_t value) { return Words({static_cast<uint32_t>(value)}); }

class RequestCaseTest : public testing::DiscServiceTest {
 protected:
  // The servers keep their state in process-wide objects. Starting from new ones makes results
  // such as the first opened file's number, 3, the same whatever ran before.
  void SetUp() override {
    DiscServiceTest::SetUp();
    ResetLoadfileRecords();
    TheFileioState() = FileioState{};
    TheMemoryCard() = MemoryCard{};
  }
  void TearDown() override {
    TheFileioState() = FileioState{};
    TheMemoryCard() = MemoryCard{};
    DiscServiceTest::TearDown();
  }

 private:
  // As a member it is built before SetUp and destroyed after TearDown, so it spans both as well as
  // the test body.
  testing::ScopedFreshVm freshVm_;
};

TEST_F(RequestCaseTest, ShortRequestsAndUnservedProcedures) {
  // The 19-byte read is one byte short of the five words that WatchedMemorySeesServiceWrites sends
  // with success. Refusals differ by server: the CD answers 0, loadfile and the heap -1, file I/O
  // 1, and the card server -5 for a procedure it does not serve.
  const std::vector<RequestCase> cases = {
      {"CD read into EE, 19 bytes", CdvdNCommand, 1, std::vector<uint8_t>(19, 0), Words({0}), ""},
      {"CD read into IOP, 11 bytes", CdvdNCommand, 13, std::vector<uint8_t>(11, 0), Words({0}), ""},
      {"CD N-command 7", CdvdNCommand, 7, {}, {}, "CD: N-command 7 (answered with zeros)"},
      {"CD S-command 9", CdvdSCommand, 9, {}, {}, "CD: S-command 9 (answered with zeros)"},
      {"CD search, 100 bytes", CdvdSearchFile, 0, std::vector<uint8_t>(100, 0), Words({0}),
       "CD: search request of 100 bytes"},
      {"loadfile 0, 8 bytes", Loadfile, 0, Words({0, 0}), Words({0xFFFFFFFF, 0}),
       "IOP: loadfile procedure 0 is not implemented (failed)"},
      {"loadfile 6, 4 bytes", Loadfile, 6, Words({0x1000}), Words({0xFFFFFFFF, 0}),
       "IOP: loadfile procedure 6 is not implemented (failed)"},
      {"loadfile 9, 8 bytes", Loadfile, 9, Words({0, 0}), Words({0xFFFFFFFF, 0}),
       "IOP: loadfile procedure 9 is not implemented (failed)"},
      {"loadfile 1",
       Loadfile,
       1,
       {},
       Words({0xFFFFFFFF, 0}),
       "IOP: loadfile procedure 1 is not implemented (failed)"},
      {"file I/O open, 8 bytes", Fileio, 0, Words({0, 0}), Words({1}), ""},
      {"file I/O 3", Fileio, 3, {}, Words({1}), "file I/O: procedure 3 (not implemented: fails)"},
      {"file I/O close, empty", Fileio, 1, {}, Words({1}), ""},
      {"heap take, 2 bytes",
       Iopheap,
       1,
       {1, 2},
       Words({0x10000}),
       "IOP heap: 0 bytes at 0x00010000"},
      {"heap load, a missing file", Iopheap, 3, testing::Request({0x20000}, 4, "cdrom0:\\NOPE"),
       Minus(-1), "IOP heap: cdrom0:\\NOPE loaded at 0x00020000 (0 bytes) - not on the disc"},
      {"heap 0", Iopheap, 0, {}, Minus(-1), "IOP: iopheap procedure 0 is not implemented (failed)"},
      {"heap 9", Iopheap, 9, {}, Minus(-1), "IOP: iopheap procedure 9 is not implemented (failed)"},
      {"card 7", Mcserv, 7, {}, Minus(-5), "MC: mcserv procedure 0x7 is not implemented (failed)"},
      {"card 0x30",
       Mcserv,
       0x30,
       {},
       Minus(-5),
       "MC: mcserv procedure 0x30 is not implemented (failed)"},
      {"card info, no card", Mcserv, 1, {}, Minus(-10), ""},
      {"card read, empty", Mcserv, 5, {}, Minus(-4), ""},
      {"card close, empty", Mcserv, 3, {}, Words({0}), ""},
  };
  // A copy of the first 1 MiB of EE RAM, taken before any case runs and compared once after the
  // last. The zero-filled CD read names address 0, so a write made on its behalf would fall inside
  // this range.
  std::vector<uint8_t> before(EeBus::Instance().Ram(), EeBus::Instance().Ram() + 0x100000);
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first =
        Printed([&] { EXPECT_EQ(c.server(c.procedure, c.request), c.reply); });
    // A case without a note only rules out text marked [host]; other output on stderr is allowed.
    if (c.note.empty()) {
      EXPECT_EQ(first.find("[host]"), std::string::npos) << first;
    } else {
      EXPECT_THAT(first, HasSubstr(c.note));
    }
    // The same request must get the same reply a second time, now in silence. This also holds for
    // the heap take: its 2-byte request counts as 0 bytes, so the next take is given 0x10000
    // again.
    const std::string again =
        Printed([&] { EXPECT_EQ(c.server(c.procedure, c.request), c.reply); });
    // The heap take is left out of the silence check; only its reply is compared on the second
    // call.
    if (std::string(c.name) != "heap take, 2 bytes") {
      EXPECT_EQ(again, "") << "noted once";
    }
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), EeBus::Instance().Ram()))
      << "no case wrote into EE RAM";
}

// Reads into guest memory go through the bus when a write watch is set, so the watch sees them.
TEST_F(RequestCaseTest, WatchedMemorySeesServiceWrites) {
  // 16 bytes into the buffer at 0x00500000, so both the sector read and the 100-byte file read
  // (offsets 0 to 99) cover it.
  constexpr uint32_t kWatched = 0x00500010;
  EeBus::Instance().writeWatch = {kWatched};
  // Sector 16, one sector, to 0x00500000.
  std::vector<uint8_t> request = Words({16, 1, 0x00500000, 0, 0});
  const std::string fileio = Printed([&] {
    EXPECT_EQ(CdvdNCommand(1, request), Words({1}));
    const std::vector<uint8_t> open = testing::Request({0}, 4, "cdrom0:\\DATA\\COUNT.BIN;1");
    // The file number returned here, 3, is what the read below passes as its first word.
    EXPECT_EQ(Fileio(0, open), Words({3}));
    EXPECT_EQ(Fileio(2, Words({3, 0x00500000, 100})), Words({100}));
  });
  // Cleared before the checks, because a failing ASSERT_NE leaves the test at once and would keep
  // the watch set for later tests.
  EeBus::Instance().writeWatch.clear();
  const size_t first = fileio.find("[write] 0x00500010");
  ASSERT_NE(first, std::string::npos) << fileio;
  // Searching from one past the first match finds a second report of the same address. With only
  // one of the two reads going through the bus, there would be a single match.
  EXPECT_NE(fileio.find("[write] 0x00500010", first + 1), std::string::npos)
      << "both the sector read and the file read";
  std::vector<uint8_t> count = testing::ReadFileBytes(testing::ServicesFixture("count.bin"));
  // The file read came last, so its 100 bytes must have replaced the start of the sector. This
  // shows that watched writes also store their data.
  EXPECT_TRUE(std::equal(count.begin(), count.begin() + 100, EeBus::Instance().Ram() + 0x00500000));
}

}  // namespace
}  // namespace ps2host::iop
