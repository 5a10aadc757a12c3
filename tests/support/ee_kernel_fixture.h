#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "guest/context.h"
#include "guest/function_table.h"

namespace ps2host::testing {

// Host functions stand in for translated guest functions at these addresses.
inline constexpr uint32_t kHostCodeBase = 0x00300000;
inline constexpr uint32_t kParameterBlock = 0x00280000;
inline constexpr uint32_t kStatusRecord = 0x00280100;
inline constexpr uint32_t kScratch = 0x00281000;

// What the guest functions of a test did, in order.
std::vector<std::string>& KernelLog();
inline void Log(const std::string& entry) { KernelLog().push_back(entry); }

// A system call from guest code: number in v1, arguments in a0..a3; the answer in v0.
int32_t Sys(lifted::Context& c, int32_t number, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
            uint32_t a3 = 0);

void PokeWord(uint32_t address, uint32_t value);
uint32_t PeekWord(uint32_t address);

// Makes the guest function at the address run `function` (an override).
void InstallGuestFunction(uint32_t address, HostFunction function);

uint32_t CreateThreadFor(lifted::Context& c, uint32_t entry, int32_t priority,
                         uint32_t stack = 0x00200000, uint32_t stackSize = 0x1000,
                         uint32_t gp = 0x00123450);
uint32_t CreateSemaphore(lifted::Context& c, int32_t initial, int32_t max = 16);

// The main function's exit code when the run ends by GuestExit; other exceptions pass.
int32_t RunMain(uint32_t entry, int64_t sliceBudget = INT64_MAX);

// Fresh kernel, clock (virtual, at 0), timers, SIF queue, notes-free entry state and log.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace ps2host::testing
