/*
 * Drives the IPU through the bus addresses guest code uses and supplies the bit streams and
 * reference answers its tests need. A test queues input through the FIFO window or a DMA channel,
 * writes a command word, then reads registers or the output queue. The IPU state, DMA status and
 * pending interrupts are shared by the whole process, so the fixture resets them before each test.
 * The bit writer packs codes into bytes ready for the FIFO, and the process helpers run a Python
 * script whose output lines serve as expected values.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "ee_devices/device_registers.h"
#include "ee_devices/devices.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "platform/process.h"
#include "tests/support/test_dirs.h"
#include "video/ipu.h"

namespace ps2host::testing {

inline constexpr uint32_t kIpuCmd = 0x10002000;
inline constexpr uint32_t kIpuCtrl = 0x10002010;
inline constexpr uint32_t kIpuBp = 0x10002020;
inline constexpr uint32_t kIpuTop = 0x10002030;
inline constexpr uint32_t kIpuOutFifo = 0x10007000;
inline constexpr uint32_t kIpuInFifo = 0x10007010;
// Each channel's registers follow its control register: memory address at +0x10, quadword count at
// +0x20 and, for chains, tag address at +0x30.
inline constexpr uint32_t kIpuFromChcr = 0x1000B000;
inline constexpr uint32_t kIpuToChcr = 0x1000B400;
inline constexpr uint32_t kDStat = 0x1000E010;

// The IPU on the real bus handlers, from a fresh state each test.
class IpuTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A function-local static runs the installation once per process, however many tests call
    // this. The resets below run every time.
    static const bool installed = [] {
      InstallDevices();
      return true;
    }();
    (void)installed;
    GetIpuState() = IpuState{};
    // Cleared in backing storage and not by bus writes, so no write handler acts on a channel
    // while it is being reset.
    for (uint32_t a = 0x1000B000; a < 0x1000B060; a += 4) Put(a, 0);
    for (uint32_t a = 0x1000B400; a < 0x1000B460; a += 4) Put(a, 0);
    Put(kDStat, 0);
    DmaStatusShadow() = 0;
    GetKernel().pendingDmac.store(0);
  }

  // Reads pass through the device handlers, so polling a register can itself advance a suspended
  // command.
  uint64_t Get(uint32_t address, uint32_t size = 4) { return bus.Read(address, size); }
  void Put(uint32_t address, uint32_t value) { std::memcpy(bus.Storage(address, 4), &value, 4); }
  void Command(uint32_t value) { bus.Write(kIpuCmd, value, 4); }
  // A quadword through the input FIFO window, as a 128-bit store reaches the bus.
  void PushFifo(const uint8_t* bytes) {
    for (uint32_t w = 0; w < 4; ++w) {
      uint32_t word;
      std::memcpy(&word, bytes + 4 * w, 4);
      bus.Write(kIpuInFifo + 4 * w, word, 4);
    }
  }
  void PushFifoBytes(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> padded = bytes;
    // Rounds up to whole quadwords: 17 bytes become 32, and an empty vector pushes nothing. The
    // added zeros are real input to the IPU, so count them when checking positions.
    padded.resize((padded.size() + 15) & ~size_t{15});
    for (size_t at = 0; at < padded.size(); at += 16) PushFifo(padded.data() + at);
  }
  // The input channel in normal mode from RAM.
  void SendNormal(uint32_t madr, uint32_t qwc) {
    bus.Write(kIpuToChcr + 0x10, madr, 4);
    bus.Write(kIpuToChcr + 0x20, qwc, 4);
    // Written last because it starts the channel, which then uses the address and count set above.
    // Bit 8 starts it and bit 0 is the direction from memory; the receiving side leaves bit 0
    // clear.
    bus.Write(kIpuToChcr, 0x101, 4);
  }
  void ReceiveNormal(uint32_t madr, uint32_t qwc) {
    bus.Write(kIpuFromChcr + 0x10, madr, 4);
    bus.Write(kIpuFromChcr + 0x20, qwc, 4);
    bus.Write(kIpuFromChcr, 0x100, 4);
  }
  void PutRam(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::memcpy(bus.Ram() + address, bytes.data(), bytes.size());
  }
  // An end counts when both the status register and the kernel's pending mask show it. Channel 4
  // is tested with 0x10 in each.
  bool Ended(unsigned channel) {
    return (Get(kDStat) & (1u << channel)) != 0 &&
           (GetKernel().pendingDmac.load() & (1u << channel)) != 0;
  }
  // Forgets past ends in the middle of a test while leaving the IPU and its channels as they are,
  // so a later Ended call reports new ends.
  void ClearEnds() {
    Put(kDStat, 0);
    DmaStatusShadow() = 0;
    GetKernel().pendingDmac.store(0);
  }
  std::vector<uint8_t> Output() {
    std::vector<uint8_t> bytes;
    // Copies the queue without draining it, so a second call gives the same bytes again.
    for (const IpuQuadword& q : GetIpuState().output) bytes.insert(bytes.end(), q.begin(), q.end());
    return bytes;
  }

  // Guest RAM is not cleared by SetUp, so a test has to write the memory it depends on.
  EeBus& bus = EeBus::Instance();
};

// Bits appended most significant first, as the IPU reads them.
class IpuBitWriter {
 public:
  // The low count bits of value; counts beyond 32 put zeros first.
  void Put(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      if (bits_ % 8 == 0) bytes.push_back(0);
      // The first bit of a byte lands at 0x80, so the pattern 011 gives 0x60. The test against 32
      // comes first because shifting a 32-bit value by 32 or more is undefined.
      if (i < 32 && ((value >> i) & 1)) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
  }
  void Put(const char* pattern) {
    for (const char* p = pattern; *p; ++p) {
      // Other characters are skipped, which lets patterns group their bits with spaces.
      if (*p == '0' || *p == '1') Put(*p == '1' ? 1 : 0, 1);
    }
  }
  void AlignToByte() {
    while (bits_ % 8 != 0) Put(0, 1);
  }
  // Resize this only after the last Put: the bit count would not follow, and later bits would land
  // in the wrong byte.
  std::vector<uint8_t> bytes;

 private:
  size_t bits_ = 0;
};

// Runs an outside tool (never a shell) and hands back its output; false unless it ends with 0.
inline bool RunIpuTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  platform::SpawnOptions options;
  options.captureOutput = true;
  // Error text is merged in only when the caller wants no output, so a caller that parses the
  // output does not find it mixed in.
  options.errorsToOutput = output == nullptr;
  auto child = platform::SpawnProcess(argv, options);
  if (!child) return false;
  std::string text;
  // Reading comes before waiting. A child that fills the pipe blocks until someone reads it, so
  // waiting first could hang both sides.
  child->ReadOutput(&text);
  int code = -1;
  child->Wait(-1, &code);
  if (output != nullptr) *output = text;
  return code == 0;
}

// The Python reference's answers to JSON cases, a line each; empty when it fails.
inline std::vector<std::string> RunIpuReference(const std::vector<std::string>& cases,
                                                const std::string& name) {
  const std::string in = ::testing::TempDir() + name;
  {
    // The inner scope closes and flushes the file before the script opens it.
    std::ofstream file(in);
    file << "[";
    for (size_t i = 0; i < cases.size(); ++i) file << (i ? "," : "") << cases[i];
    file << "]";
  }
  std::string text;
  if (!RunIpuTool({"/usr/bin/python3",
                   std::string(ks2test::SourceDir()) + "/tests/video/ipu_reference.py", in},
                  &text)) {
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace ps2host::testing
