// End to end in virtual time: the title's IOP module (the fixture title_iop.irx, loaded as the
// loadfile service would load it) prints, reads a file of the disc through ioman and sectors
// through cdvdman, then serves RPC server 0x51F0 after a few vertical blanks; the title's EE side
// (its IOP and SIF range) binds and calls that server through the SIF link as a game does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/scheduler.h"
#include "iop/module_loader.h"
#include "iop/status_report.h"
#include "iop/vm.h"
#include "tests/fixtures/irx/title_iop.h"
#include "tests/iop/iop_test_support.h"
#include "tests/support/ee_kernel_fixture.h"
#include "tests/support/test_dirs.h"
#include "tests/support/title_image.h"

namespace ps2host::testing {
namespace {

constexpr uint32_t kData = 0x001C0000;

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
  return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + n)};
}

class TitleIopTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    LoadTitle();
    std::memset(EeBus::Instance().Ram() + kData, 0, 0x1000);
    ASSERT_TRUE(
        DiscImage::Instance().Open(std::string(ks2test::BinaryDir()) + "/testtitle/ks2test.bin"));
  }
  void TearDown() override {
    DiscImage::Instance().Close();
    KernelTest::TearDown();
  }
  std::vector<uint32_t> TitleLog() {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < PeekWord(kData); ++i) words.push_back(PeekWord(kData + 0x100 + 4 * i));
    return words;
  }

 private:
  iop::testing::ScopedFreshVm freshVm_;
};

TEST_F(TitleIopTest, TheTitlesModuleReadsTheDiscAndServesTheTitlesEeSide) {
  iop::Vm& vm = iop::TheVm();
  ::testing::internal::CaptureStderr();
  int result = 0;
  ASSERT_TRUE(iop::LoadModule(
      vm, "cdrom0:\\TITLEIOP.IRX;1",
      iop::testing::ReadFileBytes(iop::testing::FixturePath("title_iop.irx")), {}, &result));
  const std::string startLog = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(startLog, ::testing::HasSubstr("[iop] title IOP: read 4000 + 1000 bytes of "
                                             "cdrom0:\\DATA\\TITLE.DAT;1, sectors 1 1 1\n"));
  const auto* report = reinterpret_cast<const TitleIopReport*>(vm.ram + iop::RamOffset(result));
  ASSERT_EQ(report->magic, 0x314F4954u);

  // ioman: the file as isoinfo extracts it, the seeks, and a missing file.
  const std::vector<uint8_t> file = iop::testing::ReadFileBytes(
      std::string(ks2test::BinaryDir()) + "/tests/fixtures/iop_disc/TITLE.DAT");
  ASSERT_EQ(file.size(), static_cast<size_t>(TITLE_IOP_FILE_BYTES));
  EXPECT_EQ(report->descriptor, 2);
  EXPECT_THAT(report->fileReads, ::testing::ElementsAre(4000, 1000, 0));
  EXPECT_EQ(std::vector<uint8_t>(report->file, report->file + TITLE_IOP_FILE_BYTES), file);
  EXPECT_EQ(report->seekEnd, 5000);
  EXPECT_EQ(report->seekBack, 4984);
  EXPECT_EQ(report->tailRead, 16);
  EXPECT_EQ(std::vector<uint8_t>(report->tail, report->tail + 16), Slice(file, 4984, 16));
  EXPECT_EQ(report->closeResult, 0);
  EXPECT_EQ(report->missingOpen, -2);

  // cdvdman: the BIN file's own bytes in each sector view.
  const std::vector<uint8_t> bin =
      iop::testing::ReadFileBytes(std::string(ks2test::BinaryDir()) + "/testtitle/ks2test.bin");
  EXPECT_EQ(report->diskType, 0x12);
  EXPECT_EQ(report->diskReady, 2);
  EXPECT_THAT(report->sectorReads, ::testing::ElementsAre(1, 1, 1));
  for (uint32_t s = 0; s < TITLE_IOP_SECTORS; ++s) {
    const size_t raw = (TITLE_IOP_FIRST_SECTOR + s) * 2352;
    EXPECT_EQ(Slice({report->sectors2048, report->sectors2048 + sizeof report->sectors2048},
                    2048 * s, 2048),
              Slice(bin, raw + 24, 2048));
    EXPECT_EQ(Slice({report->sectors2328, report->sectors2328 + sizeof report->sectors2328},
                    2328 * s, 2328),
              Slice(bin, raw + 24, 2328));
    EXPECT_EQ(Slice({report->sectors2340, report->sectors2340 + sizeof report->sectors2340},
                    2340 * s, 2340),
              Slice(bin, raw + 12, 2340));
  }

  // The server is registered at once; its thread waits for blanks before it serves.
  uint32_t record = 0;
  for (const auto& [address, server] : vm.rpcServers) {
    if (server.sid == TITLE_IOP_SERVER) record = address;
  }
  ASSERT_NE(record, 0u);
  EXPECT_EQ(report->blanksWaited, 0u);

  ::testing::internal::CaptureStderr();
  int32_t code = -1;
  try {
    RunGuest(TitleContext(), 0x00140200, INT64_MAX);
  } catch (const GuestExit& exit) {
    code = exit.code;
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\n"
                  << iop::DumpStatus(vm) << ::testing::PrintToString(TitleLog());
  }
  const std::string runLog = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0x51);
  EXPECT_THAT(runLog, ::testing::HasSubstr("[iop] title IOP: serving 0x51F0 after 3 blanks\n"));
  EXPECT_EQ(report->blanksWaited, static_cast<unsigned>(TITLE_IOP_BLANKS));

  // The network exchange on loopback, before the server serves.
  const TitleIopNetwork& network = report->network;
  EXPECT_THAT(runLog, ::testing::HasSubstr("[iop] title IOP: network udp 4 of 4 bytes, tcp 5 and "
                                           "6 bytes, end flags 4, failures 0x0\n"));
  EXPECT_EQ(network.failures, 0u);
  EXPECT_EQ(network.resolvedAddress, 0x7F000001u);
  EXPECT_EQ(network.sender, 0x7F000001u);
  EXPECT_EQ(network.senderPort, network.udpPort);
  EXPECT_GT(network.listenPort, network.udpPort);
  EXPECT_THAT(network.tcpReceived, ::testing::ElementsAre(5, 6, 0));
  EXPECT_EQ(network.listenerInfo[13], network.clientInfo[8]) << "each end sees the other";
  EXPECT_EQ(network.clientInfo[13], network.listenPort);
  EXPECT_NE(network.interfaceAddress, 0u);
  EXPECT_THAT(runLog, ::testing::HasSubstr("[inet] listening on 127.0.0.1:" +
                                           std::to_string(network.listenPort) + "\n"));
  EXPECT_THAT(report->calls, ::testing::ElementsAre(1u, 1u));
  EXPECT_THAT(TitleLog(),
              ::testing::ElementsAreArray(std::vector<uint32_t>{
                  0x80000008, 0x80000009, record, 0xB1, 0x80000008, 0x8000000A, record, 0xC1, 0x111,
                  0x122, 0x133, 0, 0x12, 0xE0, 0x80000008, 0x8000000A, record, 0xC2, 0xD0}));

  // The status report names the serving thread.
  const std::string status = iop::DumpStatus(vm);
  EXPECT_TRUE(std::regex_search(
      status,
      std::regex(
          R"(  IOP thread \d+: serving RPC, priority 40, entry 0x[0-9A-F]{8}, at 0x1FFFFFD0\n)")))
      << status;
}

}  // namespace
}  // namespace ps2host::testing
