#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "iop/context.h"
#include "iop/handler.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the calling test in a network of its own: the test is run again, alone, in a child under
// `unshare -rn` with lo up and 10.9.9.1 on a dummy interface (or, where the kernel has no dummy
// interfaces, on lo), so its ports never meet other processes. Where namespaces are refused the
// body runs here on plain loopback, unless it needs its own environment (variables read once),
// when a plain child runs it. True where the body is to run; false in a parent, which has
// reported the child's verdict as its own.
bool InOwnNetwork(const Environment& environment = {});

// Inside InOwnNetwork: whether the network has 10.9.9.1 (reachable, not loopback-bound).
bool HasOtherAddress();
inline constexpr uint32_t kOtherAddress = 0x0A090901;  // 10.9.9.1

#define KS2_IN_OWN_NETWORK(...) \
  if (!::ps2host::iop::testing::InOwnNetwork(__VA_ARGS__)) return

// Drives network handlers the way the interpreter does: with a Vm, a running IOP thread's
// registers and the fifth and later arguments on its stack. A run-again outcome is answered by
// calling again with IOP time advanced 1 ms.
struct InetDriver {
  static constexpr uint32_t kThread = 7;
  static constexpr uint32_t kStack = 0x1000;

  InetDriver();
  // One attempt; the arguments are a0-a3 and then the stack words.
  Outcome Once(const Handler& handler, const std::vector<uint32_t>& arguments);
  // Attempts until the call completes (at most maxAttempts) and answers v0. After the first
  // attempts a little host time passes between two, for a peer in another process.
  int32_t Call(const Handler& handler, const std::vector<uint32_t>& arguments,
               int* attempts = nullptr, int maxAttempts = 20000);

  void PutBytes(uint32_t address, const std::string& bytes);
  std::string GetBytes(uint32_t address, size_t count) const;
  // An InetCreateBlock at address.
  void PutCreateBlock(uint32_t address, uint32_t type, int32_t localPort, uint32_t remoteHost,
                      uint32_t remotePort);
  // Creates a connection (not opened yet); answers its id.
  int32_t Create(uint32_t type, int32_t localPort, uint32_t remoteHost = 0,
                 uint32_t remotePort = 0);
  bool Parked() const;  // the thread waits as DelayThread leaves it, one IOP ms ahead

  TestVm t;
  Context c;
};

inline constexpr uint32_t kLoopbackHost = 0x7F000001;

// The port a connection's socket is bound to (from sceInetControl code 1).
uint16_t LocalPortOf(InetDriver& d, int32_t id);

// Runs a program to its end; its exit code, with its output (stdout and stderr) in *output.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace ps2host::iop::testing
