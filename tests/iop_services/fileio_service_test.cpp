// The file I/O server over the services disc, isoinfo's extraction as the oracle of its reads, in
// both request layouts; results through the EE address and the semaphore in the full layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "guest/context.h"
#include "iop_services/fileio_service.h"
#include "tests/iop_services/services_test_support.h"
#include "tests/support/ee_kernel_fixture.h"

namespace ps2host::iop {
namespace {

using ::testing::HasSubstr;
using testing::Printed;
using testing::Ram;
using testing::RamBytes;
using testing::ReadFileBytes;
using testing::ReplyWord;
using testing::Request;
using testing::ServicesFixture;
using testing::Words;

constexpr uint32_t kResult = 0x00480000;
constexpr uint32_t kBuffer = 0x00490000;
constexpr int32_t kPollSema = 69;
const char kCount[] = "cdrom0:\\DATA\\COUNT.BIN;1";

class FileioTest : public ps2host::testing::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The layout choice and the handle counter outlive a test. Without a fresh state the first
    // handle would not be 3, and the layout of an earlier test would still apply.
    TheFileioState() = FileioState{};
    ASSERT_TRUE(DiscImage::Instance().Open(ServicesFixture("services.iso")));
    count_ = ReadFileBytes(ServicesFixture("count.bin"));
    ASSERT_EQ(count_.size(), 5000u);
    std::memset(Ram(kBuffer), 0xEE, 0x4000);
  }
  void TearDown() override {
    DiscImage::Instance().Close();
    TheFileioState() = FileioState{};
    KernelTest::TearDown();
  }

  // Full-layout requests: semaphore, result address, then the procedure's fields.
  static std::vector<uint8_t> Open(const std::string& path, uint32_t sema = 0,
                                   uint32_t result = kResult) {
    // The path starts at byte 20, just past the bytes searched for a ':' when the layout is
    // chosen, so such an open selects the full layout.
    return Request({sema, result, 0, 0, 0}, 20, path);
  }
  static std::vector<uint8_t> Handle(int32_t handle, uint32_t a = 0, uint32_t b = 0) {
    return Words({0, kResult, 0, static_cast<uint32_t>(handle), a, b});
  }
  // Serves a full-layout request and gives the result it wrote.
  int32_t Full(uint32_t procedure, const std::vector<uint8_t>& request) {
    // The marker keeps an old result from passing as a new one. In this layout the reply itself
    // says only 1, and the real result arrives at kResult.
    std::memset(Ram(kResult), 0xAA, 4);
    EXPECT_EQ(Fileio(procedure, request), Words({1}));
    return static_cast<int32_t>(ps2host::testing::PeekWord(kResult));
  }
  std::vector<uint8_t> count_;
};

TEST_F(FileioTest, HandlesCountFromThreeAndReadsMatchIsoinfo) {
  EXPECT_EQ(Full(0, Open("cdrom0:\\NOPE.BIN")), -2) << "a failed open takes no handle";
  const int32_t handle = Full(0, Open(kCount));
  EXPECT_EQ(handle, 3);
  EXPECT_EQ(Full(0, Open("cdrom:\\DATA\\COUNT.BIN")), 4);
  EXPECT_EQ(TheFileioState().layout, FileioLayout::kFull);
  struct Step {
    uint32_t procedure, a, b;
    int32_t result;
    uint32_t from, length;  // bytes of the file expected at the buffer
  };
  // The steps share one file position. The seek to 2040 and the read of 10 cross the sector edge
  // at 2048; the next read asks for far too much and gets 5000 - 2050 = 2950. A seek before the
  // start stops at 0, but one past the end is kept: 5000 + 100 = 5100, where reads give 0, and
  // 5100 - 4990 = 110.
  const std::vector<Step> steps = {{4, 2040, 0, 2040, 0, 0},
                                   {2, kBuffer, 10, 10, 2040, 10},  // across two sectors
                                   {2, kBuffer, 0xFFFFFFFF, 2950, 2050, 2950},  // to the end
                                   {2, kBuffer, 100, 0, 0, 0},
                                   {4, static_cast<uint32_t>(-10), 0, 0, 0, 0},
                                   {4, 0, 2, 5000, 0, 0},
                                   {4, 100, 7, 5100, 0, 0},  // whence 7 is the size, too
                                   {2, kBuffer, 100, 0, 0, 0},
                                   {4, static_cast<uint32_t>(-4990), 1, 110, 0, 0},
                                   {2, kBuffer, 4096, 4096, 110, 4096}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.procedure) + " " + std::to_string(s.a) + " " +
                 std::to_string(s.b));
    std::memset(Ram(kBuffer), 0xEE, 0x2000);
    EXPECT_EQ(Full(s.procedure, Handle(handle, s.a, s.b)), s.result);
    if (s.length != 0) {
      EXPECT_EQ(RamBytes(kBuffer, s.length),
                std::vector<uint8_t>(count_.begin() + s.from, count_.begin() + s.from + s.length));
    }
    // Checks the byte after the data, or the first byte of the buffer when a step is a seek or an
    // empty read.
    EXPECT_EQ(*Ram(kBuffer + s.length), 0xEE);
  }
  EXPECT_EQ(Full(1, Handle(handle)), 0);
  // A closed handle is no longer valid for closing, reading or seeking; each of them gives -9.
  EXPECT_EQ(Full(1, Handle(handle)), -9);
  EXPECT_EQ(Full(2, Handle(handle, kBuffer, 4)), -9);
  EXPECT_EQ(Full(4, Handle(handle, 0, 0)), -9);
  EXPECT_EQ(Full(0, Open(kCount)), 5) << "handles are never reused";
}

TEST_F(FileioTest, OnlyCdromDevicesOpen) {
  // The device name is matched with its case, must be there and must be spelled in full. These
  // failures use up no handle, which is why the good open below still gets 3.
  for (const char* path : {"CDROM0:\\DATA\\COUNT.BIN;1", "\\DATA\\COUNT.BIN;1", "host0:COUNT.BIN",
                           "cdro:\\DATA\\COUNT.BIN"}) {
    EXPECT_EQ(Full(0, Open(path)), -2) << path;
  }
  EXPECT_EQ(Full(0, Open("cdrom0:/DEEP/A/B/C/D/E/F/DEEP.TXT")), 3);
  DiscImage::Instance().Close();
  EXPECT_EQ(Full(0, Open(kCount)), -2) << "no disc";
}

TEST_F(FileioTest, TheFullLayoutSignalsTheSemaphoreWhateverTheResult) {
  lifted::Context c = lifted::MakeContext();
  const uint32_t sema = ps2host::testing::CreateSemaphore(c, 0);
  std::memset(Ram(kResult), 0xAA, 4);
  // The open fails and has no address for its result, yet the semaphore must still be signalled,
  // or a guest thread waiting on it would never go on.
  EXPECT_EQ(Fileio(0, Open("cdrom0:\\NOPE", sema, 0)), Words({1}));
  EXPECT_EQ(*Ram(kResult), 0xAA) << "no result address, nothing written";
  // A poll that succeeds returns the semaphore's id and takes the count. The second poll fails, so
  // there was exactly one signal.
  EXPECT_EQ(ps2host::testing::Sys(c, kPollSema, sema), static_cast<int32_t>(sema));
  EXPECT_LT(ps2host::testing::Sys(c, kPollSema, sema), 0) << "signalled once";
  // Handle 77 was never opened. Both the error and the signal are delivered.
  EXPECT_EQ(Fileio(1, Words({sema, kResult, 0, 77})), Words({1}));
  EXPECT_EQ(ps2host::testing::PeekWord(kResult), static_cast<uint32_t>(-9));
  EXPECT_EQ(ps2host::testing::Sys(c, kPollSema, sema), static_cast<int32_t>(sema));
}

TEST_F(FileioTest, ACompactFirstOpenChoosesTheCompactLayout) {
  // The path, with its ':', begins at offset 4.
  const std::vector<uint8_t> open = Request({0}, 4, kCount);
  // The ':' of the path lies at 4 + 6 = 10, inside the searched bytes. From here on replies carry
  // the result itself, and requests have no semaphore or result address in front.
  EXPECT_EQ(Fileio(0, open), Words({3}));
  EXPECT_EQ(TheFileioState().layout, FileioLayout::kCompact);
  EXPECT_EQ(Fileio(4, Words({3, 2040, 0})), Words({2040}));
  EXPECT_EQ(Fileio(2, Words({3, kBuffer, 10})), Words({10}));
  EXPECT_EQ(RamBytes(kBuffer, 10),
            std::vector<uint8_t>(count_.begin() + 2040, count_.begin() + 2050));
  EXPECT_EQ(Fileio(1, Words({3})), Words({0}));
  EXPECT_EQ(Fileio(1, Words({3})), Words({static_cast<uint32_t>(-9)}));
  EXPECT_EQ(Fileio(0, {1, 2}), Words({static_cast<uint32_t>(-2)})) << "no room for a path";
  // Procedure 255 answers with fixed text, the four characters and then four zero bytes, instead
  // of a result word.
  EXPECT_EQ(Fileio(255, {}), (std::vector<uint8_t>{'2', '8', '0', '0', 0, 0, 0, 0}));
}

TEST_F(FileioTest, TheLayoutDecisionLooksOnlyAtBytesFourToNineteen) {
  struct Case {
    std::vector<uint8_t> request;
    FileioLayout layout;
  };
  std::vector<uint8_t> colonAt19(24, 0);
  colonAt19[19] = ':';
  std::vector<uint8_t> colonAt20(24, 0);
  colonAt20[20] = ':';
  std::vector<uint8_t> colonAt3(12, 0);
  colonAt3[3] = ':';
  // 19 is the last byte that counts and 4 the first, so a ':' at 20 or at 3 means the full layout.
  // The eight-byte request settles nothing and the next open may still choose.
  for (const Case& c :
       {Case{colonAt19, FileioLayout::kCompact}, Case{colonAt20, FileioLayout::kFull},
        Case{colonAt3, FileioLayout::kFull}, Case{Open(kCount), FileioLayout::kFull},
        Case{{':', ':', ':', ':', 0, 0, 0, 0}, FileioLayout::kUndecided}}) {
    // The choice sticks once it is made, so each case has to start from an undecided state.
    TheFileioState() = FileioState{};
    Fileio(0, c.request);
    EXPECT_EQ(TheFileioState().layout, c.layout);
  }
}

TEST_F(FileioTest, UnservedProceduresFailAndAreNotedOnce) {
  const std::string printed = Printed([&] {
    // No open has come before this, so the layout is still undecided; the request is served as a
    // full one and its result reaches kResult.
    EXPECT_EQ(Full(3, Handle(3)), -1);
    EXPECT_EQ(Full(3, Handle(3)), -1);
    Full(0, Open(kCount));
    Full(0, Open(kCount));
  });
  EXPECT_THAT(printed, HasSubstr("file I/O: procedure 3 (not implemented: fails)"));
  // The first and the last match are at the same place, so the text was printed exactly once.
  EXPECT_EQ(printed.find("procedure 3"), printed.rfind("procedure 3"));
  EXPECT_EQ(printed.find("file I/O: open"), printed.rfind("file I/O: open"));
}

}  // namespace
}  // namespace ps2host::iop
