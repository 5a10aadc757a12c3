// The module loading server and the IOP reboot over the services disc; procedure 6's image finder
// against readelf's view of mipsel-built IRX modules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "iop/interpreted_modules.h"
#include "iop/vm.h"
#include "iop_services/fileio_service.h"
#include "iop_services/iop_reboot.h"
#include "iop_services/loadfile_service.h"
#include "iop_services/module_image.h"
#include "tests/iop/iop_test_support.h"
#include "tests/iop_services/services_test_support.h"

namespace ps2host::iop {
namespace {

using testing::DiscServiceTest;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Printed;
using testing::ReadFileBytes;
using testing::ReplyWord;
using testing::Request;
using testing::ServicesFixture;
using testing::Words;

// Two zero words, then the path from byte 8. The default size of 260 is the smallest that
// procedure 0 takes: the test of short requests sends 259 and is refused.
std::vector<uint8_t> PathRequest(const std::string& path, size_t size = 260) {
  return Request({0, 0}, 8, path, size);
}

// The same layout for a lookup by name with procedure 9.
std::vector<uint8_t> NameRequest(const std::string& name) { return Request({0, 0}, 8, name); }

// Module records, the loadfile tag and IOP memory are shared by the whole process, so each test
// starts by putting them back. With the records reset, the next module loaded gets id 1.
class LoadfileTest : public DiscServiceTest {
 protected:
  void SetUp() override {
    DiscServiceTest::SetUp();
    ResetLoadfileRecords();
    TheLoadfileTag() = LoadfileTag{};
    std::memset(EeBus::Instance().IopRam(), 0, EeBus::kIopRamBytes);
  }
  void TearDown() override {
    // Reset here too, because a reboot changes the tag and Fileio answers with it as well.
    TheLoadfileTag() = LoadfileTag{};
    DiscServiceTest::TearDown();
  }
  // The first word is a module id or a negative failure; the second is 0 in the replies checked
  // here.
  static std::pair<int32_t, int32_t> Answer(const std::vector<uint8_t>& reply) {
    EXPECT_EQ(reply.size(), 8u);
    return {static_cast<int32_t>(ReplyWord(reply, 0)), static_cast<int32_t>(ReplyWord(reply, 1))};
  }
  // The tag's bytes as text, so that tests can compare it with "2800".
  static std::string Tag() {
    const auto& bytes = TheLoadfileTag().bytes;
    return std::string(bytes.begin(), bytes.end());
  }
};

// The failed image load between the two modules takes no id, so the second gets 2. Loading a path
// again takes a fresh id, 3, yet a lookup of "abc" still answers 1, the earliest record. The
// recorded name is the last part of the path in lower case without extension or version. A query
// is matched without regard to case, but its extension is not removed, so "abc.irx" answers -200.
TEST_F(LoadfileTest, HostAnsweredModulesTakeIdsInOrderAndAreFoundByListName) {
  const std::string printed = Printed([&] {
    EXPECT_EQ(Answer(Loadfile(0, PathRequest("cdrom0:\\X\\ABC.IRX;1"))), std::make_pair(1, 0));
    EXPECT_EQ(Answer(Loadfile(6, Words({0x1000, 0}))), std::make_pair(-1, 0)) << "no image";
    EXPECT_EQ(Answer(Loadfile(0, PathRequest("rom0:SIO2MAN"))), std::make_pair(2, 0));
    EXPECT_EQ(Answer(Loadfile(0, PathRequest("cdrom0:\\X\\ABC.IRX;1"))), std::make_pair(3, 0));
  });
  EXPECT_THAT(
      printed,
      HasSubstr("IOP: module cdrom0:\\X\\ABC.IRX;1 loaded as 1 (its services are the host's)"));
  EXPECT_THAT(printed, HasSubstr("IOP: no module at IOP address 0x00001000 to load (failed)"));
  EXPECT_THAT(printed, Not(HasSubstr("loaded as 3"))) << "one note per path";
  for (const auto& [name, expected] : std::vector<std::pair<std::string, int32_t>>{
           {"ABC", 1}, {"abc", 1}, {"sio2man", 2}, {"abc.irx", -200}, {"", -200}}) {
    EXPECT_EQ(Answer(Loadfile(9, Request({0, 0}, 8, name, 12))).first, expected) << name;
  }
  ASSERT_EQ(LoadedModules().size(), 3u);
  EXPECT_EQ(LoadedModules()[0].name, "abc");
}

// Each served procedure has a shortest request, and one below it is treated like a procedure that
// is not served: 259 bytes for procedure 0, one word for 6, and two words without a name for 9.
// Procedure 3 is refused whatever its length.
TEST_F(LoadfileTest, ShortRequestsAndUnservedProceduresAnswerMinusOneOnce) {
  struct Case {
    uint32_t procedure;
    std::vector<uint8_t> request;
    std::string note;
  };
  const std::vector<Case> cases = {
      {0, PathRequest("cdrom0:\\A.IRX", 259), "IOP: loadfile procedure 0 is not implemented"},
      {6, Words({0}), "IOP: loadfile procedure 6 is not implemented"},
      {9, Words({0, 0}), "IOP: loadfile procedure 9 is not implemented"},
      {3, {}, "IOP: loadfile procedure 3 is not implemented (failed)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    const std::string first = Printed(
        [&] { EXPECT_EQ(Answer(Loadfile(c.procedure, c.request)), std::make_pair(-1, 0)); });
    EXPECT_THAT(first, HasSubstr(c.note));
    // The repeat prints nothing, since the note is kept per procedure.
    EXPECT_EQ(Printed([&] { Loadfile(c.procedure, c.request); }), "");
  }
  EXPECT_TRUE(LoadedModules().empty()) << "short requests take no id";
}

// The tag starts as 2800 and changes only when a reboot image is found and holds one. An image
// without a tag, or one missing from the disc, leaves the old value and prints why.
TEST_F(LoadfileTest, TheTagComesFromTheFirstLoadfileFollowedByFourDigits) {
  EXPECT_EQ(Loadfile(255, {}), (std::vector<uint8_t>{'2', '8', '0', '0'}));
  const std::string printed = Printed([&] {
    Reboot("cdrom0:\\MODULES\\NOTAG.IMG;1");
    EXPECT_EQ(Tag(), "2800");
    Reboot("cdrom0:\\MODULES\\MISSING.IMG;1");
    EXPECT_EQ(Tag(), "2800");
    Reboot("cdrom0:\\MODULES\\IOPRP.IMG;1");
  });
  EXPECT_THAT(printed,
              HasSubstr("IOP: reboot image cdrom0:\\MODULES\\NOTAG.IMG;1 has no loadfile tag"));
  EXPECT_THAT(printed,
              HasSubstr("IOP: reboot image cdrom0:\\MODULES\\MISSING.IMG;1 is not on the disc"));
  EXPECT_THAT(printed,
              HasSubstr("IOP: rebooted with cdrom0:\\MODULES\\IOPRP.IMG;1: loadfile 2345"));
  // The request's contents make no difference to procedure 255.
  EXPECT_EQ(Loadfile(255, Words({1, 2, 3})), (std::vector<uint8_t>{'2', '3', '4', '5'}));
  // Fileio reports the same four characters, followed by four zero bytes.
  EXPECT_EQ(Fileio(255, {}), (std::vector<uint8_t>{'2', '3', '4', '5', 0, 0, 0, 0}));
  // Resetting the tag while the note stays recorded separates the two: the next reboot must read
  // the image again but stay silent.
  TheLoadfileTag() = LoadfileTag{};
  EXPECT_EQ(Printed([&] { Reboot("cdrom0:\\MODULES\\IOPRP.IMG;1"); }), "") << "noted once";
  EXPECT_EQ(Tag(), "2345") << "read again";
  DiscImage::Instance().Close();
  // Put back to the default first, so that a 2345 after the reboot could not be a leftover.
  TheLoadfileTag() = LoadfileTag{};
  Reboot("cdrom0:\\MODULES\\IOPRP.IMG;1");
  EXPECT_EQ(Tag(), "2800") << "no disc, no tag";
}

// readelf's extent of an IRX: the end of the section header table or of the furthest program
// segment or section with bytes in the file.
struct ReadelfView {
  uint64_t extent = 0;
  // File offset of the .iopmod section; 0 means no such section was seen, which the test below
  // rejects.
  uint64_t moduleInfoOffset = 0;
};
// Reads the saved readelf text kept next to the module and takes the largest end over three kinds
// of line: the section header table, the sections and the LOAD segments.
ReadelfView Readelf(const std::string& module) {
  std::istringstream in(testing::ToolOutput({"cat", ServicesFixture(module + ".readelf")}));
  ReadelfView view;
  const std::regex header(R"(There are (\d+) section headers, starting at offset 0x([0-9a-f]+):)");
  // Captures name, type, file offset and size. The name may be empty, as for section 0, and the
  // type may carry a suffix such as "+0x80" when readelf has no name for it.
  const std::regex section(
      R"(^\s*\[\s*\d+\]\s+(\S*)\s+(\S+(?: ?\+0x[0-9a-f]+)?)\s+[0-9a-f]{8}\s+([0-9a-f]{6})\s+([0-9a-f]{6}).*)");
  // The second capture is the size in the file, which comes after the virtual and physical
  // addresses; the size in memory is left out.
  const std::regex segment(
      R"(^\s*LOAD\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+0x([0-9a-f]+).*)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, header)) {
      // An entry of a 32-bit ELF section header table takes 40 bytes, so the table ends at its
      // offset plus 40 times the count.
      view.extent =
          std::max<uint64_t>(view.extent, std::stoull(m[2], nullptr, 16) + 40 * std::stoull(m[1]));
    } else if (std::regex_match(line, m, section)) {
      const uint64_t offset = std::stoull(m[3], nullptr, 16);
      // A NOBITS section, such as .bss, states a size but has no bytes in the file, so counting it
      // would push the extent too far.
      const uint64_t size = m[2] == "NOBITS" ? 0 : std::stoull(m[4], nullptr, 16);
      view.extent = std::max<uint64_t>(view.extent, offset + size);
      if (m[1] == ".iopmod") view.moduleInfoOffset = offset;
    } else if (std::regex_match(line, m, segment)) {
      view.extent = std::max<uint64_t>(
          view.extent, std::stoull(m[1], nullptr, 16) + std::stoull(m[2], nullptr, 16));
    }
  }
  return view;
}

TEST(ModuleImageTest, ExtentsAndNamesMatchReadelf) {
  for (const std::string module : {"title_iop", "printf", "fixlib"}) {
    SCOPED_TRACE(module);
    const std::vector<uint8_t> file = ReadFileBytes(ServicesFixture(module + ".irx"));
    const ReadelfView view = Readelf(module);
    ASSERT_GT(view.extent, 0u);
    ASSERT_GT(view.moduleInfoOffset, 0u);
    // Filled with 0xCC beyond the file, so the image's end has to come from its headers and not
    // from a run of zeros.
    std::vector<uint8_t> memory(0x40000, 0xCC);
    std::copy(file.begin(), file.end(), memory.begin());
    FoundModule found;
    ASSERT_TRUE(FindModuleImage(memory, &found));
    EXPECT_EQ(found.image.size(), view.extent);
    // The module's name is a zero-terminated string 26 bytes into the .iopmod section.
    const char* name = reinterpret_cast<const char*>(file.data() + view.moduleInfoOffset + 26);
    EXPECT_EQ(found.name, std::string(name));
    // The same image with its last byte outside memory is no image.
    EXPECT_FALSE(FindModuleImage(std::span<const uint8_t>(memory.data(), view.extent - 1), &found));
  }
}

// A minimal ELF header with the given tables.
std::vector<uint8_t> ElfHeader(uint32_t phoff, uint16_t phnum, uint32_t shoff, uint16_t shnum) {
  std::vector<uint8_t> elf(52, 0);
  // Stored by a little-endian host this gives the bytes 7F 45 4C 46, the ELF signature.
  const uint32_t signature = 0x464C457F;
  // Offsets in a 32-bit ELF header: 28 and 32 hold the positions of the program and section
  // tables, 42 and 44 the size and count of program entries, 46 and 48 those of section entries.
  std::memcpy(elf.data(), &signature, 4);
  std::memcpy(elf.data() + 28, &phoff, 4);
  std::memcpy(elf.data() + 32, &shoff, 4);
  const uint16_t phentsize = 32, shentsize = 40;
  std::memcpy(elf.data() + 42, &phentsize, 2);
  std::memcpy(elf.data() + 44, &phnum, 2);
  std::memcpy(elf.data() + 46, &shentsize, 2);
  std::memcpy(elf.data() + 48, &shnum, 2);
  return elf;
}

// The extent is worked out from numbers inside the image, so sums past memory or past 32 bits must
// be refused instead of read.
TEST(ModuleImageTest, TablesOutsideMemoryAreNoImage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
    bool found;
    uint64_t extent;
  };
  // Two section entries at 0xFFFFFFF0 end at 0x100000040; cut to 32 bits that is 0x40, which would
  // look as if it lay inside memory. An empty section table at 4096 still sets the extent to 4096,
  // and as there is no .iopmod section the module is named "unnamed-4096".
  const std::vector<Case> cases = {
      {"no tables, nothing in the file", ElfHeader(0, 0, 0, 0), false, 0},
      {"tables that wrap 32 bits", ElfHeader(0, 0, 0xFFFFFFF0, 2), false, 0},
      {"a program table past memory", ElfHeader(0xFFFFFF00, 1, 0, 0), false, 0},
      {"a section table at 4096 with no entries", ElfHeader(0, 0, 4096, 0), true, 4096},
  };
  std::vector<uint8_t> memory(8192, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(memory.begin(), memory.end(), 0);
    std::copy(c.header.begin(), c.header.end(), memory.begin());
    FoundModule found;
    EXPECT_EQ(FindModuleImage(memory, &found), c.found);
    if (c.found) {
      EXPECT_EQ(found.image.size(), c.extent);
      EXPECT_EQ(found.name, "unnamed-" + std::to_string(c.extent));
    }
  }
  // A segment whose end passes 32 bits is far past memory: no image.
  std::vector<uint8_t> header = ElfHeader(52, 1, 0, 0);
  // 52 bytes of header and one program entry of 32 bytes make 84.
  header.resize(84, 0);
  // The segment ends at 0x100001000. In 32 bits that would be 0x1000, well inside the 8192 bytes,
  // so the sum has to be made in a wider type.
  const uint32_t offset = 0xFFFFF000, size = 0x2000;
  // Within a program entry the file offset is at byte 4 and the size in the file at byte 16.
  std::memcpy(header.data() + 52 + 4, &offset, 4);
  std::memcpy(header.data() + 52 + 16, &size, 4);
  std::copy(header.begin(), header.end(), memory.begin());
  FoundModule found;
  EXPECT_FALSE(FindModuleImage(memory, &found));
}

TEST_F(LoadfileTest, ImagesInIopMemoryAreRecordedUnderTheirModuleName) {
  const std::vector<uint8_t> file = ReadFileBytes(ServicesFixture("fixlib.irx"));
  uint8_t* iop = EeBus::Instance().IopRam();
  std::copy(file.begin(), file.end(), iop + 0x100000);
  const std::string printed = Printed([&] {
    // The request names 0x700000, which is 0x100000 after taking off three times 2 MB.
    EXPECT_EQ(Answer(Loadfile(6, Words({0x100000 | 0x600000, 0}))), std::make_pair(1, 0))
        << "the address is taken modulo 2 MB";
  });
  EXPECT_THAT(printed, HasSubstr("from IOP memory at 0x00100000 loaded as 1 (its services are "
                                 "the host's)"));
  ASSERT_EQ(LoadedModules().size(), 1u);
  // The name comes from the module itself, not from a path, so it is read back from the record and
  // used for the lookup.
  const std::string name = LoadedModules()[0].name;
  EXPECT_EQ(Answer(Loadfile(9, NameRequest(name))).first, 1);
  // An image that would run past the top of IOP memory is none.
  const std::vector<uint8_t> longer = ReadFileBytes(ServicesFixture("title_iop.irx"));
  // Guards the next step: if the image were no longer than 0x800 bytes it would fit below the top
  // and be found.
  ASSERT_GT(Readelf("title_iop").extent, 0x800u);
  // Copies just the 0x800 bytes that fit between 0x1FF800 and the top at 0x200000.
  std::copy(longer.begin(), longer.begin() + 0x800, iop + 0x1FF800);
  EXPECT_EQ(Answer(Loadfile(6, Words({0x1FF800, 0}))), std::make_pair(-1, 0));
}

// Modules really run in these tests and register libraries in the VM, so each test gets a new one.
class InterpretedLoadTest : public LoadfileTest {
 private:
  testing::ScopedFreshVm freshVm_;
};

// InterpretModule marks a file name to be run on the IOP instead of being answered by the host.
// Loading such a module takes an id, reads the file from the disc and runs its start routine. If
// that cannot be done the load throws Unimplemented, where a module left to the host would be
// recorded without its file being needed.
TEST_F(InterpretedLoadTest, InterpretedModulesAreLoadedFromTheDiscAndStarted) {
  InterpretModule("FIXLIB.IRX");
  EXPECT_EQ(Answer(Loadfile(0, PathRequest("cdrom0:\\MODULES\\FIXLIB.IRX;1"))),
            std::make_pair(1, 0));
  EXPECT_EQ(TheVm().exportedLibraries.count("fixlib"), 1u) << "its start routine ran";
  EXPECT_EQ(Answer(Loadfile(9, NameRequest("FIXLIB"))).first, 1);
  InterpretModule("GHOST.IRX");
  // A try block instead of EXPECT_THROW, because the text of the exception is checked too.
  try {
    Loadfile(0, PathRequest("cdrom0:\\MODULES\\GHOST.IRX;1"));
    ADD_FAILURE() << "a module to run that is not on the disc must stop the run";
  } catch (const Unimplemented& stop) {
    EXPECT_STREQ(stop.what(),
                 "IOP: module cdrom0:\\MODULES\\GHOST.IRX;1 is to run, but is not on the disc");
  }
  EXPECT_EQ(LoadedModules().size(), 2u) << "the id was taken before the disc was looked at";
  // This file is on the disc but is a reboot image and not a module, so being present is not
  // enough.
  InterpretModule("IOPRP.IMG");
  EXPECT_THROW(Loadfile(0, PathRequest("cdrom0:\\MODULES\\IOPRP.IMG;1")), Unimplemented);
}

}  // namespace
}  // namespace ps2host::iop
