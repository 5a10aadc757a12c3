// The SDK routines answered on the host: where console text is read from, and the kernel-mode
// store seen by the write watch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "guest/context.h"
#include "guest/ee_bus.h"
#include "guest/guest_memory.h"
#include "guest/sdk_host_routines.h"

namespace ps2host {
namespace {

using ::testing::HasSubstr;

// Calls the routine as guest code would, with the address in a0 and the length in a1. The printed
// text is returned and the whole 64-bit v0 goes out through the pointer, so one call checks both.
std::string Tty(uint32_t address, uint32_t length, uint64_t* v0) {
  lifted::Context context = lifted::MakeContext();
  lifted::SetWord(context, lifted::kA0, address);
  lifted::SetWord(context, lifted::kA1, length);
  ::testing::internal::CaptureStderr();
  GuestTty(context);
  *v0 = context.gprLow[lifted::kV0];
  return ::testing::internal::GetCapturedStderr();
}

TEST(SdkHostRoutinesTest, TtyReadsRamScratchpadAndBusOnlyRegions) {
  EeBus& bus = EeBus::Instance();
  // Offset 0x100 here is guest address 0x70000100. The 20 bytes end with the newline and leave out
  // the terminating zero, so the length alone ends the text.
  std::memcpy(bus.Scratchpad() + 0x100, "from the scratchpad\n", 20);
  // Two device registers that only their read handlers can answer: "hi" and "!" one byte a time.
  const int slot = EeBus::RegisterSlot(0x10003800);
  bus.readHandlers[slot] = [](uint32_t address, uint64_t) -> uint64_t {
    const char text[] = "hi!\n";
    return static_cast<uint8_t>(text[address & 3]);
  };
  uint64_t v0 = 0;
  EXPECT_EQ(Tty(0x70000100, 20, &v0), "[tty] from the scratchpad\n");
  EXPECT_EQ(v0, 20u);
  EXPECT_EQ(Tty(0x10003800, 4, &v0), "[tty] hi!\n");
  // The bus is one instance for the whole process, so a handler left in this slot would answer
  // reads in later tests.
  bus.readHandlers[slot] = nullptr;
}

TEST(SdkHostRoutinesTest, TtyPrintsAtMost4096BytesAndAnswersTheLengthAsked) {
  EeBus& bus = EeBus::Instance();
  const std::string text(10000, 'x');
  bus.WriteBlock(0x00400000, text.data(), text.size());
  uint64_t v0 = 0;
  // The text has no newline of its own, so one is added after the cut. Text that already ends in
  // one, as in the test above, gets no second.
  EXPECT_EQ(Tty(0x00400000, 10000, &v0), "[tty] " + std::string(4096, 'x') + "\n");
  EXPECT_EQ(v0, 10000u);
  // A zero byte ends the printed text.
  bus.WriteBlock(0x00400000, "ab\0cd", 5);
  EXPECT_EQ(Tty(0x00400000, 5, &v0), "[tty] ab\n");
}

TEST(SdkHostRoutinesTest, AKernelModeStoreIsSeenByTheWriteWatch) {
  EeBus& bus = EeBus::Instance();
  // The watch holds the address without the kernel segment bit, while the store below uses
  // 0x80320004. The match shows that the bit is dropped before the watch is asked.
  bus.writeWatch = {0x00320004};
  WriteWatchActive = true;
  lifted::Context context = lifted::MakeContext();
  lifted::SetWord(context, lifted::kA0, 0x80320004);
  // Only the low 32 bits are stored, so the upper half, 0xAABBCCDD, must appear in neither the
  // message nor memory.
  context.gprLow[lifted::kA1] = 0xAABBCCDD11223344ull;
  // A marker value: the routine must leave v0 as it found it.
  context.gprLow[lifted::kV0] = 77;
  ::testing::internal::CaptureStderr();
  KernelModeStoreHost(context);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // List and flag are both process-wide, so both are reset here.
  bus.writeWatch.clear();
  WriteWatchActive = false;
  EXPECT_THAT(printed, HasSubstr("[write] 0x00320004 <- 0x11223344 (4 bytes)"));
  EXPECT_EQ(bus.Read(0x00320004, 4), 0x11223344u);
  EXPECT_EQ(context.gprLow[lifted::kV0], 77u);
}

TEST(SdkHostRoutinesTest, GsSyncPathAnswersZeroInAllOfV0) {
  lifted::Context context = lifted::MakeContext();
  // All 64 bits are set first. An answer written to the low word only would leave 0xFFFFFFFF in
  // the upper half and fail.
  context.gprLow[lifted::kV0] = ~0ull;
  GsSyncPathHost(context);
  EXPECT_EQ(context.gprLow[lifted::kV0], 0u);
}

}  // namespace
}  // namespace ps2host
