// ioman over the cdrom device and cdvdman's sector reads, over the test title's ISO image and
// its raw BIN track, checked against isoinfo's extraction and listing and the image files' bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "iop/cdvdman_handlers.h"
#include "iop/handler_table.h"
#include "iop/ioman_handlers.h"
#include "iop/vm.h"
#include "tests/iop/iop_test_support.h"
#include "tests/support/test_dirs.h"

namespace ps2host::iop {
namespace {

using testing::FailureOf;
using testing::ReadFileBytes;
using testing::TestVm;

// Scratch areas in IOP RAM for the calls below. The path area runs from 0x1000 to the mode record
// at 0x1800, so a path with its terminator must stay within 2048 bytes.
constexpr uint32_t kPath = 0x1000;
constexpr uint32_t kBuffer = 0x20000;
constexpr uint32_t kModeRecord = 0x1800;
const char kTitleDat[] = "cdrom0:\\DATA\\TITLE.DAT;1";

std::string TitleFile(const std::string& name) {
  return std::string(ks2test::BinaryDir()) + "/testtitle/" + name;
}
std::string IsoinfoFile(const std::string& name) {
  return std::string(ks2test::BinaryDir()) + "/tests/fixtures/iop_disc/" + name;
}

// An entry of isoinfo's listing: its extent's first sector and its size.
struct ListedEntry {
  uint32_t sector = 0;
  uint32_t size = 0;
};
// Reads the listing line by line, remembering which directory's block it is in, and takes the
// first entry whose directory and name both match. An entry that is not found fails the test
// without stopping it: the caller gets sector 0 and size 0.
ListedEntry Listed(const std::string& directory, const std::string& name) {
  std::ifstream in(IsoinfoFile("ks2test.listing"));
  // Group 1 is the size, group 2 the extent's first sector and group 3 the name, so the returned
  // pair swaps the first two to fit ListedEntry's field order.
  const std::regex entry(R"(^\S+\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*(\d+) \d+\]\s+(\S+)\s*$)");
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    // The heading's fixed text is 21 characters long, so what follows it is the directory's path.
    if (line.rfind("Directory listing of ", 0) == 0) current = line.substr(21);
    std::smatch m;
    // The directory must match too, because a name such as "." occurs in more than one directory's
    // block.
    if (current == directory && std::regex_match(line, m, entry) && m[3] == name) {
      return {static_cast<uint32_t>(std::stoul(m[2])), static_cast<uint32_t>(std::stoul(m[1]))};
    }
  }
  ADD_FAILURE() << "isoinfo does not list " << directory << name;
  return {};
}

// The disc image is one object shared by the whole process, so each test has to close it or the
// next would start with a disc still open. The ASSERT in Open leaves only Open itself: a test body
// that calls it runs on after a failure, while a failure inside SetUp skips the body.
struct DiscTest : ::testing::Test {
  void TearDown() override { DiscImage::Instance().Close(); }
  void Open(const std::string& image) { ASSERT_TRUE(DiscImage::Instance().Open(image)) << image; }
  // Runs one library export directly, without guest code: the arguments go into a0 to a3 of a
  // fresh context and the answer comes from v0. It is returned signed so that error answers
  // compare as negative numbers. No stack is set up, so this suits exports of up to four
  // arguments.
  int32_t Call(const char* library, int index, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0,
               uint32_t a3 = 0) {
    Context c;
    c.gpr[kA0] = a0;
    c.gpr[kA1] = a1;
    c.gpr[kA2] = a2;
    c.gpr[kA3] = a3;
    EXPECT_EQ(FindHandler(library, index)(t.vm, c), Outcome::kDone);
    return static_cast<int32_t>(c.gpr[kV0]);
  }
  int32_t OpenPath(const std::string& path) {
    std::memcpy(&t.bytes[kPath], path.c_str(), path.size() + 1);
    return Call("ioman", 4, kPath, 1);
  }
  int32_t Read(int32_t fd, uint32_t buffer, uint32_t count) {
    return Call("ioman", 6, static_cast<uint32_t>(fd), buffer, count);
  }
  // As the cases below show, whence 0 counts from the start, 1 from the current position and 2
  // from the end. Seek(fd, 0, 1) therefore asks for the position without moving it.
  int32_t Seek(int32_t fd, int32_t offset, uint32_t whence) {
    return Call("ioman", 8, static_cast<uint32_t>(fd), static_cast<uint32_t>(offset), whence);
  }
  std::vector<uint8_t> Bytes(uint32_t at, size_t n) const {
    return {t.bytes.begin() + at, t.bytes.begin() + at + static_cast<long>(n)};
  }
  TestVm t;
};

// Runs each test once over the cooked ISO and once over the raw BIN, so the same expectations must
// hold for both sector layouts.
struct IomanOverImage : DiscTest, ::testing::WithParamInterface<const char*> {
  void SetUp() override { Open(TitleFile(GetParam())); }
};

TEST_P(IomanOverImage, AFileReadInPiecesIsWhatIsoinfoExtracts) {
  const std::vector<uint8_t> expected = ReadFileBytes(IsoinfoFile("TITLE.DAT"));
  ASSERT_EQ(expected.size(), 5000u);
  const int32_t fd = OpenPath(kTitleDat);
  ASSERT_EQ(fd, 2);
  // Pieces that start and end inside sectors and cross sector boundaries.
  uint32_t at = 0;
  // The positions after the pieces are 10, 2040, 2050, 2051 and 5000. The third piece straddles
  // the boundary at 2048, and the last asks for 4000 bytes but gets the 2949 that are left.
  for (const uint32_t piece : {10u, 2030u, 10u, 1u, 4000u}) {
    const int32_t n = Read(fd, kBuffer + at, piece);
    ASSERT_EQ(n, static_cast<int32_t>(std::min<uint32_t>(piece, 5000 - at)));
    at += static_cast<uint32_t>(n);
  }
  EXPECT_EQ(at, 5000u);
  EXPECT_EQ(Bytes(kBuffer, 5000), expected);
  // At the end of the file a read answers 0, not an error.
  EXPECT_EQ(Read(fd, kBuffer, 100), 0);

  EXPECT_EQ(Seek(fd, 4950, 0), 4950);
  EXPECT_EQ(Read(fd, kBuffer, 100), 50);
  EXPECT_EQ(Seek(fd, 0, 1), 5000);
  EXPECT_EQ(Seek(fd, 2040, 0), 2040);
  // The buffer still holds bytes of the earlier reads. Clearing 16 of them lets the last check see
  // that a 10-byte read leaves the eleventh byte alone.
  std::memset(&t.bytes[kBuffer], 0, 16);
  EXPECT_EQ(Read(fd, kBuffer, 10), 10);
  EXPECT_EQ(Bytes(kBuffer, 10),
            std::vector<uint8_t>(expected.begin() + 2040, expected.begin() + 2050));
  EXPECT_EQ(t.bytes[kBuffer + 10], 0);
}

// A device name with no path after it opens the root directory's extent, whose sector and size
// come from the listing's "." entry. The seek to the end gives the size, so the position must go
// back to 0 before the read.
TEST_P(IomanOverImage, TheRootDirectoryOpensAsAFile) {
  const ListedEntry root = Listed("/", ".");
  const int32_t fd = OpenPath("cdrom0:");
  ASSERT_GE(fd, 2);
  EXPECT_EQ(Seek(fd, 0, 2), static_cast<int32_t>(root.size));
  ASSERT_EQ(Seek(fd, 0, 0), 0);
  ASSERT_EQ(Read(fd, kBuffer, root.size), static_cast<int32_t>(root.size));
  std::vector<uint8_t> sector(2048);
  ASSERT_TRUE(DiscImage::Instance().ReadSectors(root.sector, 1, sector.data()));
  EXPECT_EQ(Bytes(kBuffer, 2048), sector);
}

INSTANTIATE_TEST_SUITE_P(TitleImages, IomanOverImage,
                         ::testing::Values("ks2test.iso", "ks2test.bin"));

TEST_F(DiscTest, SeeksStayInsideTheFileAndBadArgumentsFail) {
  Open(TitleFile("ks2test.iso"));
  const int32_t fd = OpenPath(kTitleDat);
  // The rows run in order on one descriptor and depend on each other. From 5000, -5001 would land
  // on -1 and fails, and so does whence 3; the next row, -10 from the current position, gives 4990
  // only because those failures did not move it. Targets past the end, such as 7000, are cut to
  // 5000.
  const struct {
    int32_t offset;
    uint32_t whence;
    int32_t expected;
  } seeks[] = {
      {100, 0, 100},   {0, 2, 5000}, {-16, 2, 4984}, {100, 2, 5000},  {-1, 0, -22},
      {-5001, 1, -22}, {0, 3, -22},  {-10, 1, 4990}, {7000, 0, 5000},
  };
  for (const auto& s : seeks) {
    EXPECT_EQ(Seek(fd, s.offset, s.whence), s.expected) << s.offset << " " << s.whence;
  }
  // A failed seek keeps the position.
  EXPECT_EQ(Seek(fd, 0, 1), 5000);
  EXPECT_EQ(Seek(fd, 0, 0), 0);
  // Taken as a signed number this count is -1, and it is refused as an argument error rather than
  // cut to the file's size.
  EXPECT_EQ(Read(fd, kBuffer, 0xFFFFFFFF), -22);
  EXPECT_EQ(Read(fd, 0x00800000, 16), -14);
  // The buffer starts 8 bytes below the 2 MB mark and would end 8 bytes past it, so the whole read
  // is refused. With a count of 0, the next case, even an address outside RAM is accepted.
  EXPECT_EQ(Read(fd, 0x001FFFF8, 16), -14);
  EXPECT_EQ(Read(fd, 0x00800000, 0), 0);
  // None of the refused reads moved the position.
  EXPECT_EQ(Seek(fd, 0, 1), 0);
  EXPECT_EQ(Read(9, kBuffer, 16), -9);
  EXPECT_EQ(Seek(9, 0, 0), -9);
  EXPECT_EQ(Call("ioman", 9, 9, 1, 0), -9);

  // Filled with ones first, so that the 0 read back must have been written by the ioctl. A null
  // argument address also succeeds, but an address outside RAM raises a failure instead of
  // returning an error code.
  t.Put(kBuffer, 0xFFFFFFFF);
  EXPECT_EQ(Call("ioman", 9, static_cast<uint32_t>(fd), 1, kBuffer), 0);
  EXPECT_EQ(t.Get(kBuffer), 0u);
  EXPECT_EQ(Call("ioman", 9, static_cast<uint32_t>(fd), 1, 0), 0);
  EXPECT_THAT(FailureOf([&] { Call("ioman", 9, static_cast<uint32_t>(fd), 1, 0x1F801000); }),
              ::testing::HasSubstr("a write of"));
  ::testing::internal::CaptureStderr();
  // The unknown request fails both times, but the captured text holds its note only once.
  EXPECT_EQ(Call("ioman", 9, static_cast<uint32_t>(fd), 0x6504, 0), -5);
  EXPECT_EQ(Call("ioman", 9, static_cast<uint32_t>(fd), 0x6504, 0), -5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[host] IOP ioman: ioctl 0x6504 (not implemented: fails)\n");

  EXPECT_EQ(Call("ioman", 5, static_cast<uint32_t>(fd)), 0);
  EXPECT_EQ(Call("ioman", 5, static_cast<uint32_t>(fd)), -9);
}

// Device names are matched exactly, so upper-case CDROM0 is no device, and neither is a name
// without its colon. The captured text has one line for each distinct path, although two of the
// paths are opened twice.
TEST_F(DiscTest, OpensPickTheLowestFreeDescriptorAndNoteEachPathOnce) {
  Open(TitleFile("ks2test.iso"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OpenPath("cdrom:\\DATA\\NOTES.TXT"), 2);
  EXPECT_EQ(OpenPath("cdrom:\\DATA\\NOTES.TXT"), 3);
  EXPECT_EQ(OpenPath("host0:notes"), -19);
  EXPECT_EQ(OpenPath("CDROM0:\\DATA\\NOTES.TXT"), -19);
  EXPECT_EQ(OpenPath("cdrom"), -19);
  EXPECT_EQ(OpenPath(""), -19);
  EXPECT_EQ(OpenPath("cdrom0:\\MISSING.BIN;1"), -2);
  EXPECT_EQ(OpenPath("cdrom0:\\MISSING.BIN;1"), -2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[host] IOP ioman: open cdrom:\\DATA\\NOTES.TXT\n"
            "[host] IOP ioman: open host0:notes (no such device: fails)\n"
            "[host] IOP ioman: open CDROM0:\\DATA\\NOTES.TXT (no such device: fails)\n"
            "[host] IOP ioman: open cdrom (no such device: fails)\n"
            "[host] IOP ioman: open  (no such device: fails)\n"
            "[host] IOP ioman: open cdrom0:\\MISSING.BIN;1 (not found)\n");
  // Descriptor 3 is still open here, so getting 2 again shows that the lowest free number is
  // reused, not the next higher one.
  EXPECT_EQ(Call("ioman", 5, 2), 0);
  EXPECT_EQ(OpenPath("cdrom:\\DATA\\NOTES.TXT"), 2);
  // With 2 and 3 in use, these twelve opens take 4 to 15 and fill the table of 14 descriptors.
  for (int32_t fd = 4; fd <= 15; ++fd) EXPECT_EQ(OpenPath("cdrom:\\DATA\\NOTES.TXT"), fd);
  EXPECT_EQ(OpenPath("cdrom:\\DATA\\NOTES.TXT"), -24);
  // A full table is reported before the device name is looked at: this path would otherwise give
  // -19.
  EXPECT_EQ(OpenPath("host0:never looked at"), -24);

  // An open file outlives the disc, but its reads fail.
  DiscImage::Instance().Close();
  EXPECT_EQ(Read(2, kBuffer, 4), -5);
  EXPECT_EQ(Seek(2, 0, 1), 0);
  EXPECT_EQ(Call("ioman", 5, 2), 0);
  // Closing 2 freed a descriptor, so this open fails for want of a disc (-2) and not for want of a
  // slot (-24).
  EXPECT_EQ(OpenPath("cdrom:\\DATA\\NOTES.TXT"), -2);
}

// The sectors at first as the image file holds them, in the view of one sector size.
std::vector<uint8_t> FileSectors(const std::string& image, uint32_t first, uint32_t count,
                                 uint32_t sectorBytes) {
  const std::vector<uint8_t> file = ReadFileBytes(TitleFile(image));
  const bool raw = image.size() > 4 && image.substr(image.size() - 4) == ".bin";
  std::vector<uint8_t> out;
  for (uint32_t s = first; s < first + count; ++s) {
    // A raw sector is 2352 bytes: 12 of sync, 4 of header and 8 of subheader, then the data at 24.
    // The 2340-byte view drops only the sync; the others start at the data. Sector 16 seen as 2048
    // bytes thus starts at 16 * 2352 + 24 = 37656 in the BIN and at 32768 in the ISO.
    const size_t start = raw ? s * 2352 + (sectorBytes == 2340 ? 12 : 24) : s * 2048;
    out.insert(out.end(), file.begin() + static_cast<long>(start),
               file.begin() + static_cast<long>(start + sectorBytes));
  }
  return out;
}

struct CdReadOverImage : DiscTest, ::testing::WithParamInterface<const char*> {
  void SetUp() override { Open(TitleFile(GetParam())); }
  // The sector size is chosen by byte 2 of the mode record. A negative pattern passes a null
  // record instead, which selects 2048 bytes.
  int32_t CdRead(uint32_t lba, uint32_t count, uint32_t buffer, int pattern) {
    t.bytes[kModeRecord + 2] = static_cast<uint8_t>(pattern);
    return Call("cdvdman", 6, lba, count, buffer, pattern < 0 ? 0 : kModeRecord);
  }
};

TEST_P(CdReadOverImage, EachSectorSizeGivesTheImagesBytes) {
  const std::string image = GetParam();
  const bool raw = image.find(".bin") != std::string::npos;
  const struct {
    int pattern;
    uint32_t bytes;
  } reads[] = {{-1, 2048}, {0, 2048}, {1, 2328}, {2, 2340}, {3, 2048}};
  for (const auto& r : reads) {
    // The fill covers three sectors of the largest size while the reads take two, so the byte just
    // after the data is known to be 0xEE.
    std::memset(&t.bytes[kBuffer], 0xEE, 3 * 2340);
    ASSERT_EQ(CdRead(16, 2, kBuffer, r.pattern), 1) << r.pattern;
    if (raw || r.bytes == 2048) {
      EXPECT_EQ(Bytes(kBuffer, 2 * r.bytes), FileSectors(image, 16, 2, r.bytes)) << r.pattern;
    } else {
      // A cooked image has no headers; its user data sits where a mode 2 form 1 sector has it.
      const size_t data = r.bytes == 2328 ? 0 : 12;
      // Only the first sector's user data is compared here. In the 2340-byte view it follows 12
      // bytes of header and subheader; in the 2328-byte view it comes first.
      EXPECT_EQ(Bytes(kBuffer + static_cast<uint32_t>(data), 2048),
                FileSectors(image, 16, 1, 2048));
    }
    EXPECT_EQ(t.bytes[kBuffer + 2 * r.bytes], 0xEE) << "wrote past its sectors: " << r.pattern;
  }
}

TEST_P(CdReadOverImage, AFailedOrImpossibleReadAnswersZeroAndLeavesMemoryAlone) {
  const uint32_t sectors = DiscImage::Instance().SectorCount();
  std::memset(&t.bytes[kBuffer], 0xEE, 4 * 2340);
  const std::vector<uint8_t> before = Bytes(kBuffer, 4 * 2340);
  // The first of these two sectors exists, but the read fails as a whole and must not deliver that
  // one either.
  EXPECT_EQ(CdRead(sectors - 1, 2, kBuffer, 0), 0);
  EXPECT_EQ(CdRead(sectors - 1, 2, kBuffer, 2), 0);
  EXPECT_EQ(CdRead(sectors, 1, kBuffer, 1), 0);
  // Counts from the guest that no IOP buffer could take, or a buffer outside RAM.
  EXPECT_EQ(CdRead(0, 0x40000000, kBuffer, 2), 0);
  EXPECT_EQ(CdRead(0, 0xFFFFFFFF, kBuffer, 0), 0);
  // The 2048 bytes from 0x1FFC00 would run 1024 past the 2 MB mark.
  EXPECT_EQ(CdRead(0, 1, 0x001FFC00, 0), 0);
  EXPECT_EQ(CdRead(0, 1, 0x1F800000, 0), 0);
  EXPECT_EQ(Bytes(kBuffer, 4 * 2340), before);
  // The last sector alone can be read, so the failures above came from going past the end.
  EXPECT_EQ(CdRead(sectors - 1, 1, kBuffer, 2), 1);
  EXPECT_EQ(Call("cdvdman", 12, 0), 0x12);
  EXPECT_EQ(Call("cdvdman", 13, 7), 2);
  DiscImage::Instance().Close();
  EXPECT_EQ(CdRead(16, 1, kBuffer, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(TitleImages, CdReadOverImage,
                         ::testing::Values("ks2test.iso", "ks2test.bin"));

// 360000 sectors is the largest size that still answers 0x12; one more gives 0x14.
TEST_F(DiscTest, TheDiskTypeFollowsTheImagesSizeAndLayout) {
  const std::string folder = ::testing::TempDir();
  const struct {
    uint32_t sectors;
    int32_t type;
  } images[] = {{360000, 0x12}, {360001, 0x14}, {2000000, 0x14}};
  for (const auto& image : images) {
    const std::string path = folder + "disk_type_" + std::to_string(image.sectors) + ".iso";
    { std::ofstream(path, std::ios::binary); }
    // Sparse: the size is all the type depends on.
    std::filesystem::resize_file(path, uint64_t{image.sectors} * 2048);
    Open(path);
    EXPECT_EQ(Call("cdvdman", 12, 0), image.type) << image.sectors;
    // TearDown runs only once, after the loop, so each image is closed here before its file is
    // removed and the next one opened.
    DiscImage::Instance().Close();
    std::filesystem::remove(path);
  }
  Open(TitleFile("ks2test.bin"));
  EXPECT_EQ(Call("cdvdman", 12, 0), 0x12);
}

}  // namespace
}  // namespace ps2host::iop
