/*
 * Reads the test title's ELF file and its symbol list, and puts the program into emulated memory
 * for tests. The file's bytes are read once and shared; the segment list is decoded from them
 * again on each use, both for loading and for looking up code words. LoadTitle also resets the
 * global run state, so it must come before a test runs guest code.
 */
#include "tests/support/title_image.h"
#include "tests/support/test_dirs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/function_table.h"
#include "guest/guest_call_stack.h"
#include "guest/loaded_executable.h"
#include "guest/run_report.h"
#include "guest/yield.h"
#include "tests/support/test_bytes.h"

namespace ps2host::testing {
namespace {

// Copies with memcpy because the offset may be unaligned for T. A read past the end gives zero: 4
// bytes at offset 50 of a 52-byte file would end at 54.
template <typename T>
T Field(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

struct Segment {
  uint32_t offset, address, fileBytes, memoryBytes;
};

// Walks the ELF32 program headers: table offset at byte 28, entry size at 42, count at 44. With
// the table at 52 and entries of 32 bytes, entry 1 starts at 84. A file too short for these fields
// gives a count of 0 and an empty list.
std::vector<Segment> LoadSegments(const std::vector<uint8_t>& elf) {
  std::vector<Segment> segments;
  const auto headers = Field<uint32_t>(elf, 28);
  const auto size = Field<uint16_t>(elf, 42);
  const auto count = Field<uint16_t>(elf, 44);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = headers + size_t{size} * i;
    if (Field<uint32_t>(elf, at) != 1) continue;  // PT_LOAD
    segments.push_back({Field<uint32_t>(elf, at + 4), Field<uint32_t>(elf, at + 8),
                        Field<uint32_t>(elf, at + 16), Field<uint32_t>(elf, at + 20)});
  }
  return segments;
}

}  // namespace

const std::vector<uint8_t>& TitleElfBytes() {
  static const std::vector<uint8_t> bytes =
      ReadFileBytes(std::string(ks2test::BinaryDir()) + "/testtitle/SLUS_297.61");
  return bytes;
}

TitleSymbol FindTitleSymbol(const std::string& name) {
  std::ifstream list(std::string(ks2test::BinaryDir()) + "/testtitle/SLUS_297.61.symbols");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string address, size, type, symbol;
    fields >> address >> size >> type >> symbol;
    // A line such as "00100000 T main" has three fields, so "T" lands in size and "main" in type;
    // they are moved to where they belong.
    if (symbol.empty()) {  // no size column
      symbol = type;
      size = "0";
    }
    if (symbol == name) {
      return {static_cast<uint32_t>(std::stoul(address, nullptr, 16)),
              static_cast<uint32_t>(std::stoul(size, nullptr, 16))};
    }
  }
  ADD_FAILURE() << "no symbol " << name << " in the title's symbol list";
  return {0, 0};
}

std::filesystem::path WriteHoldTitle(const std::filesystem::path& folder) {
  std::vector<uint8_t> bytes = TitleElfBytes();
  const uint32_t entry = FindTitleSymbol("StHold").address;
  if (bytes.size() < 52 || entry == 0) return {};
  std::memcpy(bytes.data() + 24, &entry, 4);  // e_entry
  const std::filesystem::path path = folder / "hold.elf";
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closed before the stream is tested, so that an error in the final flush counts as a failure
  // too.
  out.close();
  return out ? path : std::filesystem::path();
}

std::vector<uint32_t> TitleCodeWords(uint32_t address, uint32_t count) {
  const std::vector<uint8_t>& elf = TitleElfBytes();
  std::vector<uint32_t> words;
  for (const Segment& segment : LoadSegments(elf)) {
    // The whole range must lie in the bytes the file holds, not the zero-filled tail. For a
    // segment at 0x1000 with 0x20 file bytes, two words from 0x1018 fit and three do not; with no
    // match the result is empty.
    if (address < segment.address || address + 4 * count > segment.address + segment.fileBytes) {
      continue;
    }
    for (uint32_t i = 0; i < count; ++i) {
      words.push_back(Field<uint32_t>(elf, segment.offset + (address - segment.address) + 4 * i));
    }
  }
  return words;
}

void LoadTitle() {
  const std::vector<uint8_t>& elf = TitleElfBytes();
  ASSERT_GT(elf.size(), 52u) << "the title's boot executable was not built";
  PublishFunctionTable(lifted::kFunctionTable, lifted::kFunctionTableCount);
  EeBus& bus = EeBus::Instance();
  LoadedExecutable = {};
  for (const Segment& segment : LoadSegments(elf)) {
    uint8_t* target = bus.Storage(segment.address, segment.memoryBytes);
    ASSERT_NE(target, nullptr);
    std::memcpy(target, elf.data() + segment.offset, segment.fileBytes);
    // Clears the part of the segment the file does not hold, where an earlier test may have left
    // data: 0x100 file bytes of 0x180 leave 0x80 to clear.
    std::memset(target + segment.fileBytes, 0, segment.memoryBytes - segment.fileBytes);
    // An end of 0 means not yet set, which the reset above ensures, so the first segment with file
    // bytes gives the code range.
    if (segment.fileBytes != 0 && LoadedExecutable.end == 0) {
      LoadedExecutable = {segment.address, segment.address + segment.fileBytes};
    }
  }
  ClearDispatchCache();
  SetCurrentCallStack(nullptr);
  OutsideThreadCallStack().clear();
  lifted::YieldHook = nullptr;
  GetRunReport().stopStack.clear();
  GetRunReport().interruptedStack.clear();
}

lifted::Context TitleContext() {
  lifted::Context context = lifted::MakeContext();
  // 16 bytes below the 32 MiB mark, 0x02000000.
  lifted::SetWord(context, lifted::kSp, 0x01FFFFF0);
  context.budget = 1 << 20;
  return context;
}

}  // namespace ps2host::testing
