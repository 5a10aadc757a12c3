// The memory card over host folders: sizes and free space against find and du, dates against
// stat and date, listings, and writes that keep the old bytes when the host refuses the new ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "guest/ee_bus.h"
#include "iop_services/card_paths.h"
#include "iop_services/memory_card.h"
#include "platform/process.h"
#include "tests/iop_services/services_test_support.h"
#include "tests/support/test_bytes.h"

namespace ps2host::iop {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Printed;
using testing::Ram;
using testing::RamBytes;
using testing::ReplyWord;
using testing::Request;
using testing::ToolOutput;
using testing::Words;

// Where get info writes its answer. The tests read the words at offsets 0, 4 (free units) and 144.
constexpr uint32_t kInfo = 0x00470000;
// Where listings go, as records of 64 bytes.
constexpr uint32_t kTable = 0x00471000;
constexpr uint32_t kBuffer = 0x00480000;
// Bits of the flags word of an open, combined with OR. With the last of the three the call makes a
// directory and answers 0 instead of handing out a descriptor.
constexpr uint32_t kCreate = 0x200;
constexpr uint32_t kTruncate = 0x400;
constexpr uint32_t kMakeDirectory = 0x40;

// Reads in binary, so zero bytes survive. A file that cannot be opened reads as an empty string.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the size
  // on disk is right for the next call.
  std::ofstream(path, std::ios::binary) << text;
}

// Runs the card server over a host folder of the test's own. Helpers build the request words for
// each procedure and return the first reply word as a signed number: 0 or more for success,
// negative for a failure. Results that do not fit the reply are read from guest memory.
class MemoryCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Named after the test, so two tests do not share a folder. It is removed but not created
    // here, because one test checks that get info makes it.
    folder_ = fs::path(::testing::TempDir()) / (std::string("card_") + info->name());
    fs::remove_all(folder_);
    TheMemoryCard() = MemoryCard{};
    TheMemoryCard().folder = folder_.string();
    // Covers both the info words and the listing table. With 0xEE in place, a field written as 0
    // can be told from one left alone.
    std::memset(Ram(kInfo), 0xEE, 0x3000);
  }
  void TearDown() override {
    TheMemoryCard() = MemoryCard{};
    std::error_code error;
    // The folder must be writable and searchable again before it can be emptied. Both calls take
    // an error code, so a folder that was not made does not throw.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(folder_, error);
  }

  static int32_t Call(uint32_t procedure, const std::vector<uint8_t>& request) {
    return static_cast<int32_t>(ReplyWord(Mcserv(procedure, request)));
  }
  // Port and slot are words 1 and 2, and word 7 is the address for the answer; 0 is passed to ask
  // without a place to write.
  static int32_t GetInfo(uint32_t port = 0, uint32_t slot = 0, uint32_t result = kInfo) {
    return Call(1, Words({0, port, slot, 0, 0, 0, 0, result}));
  }
  // Port, slot and flags come first, and the path starts at byte 20.
  static int32_t Open(const std::string& path, uint32_t flags, uint32_t port = 0) {
    return Call(2, Request({port, 0, flags}, 20, path));
  }
  // Origin 0 counts from the start, 1 from the current position and 2 from the end. The answer is
  // the new position.
  static int32_t Seek(int32_t fd, int32_t offset, uint32_t origin) {
    return Call(4,
                Words({static_cast<uint32_t>(fd), 0, 0, 0, static_cast<uint32_t>(offset), origin}));
  }
  // Length is word 3, the buffer address word 6. tail is the address of a block to which the
  // server writes 16 zero bytes after a read; 0 leaves it out.
  static int32_t Read(int32_t fd, uint32_t length, uint32_t buffer = kBuffer, uint32_t tail = 0) {
    return Call(5, Words({static_cast<uint32_t>(fd), 0, 0, length, 0, 0, buffer, tail}));
  }
  // inline bytes travel in the request from byte 32; guest bytes are read at kBuffer.
  static int32_t Write(int32_t fd, const std::string& inlined, const std::string& guest) {
    std::memcpy(Ram(kBuffer), guest.data(), guest.size());
    std::vector<uint8_t> request =
        Words({static_cast<uint32_t>(fd), 0, 0, static_cast<uint32_t>(guest.size()), 0,
               static_cast<uint32_t>(inlined.size()), kBuffer, 0});
    request.insert(request.end(), inlined.begin(), inlined.end());
    return Call(6, request);
  }
  // old is the guest address that receives the directory in force before the change.
  static int32_t ChangeDirectory(const std::string& path, uint32_t old = 0) {
    return Call(12, Request({0, 0, 0, 0, old}, 20, path));
  }
  // Word 2 is 1 to go on with the listing started before, word 3 is the most records to return and
  // word 4 the table's address.
  static int32_t List(const std::string& pattern, uint32_t maximum, bool more = false) {
    return Call(13, Request({0, 0, more ? 1u : 0u, maximum, kTable}, 20, pattern));
  }
  // The name starts at byte 32 of a record, so at most 31 characters and the closing zero fit.
  static std::string ListedName(uint32_t index) {
    return reinterpret_cast<const char*>(Ram(kTable + 64 * index + 32));
  }
  static uint32_t InfoWord(uint32_t offset) {
    uint32_t word;
    // Copied, because guest memory is bytes with no promise of alignment for a uint32_t.
    std::memcpy(&word, Ram(kInfo + offset), 4);
    return word;
  }

  fs::path folder_;
};

// An empty folder setting means no card: calls that need one answer -10, and get info still writes
// zeros over the 0xEE pattern. Closing answers 0 regardless. With a folder set, port 1 or slot 1
// is just as empty.
TEST_F(MemoryCardTest, WithoutAFolderOrInAnotherSlotThereIsNoCard) {
  TheMemoryCard().folder.clear();
  EXPECT_EQ(GetInfo(), -10);
  EXPECT_EQ(InfoWord(0), 0u);
  EXPECT_EQ(InfoWord(4), 0u);
  EXPECT_EQ(InfoWord(144), 0u);
  EXPECT_EQ(Open("/A", kCreate), -10);
  EXPECT_EQ(ChangeDirectory("/"), -10);
  EXPECT_EQ(List("/*", 4), -10);
  EXPECT_EQ(Call(15, Request({0, 0}, 20, "/A")), -10);
  EXPECT_EQ(Call(3, Words({0})), 0);
  // A refused create must not make the folder on the host.
  EXPECT_FALSE(fs::exists(folder_));
  TheMemoryCard().folder = folder_.string();
  EXPECT_EQ(GetInfo(1, 0), -10);
  EXPECT_EQ(GetInfo(0, 1), -10);
  EXPECT_EQ(Open("/A", kCreate, 1), -10);
}

// The first call answers -1 even though it has no address to write to, and creates the folder.
// From then on the answer is 0 and an empty card shows its full 8000 units.
TEST_F(MemoryCardTest, TheFirstGetInfoSaysTheCardIsNew) {
  EXPECT_EQ(GetInfo(0, 0, 0), -1);
  EXPECT_TRUE(fs::is_directory(folder_)) << "made on get info";
  EXPECT_EQ(GetInfo(), 0);
  EXPECT_EQ(InfoWord(0), 2u);
  EXPECT_EQ(InfoWord(4), 8000u);
  EXPECT_EQ(InfoWord(144), 1u);
  EXPECT_EQ(GetInfo(), 0);
}

// 8000 units less the files' sizes, each rounded up to 1024 bytes; the sizes from find.
TEST_F(MemoryCardTest, FreeSpaceAgreesWithFindAndDu) {
  struct Case {
    std::vector<std::pair<std::string, uint64_t>> files;
  };
  // Worked by hand: the second case uses 1 + 2 + 4 + 0 = 7 units and leaves 7993. 8192001 bytes
  // need 8001 units, one more than the card has, so free space stops at 0. In the last case both
  // files are 4000 units, but the partial one is left out, so 4000 remain.
  const std::vector<Case> cases = {
      {{{"ONE", 1}}},
      {{{"SAVE/A", 1024}, {"SAVE/B", 1025}, {"SAVE/DEEP/C", 4000}, {"D", 0}}},
      {{{"SPARSE", 8192001}}},
      {{{"SAVE/HALF", 4096000}, {"SAVE/X.ks2-partial~", 4096000}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const auto& [name, size] : c.files) {
      fs::create_directories((folder_ / name).parent_path());
      // truncate sets the length without writing data, so the 8 MB cases cost almost no disk
      // space. That is also why du is asked for the apparent size.
      ToolOutput({"truncate", "-s", std::to_string(size), (folder_ / name).string()});
    }
    // find's sizes, each checked against du's apparent size of the same file.
    uint64_t used = 0;
    std::istringstream listing(ToolOutput({"find", folder_.string(), "-type", "f", "!", "-name",
                                           "*.ks2-partial~", "-printf", "%s %p\n"}));
    for (std::string line; std::getline(listing, line);) {
      const size_t space = line.find(' ');
      const uint64_t size = std::stoull(line.substr(0, space));
      const std::string du = ToolOutput({"du", "-b", "--apparent-size", line.substr(space + 1)});
      // du prints the size, a tab and the path; stoull stops at the tab.
      EXPECT_EQ(std::stoull(du), size) << line;
      used += (size + 1023) / 1024;
    }
    // The answer is not checked, as it is -1 the first time and 0 afterwards.
    GetInfo();
    // Compared before subtracting, since an unsigned difference would wrap on an overfull card.
    EXPECT_EQ(InfoWord(4), used >= 8000 ? 0u : 8000 - used) << c.files[0].first;
  }
  EXPECT_EQ(InfoWord(4), 4000u) << "the temporary of a write is not counted";
}

// Descriptors are numbered from 0 to 31, and the 33rd open answers -7. Closing 0 makes it the next
// one handed out. Missing parent folders are made on create.
TEST_F(MemoryCardTest, OpenCreatesWithParentsAndHandsOutThirtyTwoDescriptors) {
  EXPECT_EQ(Open("/SAVE/DATA.BIN", 1), -4) << "missing without create";
  EXPECT_EQ(Open("/SAVE/DATA.BIN", kCreate | 2), 0);
  EXPECT_TRUE(fs::is_regular_file(folder_ / "SAVE" / "DATA.BIN"));
  EXPECT_EQ(fs::file_size(folder_ / "SAVE" / "DATA.BIN"), 0u);
  for (int32_t fd = 1; fd < 32; ++fd) ASSERT_EQ(Open("/SAVE/DATA.BIN", 1), fd);
  EXPECT_EQ(Open("/SAVE/DATA.BIN", 1), -7);
  EXPECT_EQ(Call(3, Words({0})), 0);
  EXPECT_EQ(Open("/SAVE/DATA.BIN", 1), 0);
  EXPECT_EQ(Open("/../X", kCreate), -5) << "a path that cannot be resolved";
  // All 32 descriptors are taken again at this point, so making a directory must not need one.
  EXPECT_EQ(Open("/SAVE", kMakeDirectory), -4) << "exists";
  EXPECT_EQ(Open("/NEW/SUB", kMakeDirectory), 0);
  EXPECT_TRUE(fs::is_directory(folder_ / "NEW" / "SUB"));
}

TEST_F(MemoryCardTest, SeekReadAndWriteFollowThePosition) {
  WriteText(folder_ / "TEN", "0123456789");
  const int32_t fd = Open("/TEN", 1);
  ASSERT_EQ(fd, 0);
  // The file has 10 bytes, so one before the end is 9.
  EXPECT_EQ(Seek(fd, -1, 2), 9);
  // 9 - 20 would be negative; the position stops at 0.
  EXPECT_EQ(Seek(fd, -20, 1), 0);
  EXPECT_EQ(Seek(fd, 5, 0), 5);
  std::memset(Ram(kBuffer), 0xEE, 64);
  std::memset(Ram(kBuffer + 0x100), 0xAB, 32);
  // Five bytes are left from position 5, so 5 is answered although 100 were asked for, and the
  // byte after them keeps its 0xEE.
  EXPECT_EQ(Read(fd, 100, kBuffer, kBuffer + 0x100), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Ram(kBuffer)), 5), "56789");
  EXPECT_EQ(*Ram(kBuffer + 5), 0xEE);
  // Sixteen zeros are written at the tail address; the 17th byte still has the pattern.
  EXPECT_EQ(RamBytes(kBuffer + 0x100, 17),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB}));
  EXPECT_EQ(Read(fd, 100), 0) << "at the end";
  EXPECT_EQ(Seek(fd, 2, 0), 2);
  // Three inline bytes and 13 from guest memory go in at position 2, so the file grows to 18
  // bytes.
  EXPECT_EQ(Write(fd, "abc", "defghijklmnop"), 16) << "inline bytes first";
  EXPECT_EQ(FileText(folder_ / "TEN"), "01abcdefghijklmnop");
  EXPECT_EQ(Seek(fd, 0, 1), 18);
  // A position past the end is allowed. The write that follows fills the gap, bytes 18 and 19,
  // with zeros.
  EXPECT_EQ(Seek(fd, 20, 0), 20);
  EXPECT_EQ(Write(fd, "", "Z"), 1);
  // The length is given because the text contains zero bytes, at which a plain literal would end.
  EXPECT_EQ(FileText(folder_ / "TEN"), std::string("01abcdefghijklmnop\0\0Z", 21));
  EXPECT_EQ(Read(9, 1), -4);
  EXPECT_EQ(Seek(9, 0, 0), -4);
  EXPECT_EQ(Write(9, "a", ""), -4);
  EXPECT_EQ(Open("/TEN", kCreate | kTruncate), 1);
  EXPECT_EQ(fs::file_size(folder_ / "TEN"), 0u);
  EXPECT_EQ(Call(6, Words({1})), 0) << "a write request with only its descriptor writes nothing";
  EXPECT_EQ(fs::file_size(folder_ / "TEN"), 0u);
}

// A write builds the new contents in a temporary beside the file and then replaces the file. If
// that fails the answer is -5, and neither the old bytes nor the position change.
TEST_F(MemoryCardTest, AWriteTheHostRefusesKeepsTheOldBytesAndFails) {
  WriteText(folder_ / "SAVE" / "DATA", "old bytes");
  const int32_t fd = Open("/SAVE/DATA", 2);
  ASSERT_EQ(fd, 0);
  // A directory where the temporary goes: the replace cannot start, for root as for anyone.
  fs::create_directories(folder_ / "SAVE" / "DATA.ks2-partial~");
  EXPECT_EQ(Write(fd, "new", " content"), -5);
  EXPECT_EQ(FileText(folder_ / "SAVE" / "DATA"), "old bytes");
  EXPECT_EQ(Seek(fd, 0, 1), 0) << "the position stays";
  EXPECT_EQ(List("/SAVE/*", 8), 3) << ". .. DATA: the temporary is not listed";
  EXPECT_EQ(ListedName(2), "DATA");
  EXPECT_EQ(Open("/SAVE/DATA.ks2-partial~", 1), -5) << "nor resolved";
  fs::remove(folder_ / "SAVE" / "DATA.ks2-partial~");
  // With the obstacle gone the same descriptor works, and since the position stayed at 0 the 11
  // bytes replace the whole text.
  EXPECT_EQ(Write(fd, "new", " content"), 11);
  EXPECT_EQ(FileText(folder_ / "SAVE" / "DATA"), "new content");
  EXPECT_FALSE(fs::exists(folder_ / "SAVE" / "DATA.ks2-partial~"));
  // A write that would make the file larger than the card fails before reading guest memory.
  EXPECT_EQ(Seek(fd, 8192000, 0), 8192000);
  EXPECT_EQ(Write(fd, "x", ""), -5);
  EXPECT_EQ(FileText(folder_ / "SAVE" / "DATA"), "new content");
}

// The child of the next test: a large save written into the folder its parent names, under the
// file-size limit its parent set. It either dies of the limit or sees the write fail.
TEST_F(MemoryCardTest, DISABLED_ChildWritesALargeSave) {
  std::string folder;
  // Without the variable there is nothing to do, so a plain run that includes disabled tests skips
  // this one.
  if (!platform::GetEnvironment("KS2_CARD_CHILD_FOLDER", &folder)) GTEST_SKIP();
  TheMemoryCard().folder = folder;
  const int32_t fd = Open("/SAVE/DATA", 2);
  ASSERT_EQ(fd, 0);
  // Goes to standard output, where the parent looks for "write answered -5". The 65536 bytes are
  // well over the limit of 4096.
  std::printf("write answered %d\n", Write(fd, "", std::string(65536, 'n')));
}

// Needs a second process because the file-size limit applies to a whole process and may kill it.
TEST_F(MemoryCardTest, AWritePastTheFileSizeLimitKeepsTheOldBytes) {
  WriteText(folder_ / "SAVE" / "DATA", "old bytes");
  // Set before the spawn, so that the child inherits it, and cleared right after, so that later
  // tests do not see it.
  ASSERT_TRUE(platform::SetEnvironment("KS2_CARD_CHILD_FOLDER", folder_.string().c_str()));
  // A child killed by the limit cannot clean up after itself: its temporary folder goes here.
  const fs::path childTemp = fs::path(::testing::TempDir()) / "card_child_tmp";
  fs::create_directories(childTemp);
  std::string savedTemp;
  const bool hadTemp = platform::GetEnvironment("TMPDIR", &savedTemp);
  platform::SetEnvironment("TMPDIR", childTemp.string().c_str());
  platform::SpawnOptions options;
  options.captureOutput = true;
  auto child =
      platform::SpawnProcess({"prlimit", "--fsize=4096", "--core=0", "--",
                              platform::ExecutablePath(), "--gtest_also_run_disabled_tests",
                              "--gtest_filter=MemoryCardTest.DISABLED_ChildWritesALargeSave"},
                             options);
  platform::SetEnvironment("KS2_CARD_CHILD_FOLDER", nullptr);
  // A null value removes the variable again if it was not set before.
  platform::SetEnvironment("TMPDIR", hadTemp ? savedTemp.c_str() : nullptr);
  ASSERT_NE(child, nullptr);
  std::string output;
  child->ReadOutput(&output);
  int code = 0;
  ASSERT_TRUE(child->Wait(-1, &code));
  // Killed by SIGXFSZ (25), or alive with the write refused.
  EXPECT_TRUE(code == 128 + 25 || output.find("write answered -5") != std::string::npos)
      << code << "\n"
      << output;
  // Either way the child ended, the original file must be whole.
  EXPECT_EQ(FileText(folder_ / "SAVE" / "DATA"), "old bytes");
  // What the child left half-written is the host's own: neither listed nor counted.
  EXPECT_EQ(List("/SAVE/*", 8), 3);
  GetInfo();
  // "old bytes" is 9 bytes and takes one unit of the 8000.
  EXPECT_EQ(InfoWord(4), 7999u);
  const int32_t fd = Open("/SAVE/DATA", 2);
  // The first three bytes are replaced and the rest is kept, so "old bytes" becomes "new bytes".
  EXPECT_EQ(Write(fd, "", "new"), 3);
  EXPECT_EQ(FileText(folder_ / "SAVE" / "DATA"), "new bytes");
  fs::remove_all(childTemp);
}

// The directory is kept as an absolute path without doubled slashes or dots: "A//./B/.." from the
// root becomes "/A". A failed change, whether above the root, to a missing name or to a file,
// answers -4 and leaves it as it was.
TEST_F(MemoryCardTest, ChangeDirectoryKeepsANormalFormAndReportsTheOldOne) {
  fs::create_directories(folder_ / "A" / "B");
  EXPECT_EQ(ChangeDirectory("A//./B/.."), 0);
  EXPECT_EQ(TheMemoryCard().currentDirectory, "/A");
  EXPECT_EQ(ChangeDirectory("B", kBuffer), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(Ram(kBuffer)), "/A");
  EXPECT_EQ(TheMemoryCard().currentDirectory, "/A/B");
  // From /A/B two steps up reach the root, and the third has nowhere to go.
  EXPECT_EQ(ChangeDirectory("../../.."), -4);
  EXPECT_EQ(ChangeDirectory("/NOPE"), -4);
  WriteText(folder_ / "FILE", "x");
  EXPECT_EQ(ChangeDirectory("/FILE"), -4) << "not a directory";
  EXPECT_EQ(TheMemoryCard().currentDirectory, "/A/B");
  EXPECT_EQ(Open("C", kCreate), 0) << "relative to the current directory";
  EXPECT_TRUE(fs::exists(folder_ / "A" / "B" / "C"));
  EXPECT_EQ(ChangeDirectory(""), 0);
  EXPECT_EQ(TheMemoryCard().currentDirectory, "/A/B");
}

// A listing fills at most the requested number of records and remembers the rest, so a continue
// call with an empty pattern picks up where it stopped. A subfolder begins with . and .., which
// the root leaves out.
TEST_F(MemoryCardTest, ListingsHandOutDotsFilesAndTheRestOnContinue) {
  WriteText(folder_ / "SAVE" / "ICON.SYS", std::string(964, 'i'));
  WriteText(folder_ / "SAVE" / "DATA", "12345");
  fs::create_directories(folder_ / "SAVE" / "SUB");
  const std::string longName(40, 'N');
  WriteText(folder_ / longName, "");
  EXPECT_EQ(List("/SAVE/*", 2), 2);
  EXPECT_EQ(ListedName(0), ".");
  EXPECT_EQ(ListedName(1), "..");
  EXPECT_EQ(List("", 8, true), 3) << "the rest, on continue";
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 3; ++i) names.push_back(ListedName(i));
  // Sorted because the host returns folder entries in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("DATA", "ICON.SYS", "SUB"));
  for (uint32_t i = 0; i < 3; ++i) {
    const uint8_t* record = Ram(kTable + 64 * i);
    uint32_t size;
    uint16_t attributes;
    // The size is at byte 16 of the record and the attributes at byte 20. Directories have size 0,
    // and their attributes differ from a file's in the bits 0x10 and 0x20.
    std::memcpy(&size, record + 16, 4);
    std::memcpy(&attributes, record + 20, 2);
    const std::string name = ListedName(i);
    EXPECT_EQ(size, name == "SUB" ? 0u : fs::file_size(folder_ / "SAVE" / name)) << name;
    EXPECT_EQ(attributes, name == "SUB" ? 0x8427 : 0x8417) << name;
    // The first eight bytes, the entry's date, are repeated in the next eight.
    EXPECT_EQ(std::vector<uint8_t>(record, record + 8),
              std::vector<uint8_t>(record + 8, record + 16));
  }
  EXPECT_EQ(List("", 8, true), 0) << "nothing left";
  // The two are SAVE and the folder's long-named file.
  EXPECT_EQ(List("/*", 8), 2) << "the root lists no dots";
  EXPECT_EQ(List("/N*", 8), 1);
  // The name of 40 characters is cut to 31, so that byte 63, the last of the record, stays zero.
  EXPECT_EQ(ListedName(0), std::string(31, 'N'));
  EXPECT_EQ(RamBytes(kTable + 63, 1), std::vector<uint8_t>{0});
  EXPECT_EQ(List("/SAVE/I?ON.*", 8), 1);
  EXPECT_EQ(List("/SAVE/..", 8), 1) << "the pattern .. matches only the parent entry";
  EXPECT_EQ(List("/NOPE/*", 8), -4);
  EXPECT_EQ(List("/../*", 8), -4);
}

// The record's date is the last-write time in local time: stat's seconds broken down by date.
TEST_F(MemoryCardTest, EntryDatesAreTheLastWriteTimeInLocalTime) {
  WriteText(folder_ / "DATED", "x");
  ToolOutput({"touch", "-d", "@1700000000", (folder_ / "DATED").string()});
  const std::string seconds = ToolOutput({"stat", "-c", "%Y", (folder_ / "DATED").string()});
  // Checks that touch took effect on this file system before the date is relied on.
  ASSERT_EQ(seconds, "1700000000");
  ASSERT_EQ(List("/DATED", 1), 1);
  const uint8_t* record = Ram(kTable);
  char fields[64];
  // Bytes 1 to 5 are seconds, minutes, hours, day and month; bytes 6 and 7 are the year, low byte
  // first. date prints the same order below, in the same time zone.
  std::snprintf(fields, sizeof fields, "%02u %02u %02u %02u %02u %04u", record[1], record[2],
                record[3], record[4], record[5], record[6] | (record[7] << 8));
  EXPECT_EQ(fields, ToolOutput({"date", "-d", "@" + seconds, "+%S %M %H %d %m %Y"}));
}

// A folder with contents answers -5 and stays. Once its file is gone it can be deleted. A name
// that is missing, or a path that climbs above the root, answers -4.
TEST_F(MemoryCardTest, DeleteRemovesFilesAndEmptyDirectories) {
  WriteText(folder_ / "SAVE" / "DATA", "x");
  EXPECT_EQ(Call(15, Request({0, 0}, 20, "/SAVE")), -5) << "not empty";
  EXPECT_EQ(Call(15, Request({0, 0}, 20, "/SAVE/DATA")), 0);
  EXPECT_EQ(Call(15, Request({0, 0}, 20, "/SAVE/DATA")), -4);
  EXPECT_EQ(Call(15, Request({0, 0}, 20, "/SAVE")), 0);
  EXPECT_EQ(Call(15, Request({0, 0}, 20, "/../SAVE")), -4);
  EXPECT_FALSE(fs::exists(folder_ / "SAVE"));
}

// Links the player (or anyone) put inside the card's folder never carry a card write outside it.
TEST_F(MemoryCardTest, CardWritesNeverGoThroughALink) {
  const fs::path outside = fs::path(::testing::TempDir()) / "card_outside";
  fs::remove_all(outside);
  WriteText(outside / "victim.txt", "not a save");
  fs::create_directories(outside / "folder");
  fs::create_directories(folder_ / "KS2TEST");
  fs::create_symlink(outside / "victim.txt", folder_ / "KS2TEST" / "SAVE.DAT");
  fs::create_symlink(outside / "folder", folder_ / "LINKED");
  // The card's own folder may be named with a trailing separator, or be a link itself.
  TheMemoryCard().folder = folder_.string() + "/";
  // Shows that the check applies to links below the card's folder and not to how the folder itself
  // is named; the open through a linked folder further down does the same.
  EXPECT_EQ(Open("/KS2TEST/PLAIN.DAT", kCreate | 2), 0);
  EXPECT_EQ(Call(3, Words({0})), 0);
  fs::create_directory_symlink(folder_, folder_.string() + "_link");
  TheMemoryCard().folder = folder_.string() + "_link";
  EXPECT_EQ(Open("/KS2TEST/PLAIN.DAT", 2), 0);
  EXPECT_EQ(Call(3, Words({0})), 0);
  // This link stands beside the test's folder, so TearDown would not remove it.
  fs::remove(folder_.string() + "_link");
  TheMemoryCard().folder = folder_.string();
  // Opening an existing link without create may be refused or may give a descriptor; both are
  // accepted here. What counts is that a write through it fails, which is checked further down.
  const int32_t fd = Open("/KS2TEST/SAVE.DAT", 2);
  const struct {
    const char* path;
    uint32_t flags;
  } cases[] = {
      {"/KS2TEST/SAVE.DAT", kCreate | kTruncate | 2},
      {"/KS2TEST/SAVE.DAT", kCreate | 2},
      {"/LINKED/NEW.DAT", kCreate | 2},
      {"/LINKED/SUB", kMakeDirectory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Open(c.path, c.flags), -5) << c.path << " " << c.flags;
  }
  if (fd >= 0) {
    EXPECT_EQ(Write(fd, "", "the title's save"), -5);
  }
  // A file the link named after an open is refused at the write too.
  WriteText(folder_ / "KS2TEST" / "OTHER.DAT", "old");
  // Opened while it is still a plain file, then swapped for a link, so the check made at open has
  // already passed and the write has to look again.
  const int32_t other = Open("/KS2TEST/OTHER.DAT", 2);
  ASSERT_GE(other, 0);
  fs::remove(folder_ / "KS2TEST" / "OTHER.DAT");
  fs::create_symlink(outside / "victim.txt", folder_ / "KS2TEST" / "OTHER.DAT");
  EXPECT_EQ(Write(other, "", "the title's save"), -5);
  EXPECT_EQ(FileText(outside / "victim.txt"), "not a save");
  EXPECT_TRUE(fs::is_empty(outside / "folder"));
  // The link must still be a link: replacing it with a regular file would leave the target alone
  // but would still be a write at that name.
  EXPECT_TRUE(fs::is_symlink(folder_ / "KS2TEST" / "SAVE.DAT"));
}

// An entry at the card's top is a folder: a plain host file standing at that name is not the
// card's to delete.
TEST_F(MemoryCardTest, DeleteAtTheTopKeepsAPlainHostFile) {
  // The file stands directly in the card's folder. DATA inside SAVE can be deleted, but here the
  // answer is -4, as if there were no such entry.
  WriteText(folder_ / "BESLES-12345", "the player's own file");
  EXPECT_EQ(Call(15, Request({0, 0}, 20, "/BESLES-12345")), -4);
  EXPECT_EQ(FileText(folder_ / "BESLES-12345"), "the player's own file");
  fs::create_directories(folder_ / "EMPTY");
  EXPECT_EQ(Call(15, Request({0, 0}, 20, "/EMPTY")), 0);
  EXPECT_FALSE(fs::exists(folder_ / "EMPTY"));
}

TEST_F(MemoryCardTest, FixedAnswersAndUnservedProcedures) {
  // These procedures answer 0 even to an empty request.
  for (const uint32_t procedure : {10u, 14u, 16u, 20u}) EXPECT_EQ(Call(procedure, {}), 0);
  EXPECT_EQ(Call(21, {}), 1);
  EXPECT_EQ(Mcserv(254, {}), Words({0, 0x20A, 0x20E}));
  const std::string printed = Printed([&] {
    // Called twice to show that the note is printed once, while -5 is answered both times.
    EXPECT_EQ(Call(7, {}), -5);
    EXPECT_EQ(Call(7, {}), -5);
  });
  EXPECT_EQ(printed, "[host] MC: mcserv procedure 0x7 is not implemented (failed)\n");
}

}  // namespace
}  // namespace ps2host::iop
