#include "disc/iso9660.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "disc/system_cnf.h"
#include "tests/support/allocation_probe.h"
#include "tests/support/disc_test_support.h"

namespace {

using ks2test::Bytes;
using ks2test::DiscFixture;
using ks2test::IsoBuilder;
using ks2test::IsoNode;

struct ListedEntry {
  std::string path;  // e.g. /DEEP/A/B/C/D/E/DEEP.TXT;1
  uint32_t extent;
  uint32_t size;
  bool directory;
};

// Entries of an "isoinfo -l" listing, without "." and "..".
std::vector<ListedEntry> ParseIsoinfoListing(const std::string& text) {
  std::vector<ListedEntry> entries;
  const std::regex header(R"(^Directory listing of (.*)$)");
  const std::regex entry(R"(^(.)\S+\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*(\d+) \d+\]  (.*?) ?$)");
  std::istringstream lines(text);
  std::string line;
  std::string directory;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, header)) {
      directory = match[1];
    } else if (std::regex_match(line, match, entry)) {
      const std::string name = match[4];
      if (name == "." || name == "..") continue;
      entries.push_back({directory + name, static_cast<uint32_t>(std::stoul(match[3])),
                         static_cast<uint32_t>(std::stoul(match[2])), match[1] == "d"});
    }
  }
  return entries;
}

// isoinfo is the oracle: every entry it lists is found at its extent with its size, through the
// name as stored and through a lower-case path without version and with forward slashes.
TEST(Iso9660, FindFileAgreesWithIsoinfo) {
  for (const char* image : {"genisoimage", "xorriso"}) {
    SCOPED_TRACE(image);
    const auto entries =
        ParseIsoinfoListing(ks2test::ReadText(DiscFixture(std::string(image) + ".listing")));
    ASSERT_GT(entries.size(), 130u) << "disc fixtures not built";
    ps2host::DiscImage disc;
    ASSERT_TRUE(disc.Open(DiscFixture(std::string(image) + ".iso")));
    for (const ListedEntry& e : entries) {
      uint32_t extent = 0, size = 0;
      ASSERT_TRUE(disc.FindFile(e.path, extent, size)) << e.path;
      EXPECT_EQ(extent, e.extent) << e.path;
      EXPECT_EQ(size, e.size) << e.path;
      std::string loose = e.path.substr(0, e.path.find(';'));
      for (char& c : loose) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_TRUE(disc.FindFile(loose, extent, size)) << loose;
      EXPECT_EQ(extent, e.extent) << loose;
    }
  }
}

TEST(Iso9660, ReadFileGivesTheFilesBytes) {
  ps2host::DiscImage disc;
  ASSERT_TRUE(disc.Open(DiscFixture("cd_default.chd")));
  const struct {
    const char* discPath;
    const char* stagePath;
  } cases[] = {
      {"BIG.BIN", "BIG.BIN"},
      {"\\SLUS_297.61;1", "SLUS_297.61"},
      {"readme", "README"},  // stored as README. with a trailing dot
      {"EMPTY.DAT", "EMPTY.DAT"},
      {"deep/a/b/c/d/e/deep.txt", "DEEP/A/B/C/D/E/DEEP.TXT"},
      {"//MANY\\F119.DAT", "MANY/F119.DAT"},  // in the directory's third sector
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = {1, 2, 3};
    ASSERT_TRUE(disc.ReadFile(c.discPath, bytes)) << c.discPath;
    EXPECT_EQ(bytes, ks2test::ReadFileBytes(DiscFixture(std::string("stage/") + c.stagePath)))
        << c.discPath;
  }
  EXPECT_EQ(ks2test::ReadText(DiscFixture("genisoimage.deep.txt")), "six levels down\n");
}

TEST(Iso9660, PathsThatNameDirectoriesOrNothing) {
  ps2host::DiscImage disc;
  ASSERT_TRUE(disc.Open(DiscFixture("genisoimage.iso")));
  uint32_t rootExtent = 0, rootSize = 0, extent = 0, size = 0;
  ASSERT_TRUE(disc.FindFile("", rootExtent, rootSize));
  EXPECT_EQ(rootExtent, 23u);  // isoinfo: "Directory listing of /" at [ 23 02]
  ASSERT_TRUE(disc.FindFile("/\\/", extent, size));
  EXPECT_EQ(extent, rootExtent);
  ASSERT_TRUE(disc.FindFile("DEEP/", extent, size));
  EXPECT_EQ(extent, 24u);
  EXPECT_FALSE(disc.FindFile("A/B", extent, size));  // A is only inside DEEP
  EXPECT_FALSE(disc.FindFile("DEEP/NOPE", extent, size));
  EXPECT_FALSE(disc.FindFile("SYSTEM.CN", extent, size));
  // A file where a directory is expected is walked as one (and holds no such name).
  EXPECT_FALSE(disc.FindFile("SYSTEM.CNF/X", extent, size));
}

TEST(Iso9660, StripIsoVersion) {
  const std::pair<const char*, const char*> cases[] = {
      {"SYSTEM.CNF;1", "SYSTEM.CNF"},
      {"system.cnf", "SYSTEM.CNF"},
      {"README.", "README"},
      {"README.;1", "README"},
      {"A..;2;3", "A."},
      {"", ""},
      {"\xE9t\xE9", "\xE9T\xE9"},
  };
  for (const auto& [name, stripped] : cases) EXPECT_EQ(ps2host::StripIsoVersion(name), stripped);
}

// Images made by hand: damaged records and sizes never lead outside the data read.
TEST(Iso9660, DamagedDirectoriesAreBounded) {
  IsoBuilder builder;
  const std::vector<IsoNode> root = {{"A.TXT;1", Bytes("alpha"), {}, false},
                                     {"B.TXT;1", Bytes("beta"), {}, false}};
  const std::vector<uint8_t> good = builder.Build(root);
  const size_t rootAt = size_t{IsoBuilder::kRootSector} * IsoBuilder::kSector;
  const size_t firstFile = rootAt + 34 + 34;  // after "." and ".."

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool findsB;
  };
  const Case cases[] = {
      {"intact", [](std::vector<uint8_t>&) {}, true},
      // A zero record length skips to the next sector, where B is not.
      {"zero length before B", [&](std::vector<uint8_t>& i) { i[firstFile + i[firstFile]] = 0; },
       false},
      {"record past the directory", [&](std::vector<uint8_t>& i) { i[firstFile] = 250; }, false},
      {"record shorter than its header", [&](std::vector<uint8_t>& i) { i[firstFile] = 20; },
       false},
      {"name longer than its record", [&](std::vector<uint8_t>& i) { i[firstFile + 32] = 200; },
       false},
      {"root size of 4 GiB",
       [&](std::vector<uint8_t>& i) {
         for (int b = 0; b < 4; ++b) i[16 * 2048 + 156 + 10 + b] = 0xFF;
       },
       false},
      {"root extent past the end",
       [&](std::vector<uint8_t>& i) { i[16 * 2048 + 156 + 2 + 2] = 0x70; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = good;
    c.damage(image);
    ps2host::DiscImage disc;
    disc.OpenMemory(image);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(disc.ReadFile("B.TXT", bytes), c.findsB);
    if (c.findsB) {
      EXPECT_EQ(bytes, Bytes("beta"));
    }
  }

  // A file size past the image's end is refused before anything is allocated for it.
  std::vector<uint8_t> image = good;
  const size_t bSize = firstFile + image[firstFile] + 10;
  for (int b = 0; b < 4; ++b) image[bSize + b] = 0xFF;
  ps2host::DiscImage disc;
  disc.OpenMemory(image);
  std::vector<uint8_t> bytes;
  {
    const ks2test::AllocationProbe probe;
    EXPECT_FALSE(disc.ReadFile("B.TXT", bytes));
    EXPECT_LT(probe.Largest(), image.size());
  }
  EXPECT_TRUE(disc.ReadFile("A.TXT", bytes));
}

TEST(Iso9660, NotAnIsoImage) {
  ps2host::DiscImage disc;
  disc.OpenMemory(std::vector<uint8_t>(40 * 2048, 0));
  uint32_t extent = 0, size = 0;
  EXPECT_FALSE(disc.FindFile("", extent, size));
  EXPECT_EQ(disc.BootExecutable(), "");
  disc.OpenMemory(std::vector<uint8_t>(10 * 2048, 0));  // no sector 16 at all
  EXPECT_FALSE(disc.FindFile("", extent, size));
}

TEST(SystemCnf, Boot2Lines) {
  const std::pair<const char*, const char*> cases[] = {
      {"BOOT2 = cdrom0:\\SLUS_297.61;1\r\nVER = 1.00\r\n", "\\SLUS_297.61;1"},
      {"boot2=cdrom0:\\slus_297.61;1", "\\slus_297.61;1"},
      {"VER = 1.00\nBOOT2\t=\t cdrom:\\A\\B.ELF;1 \t\n", "\\A\\B.ELF;1"},
      {" BOOT2 = cdrom0:\\X;1\n", ""},  // an indented key is not BOOT2
      {"BOOT2 =\nBOOT2 = cdrom0:\\LATER;1\n", ""},
      {"BOOT2 = NOCOLON.ELF\n", "NOCOLON.ELF"},
      {"BOOT2 = a:b:c\n", "b:c"},
      {"BOOT = cdrom0:\\X;1\nBOOT2X = y\n", ""},
      {"BOOT2 = cdrom0:\\X;1", "\\X;1"},
      {"", ""},
  };
  for (const auto& [text, boot] : cases) EXPECT_EQ(ps2host::ParseBoot2(text), boot) << text;
}

TEST(SystemCnf, BootExecutableReadsSystemCnfFromTheDisc) {
  ps2host::DiscImage disc;
  ASSERT_TRUE(disc.Open(DiscFixture("xorriso.iso")));
  EXPECT_EQ(disc.BootExecutable(), "\\SLUS_297.61;1");
}

// SYSTEM.CNF is read to its first 64 KB whatever size its record gives: a BOOT2 line there is
// found, one beyond is not looked for, and the read never holds the whole file.
TEST(Iso9660, SystemCnfIsReadToItsFirst64Kb) {
  const std::string filler(70 * 1024, '#');
  for (const bool early : {true, false}) {
    const std::string line = "BOOT2 = cdrom0:\\SLUS_297.61;1\r\n";
    const std::string text = early ? line + filler : filler + "\r\n" + line;
    std::vector<uint8_t> big(text.begin(), text.end());
    big.resize(4 << 20, '#');
    ps2host::DiscImage disc;
    disc.OpenMemory(ks2test::IsoBuilder().Build({{"SYSTEM.CNF;1", big, {}, false}}));
    const ks2test::AllocationProbe probe;
    EXPECT_EQ(disc.BootExecutable(), early ? "\\SLUS_297.61;1" : "") << early;
    EXPECT_LE(probe.Largest(), size_t{64 * 1024 + 2048});
  }
}

}  // namespace
