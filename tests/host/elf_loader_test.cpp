/*
 * Checks ELF loading in two ways: built executables are compared with a readelf listing, and small
 * images made in memory cover zero fill, the recorded code range and the layouts that are refused.
 * CheckAgainstReadelf parses the listing, compares the segment table from ReadElfImage, then loads
 * the file and compares the memory. LoadElfImage gets its destination from a callback that turns a
 * guest address into a pointer, so most tests load into a vector of their own. The last test goes
 * through LoadElf and writes the RAM of the shared bus instance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "host/elf_loader.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_dirs.h"

namespace ps2host {
namespace {

// readelf's view: the entry and every LOAD line, as written by the fixture rule.
struct ReadelfView {
  uint32_t entry = 0;
  std::vector<ElfSegment> loads;
};

// Returns false only when the listing cannot be opened. A listing without matching lines still
// returns true, with entry 0 and no segments. Each LOAD row must hold all its columns on one line.
bool ReadReadelfView(const std::string& path, ReadelfView* view) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (line.find("Entry point address:") != std::string::npos) {
      // Base 16 accepts the 0x prefix, so the text is cut right at it and not after it.
      view->entry = static_cast<uint32_t>(std::stoul(line.substr(line.find("0x")), nullptr, 16));
    } else if (first == "LOAD") {
      std::string offset, virt, phys, fileSize, memSize;
      words >> offset >> virt >> phys >> fileSize >> memSize;
      ElfSegment s;
      s.fileOffset = static_cast<uint32_t>(std::stoul(offset, nullptr, 16));
      s.guestAddress = static_cast<uint32_t>(std::stoul(virt, nullptr, 16));
      s.fileBytes = static_cast<uint32_t>(std::stoul(fileSize, nullptr, 16));
      s.memoryBytes = static_cast<uint32_t>(std::stoul(memSize, nullptr, 16));
      // Empty segments are dropped here because the loader leaves them out too; otherwise the
      // index by index comparison would be shifted.
      if (s.memoryBytes != 0) view->loads.push_back(s);
    }
  }
  return true;
}

// Checks the loader against readelf and the bytes it leaves in a private RAM image.
void CheckAgainstReadelf(const std::string& elfPath, const std::string& viewPath) {
  ReadelfView view;
  // The skip, like the ASSERT lines below, returns from this helper only; the calling test goes on
  // with its next statement.
  if (!ReadReadelfView(viewPath, &view)) GTEST_SKIP() << "not built: " << viewPath;
  const std::vector<uint8_t> file = testing::ReadFileBytes(elfPath);
  ASSERT_FALSE(file.empty()) << elfPath;

  const ElfImage image = ReadElfImage(elfPath, file);
  EXPECT_EQ(image.entry, view.entry);
  ASSERT_EQ(image.loadSegments.size(), view.loads.size());
  for (size_t i = 0; i < view.loads.size(); ++i) {
    EXPECT_EQ(image.loadSegments[i].fileOffset, view.loads[i].fileOffset) << i;
    EXPECT_EQ(image.loadSegments[i].guestAddress, view.loads[i].guestAddress) << i;
    EXPECT_EQ(image.loadSegments[i].fileBytes, view.loads[i].fileBytes) << i;
    EXPECT_EQ(image.loadSegments[i].memoryBytes, view.loads[i].memoryBytes) << i;
  }

  // The fill must not be zero: in zeroed RAM the check of the bytes after the file data would pass
  // even if the loader wrote nothing there.
  std::vector<uint8_t> ram(EeBus::kRamBytes, 0xAA);
  LoadedExecutableRange range;
  // The callback ignores the length and adds the address to the start of the vector, so it suits
  // only executables whose segments lie wholly within RAM.
  const uint32_t entry = LoadElfImage(
      elfPath, file, [&ram](uint32_t address, uint32_t) { return ram.data() + address; }, &range);
  EXPECT_EQ(entry, view.entry);
  bool rangeSeen = false;
  for (const ElfSegment& s : view.loads) {
    const uint8_t* at = ram.data() + s.guestAddress;
    EXPECT_EQ(std::memcmp(at, file.data() + s.fileOffset, s.fileBytes), 0) << s.guestAddress;
    for (uint32_t i = s.fileBytes; i < s.memoryBytes; ++i) {
      ASSERT_EQ(at[i], 0) << "zero fill at " << std::hex << s.guestAddress + i;
    }
    // The recorded range belongs to the first segment that has file bytes, and its end leaves out
    // the zero fill. Later segments must not move it.
    if (s.fileBytes != 0 && !rangeSeen) {
      EXPECT_EQ(range.first, s.guestAddress);
      EXPECT_EQ(range.end, s.guestAddress + s.fileBytes);
      rangeSeen = true;
    }
  }
  // Fails for a listing in which no segment has file bytes, where the range checks above would
  // have been passed over.
  EXPECT_TRUE(rangeSeen);
}

TEST(ElfLoader, FixtureMatchesReadelf) {
  const std::string elf =
      std::string(ks2test::BinaryDir()) + "/tests/fixtures/elf/boot_fixture.elf";
  CheckAgainstReadelf(elf, elf + ".readelf");
  // The fixture puts a zero-only segment first: the code range comes from the next one.
  LoadedExecutableRange range;
  std::vector<uint8_t> ram(EeBus::kRamBytes);
  LoadElfImage(
      elf, testing::ReadFileBytes(elf), [&ram](uint32_t a, uint32_t) { return ram.data() + a; },
      &range);
  EXPECT_EQ(range.first, 0x00130000u);
}

TEST(ElfLoader, TitleBootExecutableMatchesReadelf) {
  CheckAgainstReadelf(
      std::string(ks2test::BinaryDir()) + "/testtitle/SLUS_297.61",
      std::string(ks2test::BinaryDir()) + "/tests/fixtures/elf/SLUS_297.61.readelf");
}

// A synthetic executable: the header, then program headers right after it, then payload.
struct Segment {
  uint32_t type;
  uint32_t offset;
  uint32_t address;
  uint32_t fileBytes;
  uint32_t memoryBytes;
};

// Stores the value low byte first, as this ELF data needs: 0x00100008 becomes 08 00 10 00. The
// vector must already reach at + 4.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds a 32-bit ELF image with only the fields these tests need; the rest of the headers stays
// zero. totalBytes is a minimum size, and headerBytes is the entry size written to the header,
// which a test may make too small on purpose.
std::vector<uint8_t> MakeElf(const std::vector<Segment>& segments, size_t totalBytes = 0,
                             uint16_t headerBytes = 32) {
  // 52 is the size of the ELF header. The loop below writes up to byte 24 of an entry, so a
  // 20-byte entry still gets 24 bytes of room: 52 + 24 = 76, and the last write ends exactly
  // there.
  const size_t tableEnd = 52 + segments.size() * std::max<size_t>(headerBytes, 24);
  std::vector<uint8_t> b(std::max(tableEnd, totalBytes));
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
  // The entry point is the same in every image, so each successful load returns 0x00100008,
  // whether or not a segment covers that address.
  Put32(b, 24, 0x00100008);
  Put32(b, 28, segments.empty() ? 0 : 52);
  // Only the low bytes of the entry size and the entry count are written, which limits both to
  // 255.
  b[42] = static_cast<uint8_t>(headerBytes);
  b[44] = static_cast<uint8_t>(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    const size_t h = 52 + i * headerBytes;
    Put32(b, h, segments[i].type);
    Put32(b, h + 4, segments[i].offset);
    Put32(b, h + 8, segments[i].address);
    Put32(b, h + 16, segments[i].fileBytes);
    Put32(b, h + 20, segments[i].memoryBytes);
  }
  // Setting the low bit keeps every payload byte nonzero, so copied data cannot be mistaken for
  // zero fill.
  for (size_t i = tableEnd; i < b.size(); ++i) {
    b[i] = static_cast<uint8_t>(i | 1);
  }
  return b;
}

struct LoadCase {
  const char* name;
  std::vector<uint8_t> file;
  const char* error;  // start of the message, or null when the load succeeds
};

TEST(ElfLoader, RefusesWhatItCannotLoadSafely) {
  std::vector<uint8_t> shortFile = MakeElf({});
  // One byte less than the 52-byte header.
  shortFile.resize(51);
  std::vector<uint8_t> badMagic = MakeElf({});
  badMagic[3] = 'G';
  std::vector<uint8_t> tableOutside = MakeElf({{1, 0, 0x100000, 0, 16}});
  // Added in 32 bits, 0xFFFFFFF0 + 32 wraps to 0x10 and would seem to lie inside the file.
  Put32(tableOutside, 28, 0xFFFFFFF0);
  // Segment values are type, file offset, guest address, file bytes and memory bytes; type 1 is a
  // loadable segment. The wrapping case has 0xFFFFFFF0 + 0x20 = 0x10 in 32 bits, which would fit
  // the 256-byte file. The skipped cases carry offsets and addresses that would be refused if they
  // were looked at.
  const LoadCase cases[] = {
      {"51 bytes", shortFile, "x is not an ELF file"},
      {"wrong magic", badMagic, "x is not an ELF file"},
      {"table outside the file", tableOutside, "x is not an ELF file"},
      {"headers too small", MakeElf({{1, 0, 0x100000, 0, 16}}, 0, 20), "x is not an ELF file"},
      {"52 bytes, no headers", MakeElf({}), nullptr},
      {"memory size 0 skipped", MakeElf({{1, 0xFFFFFF00, 0x10000000, 0x1000, 0}}), nullptr},
      {"other types skipped", MakeElf({{2, 0xFFFFFF00, 0x10000000, 0x1000, 0x1000}}), nullptr},
      {"offset + size wraps in 32 bits", MakeElf({{1, 0xFFFFFFF0, 0x100000, 0x20, 0x20}}, 256),
       "a segment of x lies outside guest memory (file bytes"},
      {"bytes past the end", MakeElf({{1, 64, 0x100000, 0x200, 0x200}}, 256),
       "a segment of x lies outside guest memory (file bytes 0x40-0x240"},
      {"more file bytes than memory", MakeElf({{1, 64, 0x100000, 0x40, 0x20}}, 256),
       "a segment of x lies outside guest memory (0x40 file bytes for 0x20"},
      {"runs past the end of RAM", MakeElf({{1, 64, 0x01FFF000, 0, 0x2000}}, 256),
       "a segment of x lies outside guest memory (guest 0x01FFF000, 0x2000 bytes"},
      {"device registers are not RAM", MakeElf({{1, 64, 0x10000000, 0x10, 0x10}}, 256),
       "a segment of x lies outside guest memory (guest 0x10000000"},
      {"scratchpad is not RAM", MakeElf({{1, 64, 0x70000000, 0x10, 0x10}}, 256),
       "a segment of x lies outside guest memory (guest 0x70000000"},
      {"kernel segment of RAM", MakeElf({{1, 64, 0x80100000, 0x10, 0x10}}, 256), nullptr},
  };
  std::vector<uint8_t> ram(EeBus::kRamBytes);
  for (const LoadCase& c : cases) {
    LoadedExecutableRange range;
    const auto storage = [&ram](uint32_t address, uint32_t bytes) -> uint8_t* {
      // Without the mask, 0x80100000 would fall outside the vector and the kernel segment case
      // would be refused.
      const uint32_t a = EeBus::MaskKernelSegment(address);
      // The sum is made in 64 bits so that it cannot wrap. Null tells the loader that the range is
      // not RAM.
      return uint64_t{a} + bytes <= ram.size() ? ram.data() + a : nullptr;
    };
    try {
      const uint32_t entry = LoadElfImage("x", c.file, storage, &range);
      // Reached only when nothing was thrown, so a case that expects an error fails here.
      EXPECT_EQ(c.error, nullptr) << c.name;
      EXPECT_EQ(entry, 0x00100008u) << c.name;
    } catch (const Unimplemented& e) {
      // Has to be an ASSERT: the next line builds on c.error, which must not be null there.
      ASSERT_NE(c.error, nullptr) << c.name << ": " << e.what();
      // rfind from position 0 gives 0 only when the message starts with the expected text; what
      // follows may differ.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.name << ": " << e.what();
    }
  }
}

TEST(ElfLoader, ZeroFillCodeRangeAndEarlierSegmentsKept) {
  // bss first, then code, then a segment that fails: the first two stay copied.
  const std::vector<uint8_t> file = MakeElf(
      {{1, 0, 0x200000, 0, 4096}, {1, 160, 0x100000, 32, 48}, {1, 160, 0x10000000, 16, 16}}, 256);
  std::vector<uint8_t> ram(EeBus::kRamBytes, 0xEE);
  LoadedExecutableRange range;
  const auto storage = [&ram](uint32_t a, uint32_t b) -> uint8_t* {
    return uint64_t{a} + b <= ram.size() ? ram.data() + a : nullptr;
  };
  // The third segment's address is past the vector, so storage returns null. Segments are copied
  // in table order and nothing is rolled back.
  EXPECT_THROW(LoadElfImage("x", file, storage, &range), Unimplemented);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(ram[0x200000 + i], 0) << i;
  // The byte just after the 4096 keeps its fill, so the zeroing stops at the memory size.
  EXPECT_EQ(ram[0x200000 + 4096], 0xEE);
  EXPECT_EQ(std::memcmp(&ram[0x100000], &file[160], 32), 0);
  for (uint32_t i = 32; i < 48; ++i) EXPECT_EQ(ram[0x100000 + i], 0) << i;
  EXPECT_EQ(range.first, 0x100000u);
  // 0x100000 plus 32 file bytes; the 16 zeroed bytes up to 0x100030 do not count.
  EXPECT_EQ(range.end, 0x100020u);

  // A range already recorded is never changed.
  LoadedExecutableRange kept{0x400000, 0x400100};
  const std::vector<uint8_t> good = MakeElf({{1, 160, 0x100000, 32, 48}}, 256);
  LoadElfImage("x", good, storage, &kept);
  EXPECT_EQ(kept.first, 0x400000u);
  EXPECT_EQ(kept.end, 0x400100u);
}

TEST(ElfLoader, LoadElfWritesTheBusRam) {
  const std::vector<uint8_t> file = MakeElf({{1, 160, 0x00131000, 32, 64}}, 256);
  EeBus& bus = EeBus::Instance();
  // Dirties the whole target first, so the zero at offset 40, past the 32 file bytes, must come
  // from the load.
  std::memset(bus.Ram() + 0x00131000, 0x55, 64);
  EXPECT_EQ(LoadElf("x", file), 0x00100008u);
  EXPECT_EQ(std::memcmp(bus.Ram() + 0x00131000, &file[160], 32), 0);
  EXPECT_EQ(bus.Ram()[0x00131000 + 40], 0);
  // LoadElf supplies the storage itself and must refuse an address outside RAM in the same way.
  EXPECT_THROW(LoadElf("x", MakeElf({{1, 160, 0x12000000, 16, 16}}, 256)), Unimplemented);
}

}  // namespace
}  // namespace ps2host
