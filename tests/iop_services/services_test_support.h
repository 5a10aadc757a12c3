#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "guest/ee_bus.h"
#include "guest/guest_clock.h"
#include "guest/notes.h"
#include "iop/sif_link.h"
#include "platform/process.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_dirs.h"

namespace ps2host::iop::testing {

using ps2host::testing::ReadFileBytes;
using ps2host::testing::Words;

// Where the build put this suite's disc and the oracles made beside it.
inline std::string ServicesFixture(const std::string& name) {
  return std::string(ks2test::BinaryDir()) + "/fixtures/iop_services/" + name;
}

// An entry of isoinfo's listing of the services disc: its first sector and its size.
struct ListedFile {
  uint32_t sector = 0;
  uint32_t size = 0;
};
inline ListedFile Listed(const std::string& directory, const std::string& name) {
  std::ifstream in(ServicesFixture("services.listing"));
  const std::regex entry(R"(^\S+\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*(\d+) \d+\]\s+(\S+)\s*$)");
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    if (line.rfind("Directory listing of ", 0) == 0) current = line.substr(21);
    std::smatch m;
    if (current == directory && std::regex_match(line, m, entry) && m[3] == name) {
      return {static_cast<uint32_t>(std::stoul(m[2])), static_cast<uint32_t>(std::stoul(m[1]))};
    }
  }
  ADD_FAILURE() << "isoinfo does not list " << directory << name;
  return {};
}

// A request: words, then text at a byte offset (NUL-terminated), padded to size bytes.
inline std::vector<uint8_t> Request(const std::vector<uint32_t>& words, size_t textOffset = 0,
                                    const std::string& text = "", size_t size = 0) {
  // Words of an empty list would hand memcpy a null pointer.
  std::vector<uint8_t> bytes = words.empty() ? std::vector<uint8_t>{} : Words(words);
  if (!text.empty()) {
    if (bytes.size() < textOffset + text.size() + 1) bytes.resize(textOffset + text.size() + 1, 0);
    std::memcpy(bytes.data() + textOffset, text.data(), text.size());
    bytes[textOffset + text.size()] = 0;
  }
  if (bytes.size() < size) bytes.resize(size, 0);
  return bytes;
}

inline uint32_t ReplyWord(const std::vector<uint8_t>& reply, size_t index = 0) {
  uint32_t word = 0;
  if (reply.size() >= 4 * index + 4) std::memcpy(&word, reply.data() + 4 * index, 4);
  return word;
}

inline uint8_t* Ram(uint32_t address) { return EeBus::Instance().Ram() + address; }

inline std::vector<uint8_t> RamBytes(uint32_t address, size_t size) {
  return {Ram(address), Ram(address) + size};
}

// What a program prints on its standard output (the oracle tools: date, find, du, stat).
inline std::string ToolOutput(const std::vector<std::string>& argv) {
  std::string output;
  platform::SpawnOptions options;
  options.captureOutput = true;
  auto child = platform::SpawnProcess(argv, options);
  if (child == nullptr) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return output;
  }
  child->ReadOutput(&output);
  child->Wait(-1, nullptr);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Runs f with stderr captured; the text it printed.
template <typename F>
std::string Printed(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

// The services disc open for a test, closed afterwards; fresh notes.
class DiscServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVerboseNotes(false);
    GetSifLink() = SifLink{};
    ASSERT_TRUE(DiscImage::Instance().Open(ServicesFixture(DiscFile())));
  }
  void TearDown() override {
    DiscImage::Instance().Close();
    GetSifLink() = SifLink{};
  }
  virtual std::string DiscFile() const { return "services.iso"; }
};

}  // namespace ps2host::iop::testing
