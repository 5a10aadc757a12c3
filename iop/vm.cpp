/*
 * Implements the IOP's memory and its thread bookkeeping. Allocate and Free move ranges between
 * freeBlocks and usedBlocks, host maps that hold only addresses and sizes, so guest writes cannot
 * damage them. MakeReady and Block change a thread's state but do not switch threads; they leave
 * that to whoever acts on switchRequest or on a handler's outcome. The word and byte accesses
 * check the address first and end in Fail, which throws, so nothing after a fault runs.
 */
#include "iop/vm.h"

#include <cstring>

#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "iop/hex_word.h"
#include "iop/iop_clock.h"

namespace ps2host::iop {

Vm::Vm() { freeBlocks.emplace(kHeapStart, kHeapBytes); }

bool RoundToGranule(uint32_t size, uint32_t* rounded) {
  // 0xFFFFFFF0 is the largest size that survives adding 15. 20 becomes 32, and 0 stays 0.
  if (size > 0xFFFFFFF0u) return false;
  *rounded = (size + 15u) & ~15u;
  return true;
}

uint32_t Vm::Allocate(uint32_t size) {
  uint32_t rounded = 0;
  if (!RoundToGranule(size, &rounded)) return 0;
  for (auto it = freeBlocks.begin(); it != freeBlocks.end(); ++it) {
    if (it->second < rounded) continue;
    const uint32_t address = it->first;
    const uint32_t blockSize = it->second;
    // The block is taken out whole and its tail put back under a new start: 0x40 bytes cut from a
    // 0x100 block at 0x10000 leave 0xC0 at 0x10040.
    freeBlocks.erase(it);
    if (blockSize > rounded) freeBlocks.emplace(address + rounded, blockSize - rounded);
    usedBlocks[address] = rounded;
    if (ram != nullptr && rounded != 0) std::memset(ram + RamOffset(address), 0, rounded);
    return address;
  }
  return 0;
}

void Vm::Free(uint32_t address) {
  const auto used = usedBlocks.find(address);
  if (used == usedBlocks.end()) return;
  uint32_t size = used->second;
  usedBlocks.erase(used);
  // Merging upward first lets the downward merge take both pieces in one step. Unmerged neighbours
  // would stay apart, and a larger request could fail.
  if (const auto next = freeBlocks.find(address + size); next != freeBlocks.end()) {
    size += next->second;
    freeBlocks.erase(next);
  }
  auto below = freeBlocks.lower_bound(address);
  // lower_bound gives the first free block at or above the address, so the one before it is the
  // only block that can end exactly here.
  if (below != freeBlocks.begin()) {
    --below;
    if (below->first + below->second == address) {
      below->second += size;
      return;
    }
  }
  freeBlocks.emplace(address, size);
}

void Vm::MakeReady(Thread& thread) {
  thread.ready = true;
  thread.waitKind = kNotWaiting;
  // The rising number records the order in which threads became ready.
  thread.readySequence = ++readySequence;
  if (handlerCall) {
    switchRequest = true;
    return;
  }
  if (runningThreadId == 0) return;
  const auto running = threads.find(runningThreadId);
  // A smaller number outranks; equal priority leaves the running thread in place.
  if (running != threads.end() && thread.priority < running->second.priority) {
    switchRequest = true;
  }
}

bool Vm::Block(int32_t kind, uint32_t object) {
  if (runningThreadId == 0 || handlerCall) return false;
  const auto running = threads.find(runningThreadId);
  if (running == threads.end()) return false;
  Thread& thread = running->second;
  // Only marks the thread: the handler must still return kBlocks, and a timed wait sets delayEndUs
  // itself.
  thread.ready = false;
  thread.waitKind = kind;
  thread.waitObject = object;
  thread.waitStartUs = NowUs();
  return true;
}

std::string Vm::Where() const {
  if (handlerCall || runningThreadId == 0) return " (in a handler)";
  const auto running = threads.find(runningThreadId);
  const uint32_t ra = running == threads.end() ? 0 : running->second.registers.gpr[kRa];
  return " (IOP thread " + std::to_string(runningThreadId) + ", $ra " + HexWord(ra) + ")";
}

void Vm::ReadFault(uint32_t address) const {
  Fail("a read of " + HexWord(address) + " (IOP hardware or unmapped), by the instruction at " +
       HexWord(currentInstructionAddress) + Where());
}

void Vm::WriteFault(uint32_t address, uint32_t value) const {
  Fail("a write of " + HexWord(value) + " to " + HexWord(address) +
       " (IOP hardware or unmapped), by the instruction at " + HexWord(currentInstructionAddress) +
       Where());
}

uint32_t Vm::ReadWord(uint32_t address) const {
  if (!WordInRam(address) || ram == nullptr) ReadFault(address);
  uint32_t value;
  std::memcpy(&value, ram + RamOffset(address), 4);
  return value;
}

void Vm::WriteWord(uint32_t address, uint32_t value) {
  if (!WordInRam(address) || ram == nullptr) WriteFault(address, value);
  std::memcpy(ram + RamOffset(address), &value, 4);
}

uint8_t Vm::ReadByte(uint32_t address) const {
  if (!InRam(address) || ram == nullptr) ReadFault(address);
  return ram[RamOffset(address)];
}

void Vm::WriteByte(uint32_t address, uint8_t value) {
  if (!InRam(address) || ram == nullptr) WriteFault(address, value);
  ram[RamOffset(address)] = value;
}

uint8_t* Vm::RamRange(uint32_t address, uint32_t bytes) {
  if (!RangeInRam(address, bytes) || ram == nullptr) return nullptr;
  return ram + RamOffset(address);
}

std::string Vm::ReadString(uint32_t address, uint32_t limit) const {
  std::string text;
  for (uint32_t i = 0; i < limit && ram != nullptr; ++i) {
    const uint32_t at = address + i;
    if (!InRam(at)) break;
    const char c = static_cast<char>(ram[RamOffset(at)]);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

Vm& TheVm() {
  static Vm vm;
  if (vm.ram == nullptr) {
    vm.ram = EeBus::Instance().Storage(EeBus::kIopRamStart, EeBus::kIopRamBytes);
  }
  return vm;
}

void Fail(const std::string& text) { throw Unimplemented("IOP: " + text); }

}  // namespace ps2host::iop
