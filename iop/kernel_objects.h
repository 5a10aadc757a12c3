#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace ps2host::iop {

// The records the IOP kernel libraries keep in the Vm. The services that use them live with
// those libraries; the last six semaphore fields only feed the status report.
struct Semaphore {
  int32_t count = 0;
  int32_t maxCount = 0;
  uint32_t attributes = 0;
  std::deque<uint32_t> waiters;  // thread ids, first in first out
  uint32_t takenByThread = 0;
  uint32_t takenAt = 0;
  uint32_t givenByThread = 0;
  uint32_t givenAt = 0;
  uint64_t takenUs = 0;  // 0: never
  uint64_t givenUs = 0;  // 0: never
};

// Bits in the low half, attributes in the high half.
using EventFlag = uint64_t;
constexpr uint32_t EventFlagBits(EventFlag flag) { return static_cast<uint32_t>(flag); }
constexpr uint32_t EventFlagAttributes(EventFlag flag) { return static_cast<uint32_t>(flag >> 32); }
constexpr EventFlag MakeEventFlag(uint32_t bits, uint32_t attributes) {
  return (static_cast<uint64_t>(attributes) << 32) | bits;
}

struct MessageBox {
  uint32_t attributes = 0;
  std::deque<uint32_t> messages;  // IOP addresses
  // Thread id in the low half, IOP address of its result word in the high half.
  std::deque<uint64_t> receivers;
};

// Keyed by handler address: a handler has at most one alarm.
struct Alarm {
  uint64_t dueUs = 0;
  uint32_t handler = 0;
  uint32_t argument = 0;
};

// One allocated IOP counter.
struct HardTimer {
  uint32_t source = 0;
  uint32_t prescale = 0;
  uint32_t compare = 0;
  uint32_t handler = 0;
  uint32_t argument = 0;
  bool running = false;
  uint64_t dueUs = 0;
  uint32_t index = 0;
  uint8_t width = 0;
  uint32_t mode = 0;
  uint32_t status = 0;
  bool raised = false;
  uint64_t startUs = 0;
};

struct InterruptHandler {
  uint32_t handler = 0;  // 0: none
  uint32_t argument = 0;
  uint8_t enabled = 0;
  uint8_t raised = 0;
};

// As sceSifRegisterRpc gives it.
struct RpcServer {
  uint32_t sid = 0;
  uint32_t serveDataAddress = 0;
  uint32_t functionAddress = 0;
  uint32_t receiveBufferAddress = 0;
  uint32_t cancelFunctionAddress = 0;
  uint32_t cancelBufferAddress = 0;
  uint32_t queueAddress = 0;
};

struct SifCommandHandler {
  uint32_t handler = 0;
  uint32_t argument = 0;
};

// A file the ioman handlers opened on the disc.
struct IomanFile {
  uint32_t firstSector = 0;
  uint32_t size = 0;
  uint32_t position = 0;
};

// The (library, export index) a bound import stub stands for.
struct ImportSite {
  std::string library;
  int32_t index = 0;
};

// Kept only while tracing.
struct CallCount {
  uint64_t count = 0;
  uint32_t lastCaller = 0;
};

}  // namespace ps2host::iop
