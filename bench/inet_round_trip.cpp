// UDP round trips on loopback: out through the send-to handler and back through the receive-from
// handler of a guest connection, against raw sendto and recvfrom on that connection's own socket.
// The peer's echo (a raw receive and send) is the same in both.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/recording_reporter.h"
#include "iop/iop_memory.h"
#include "iop/thread.h"
#include "iop/vm.h"
#include "iop_services/inet_connection.h"
#include "iop_services/inet_handlers.h"
#include "platform/socket.h"

namespace {

using ps2host::iop::Context;
using ps2host::platform::Ipv4Endpoint;
using ps2host::platform::Socket;

// Guest addresses, spaced so that the writes never meet: stack words reach 0x101B, the block takes
// 0x2000 to 0x2007 and the payload 0x3000 to 0x303F.
constexpr uint32_t kBlock = 0x2000;
constexpr uint32_t kStack = 0x1000;
constexpr uint32_t kBuffer = 0x3000;
constexpr size_t kPayload = 64;
// In network order for the host socket; the guest's block gets the same address as the plain word
// 0x7F000001.
const uint32_t kLoopback = ps2host::platform::HostToNetwork32(0x7F000001);

struct Rig {
  // Backs vm.ram, which keeps a raw pointer into it: the vector must not be resized, nor the Rig
  // copied.
  std::vector<uint8_t> ram = std::vector<uint8_t>(ps2host::iop::kRamBytes, 0);
  ps2host::iop::Vm vm;
  Context c;
  uint32_t id = 0;
  Socket peer;
  Ipv4Endpoint guest;
  Ipv4Endpoint peerEnd;

  Rig() {
    vm.ram = ram.data();
    vm.threads[1].id = 1;
    vm.runningThreadId = 1;
    c.gpr[ps2host::iop::kSp] = kStack;
    Put(kBlock, ps2host::iop::kInetUdp);
    Put(kBlock + 4, static_cast<uint32_t>(-1));
    c.gpr[ps2host::iop::kA0] = kBlock;
    ps2host::iop::InetCreate(vm, c);
    // The create call leaves the connection's id in v0; every later handler call passes it as the
    // first argument.
    id = c.gpr[ps2host::iop::kV0];
    c.gpr[ps2host::iop::kA0] = id;
    c.gpr[ps2host::iop::kA1] = 0;
    ps2host::iop::InetOpen(vm, c);
    ps2host::iop::InetFind(static_cast<int32_t>(id))->socket.LocalEndpoint(&guest);
    peer = Socket::Open(ps2host::platform::SocketType::kDatagram);
    // Port 0 lets the system pick a free port, so the endpoint has to be read back after the bind
    // to know where to send.
    peer.Bind(Ipv4Endpoint{kLoopback, 0});
    peer.LocalEndpoint(&peerEnd);
    // Reuses the create call's block: its second word, -1 until now, becomes the destination
    // address for the send-to handler.
    Put(kBlock + 4, 0x7F000001);
  }
  void Put(uint32_t address, uint32_t word) { std::memcpy(&ram[address], &word, 4); }
  // Runs on the caller's thread, so the datagram must be sent before this is called. The reply
  // goes to whichever address it came from.
  void Echo() {
    char bytes[kPayload];
    Ipv4Endpoint from;
    peer.ReceiveFrom(bytes, sizeof bytes, &from);
    peer.SendTo(bytes, sizeof bytes, from);
  }
  // Lays out a call as the MIPS convention has it: four words in a0 to a3, the rest on the stack
  // past the 16 bytes kept for those four. Word 4 lands at 0x1000 + 16 = 0x1010.
  void Arguments(const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
      if (i < 4) {
        c.gpr[ps2host::iop::kA0 + i] = words[i];
      } else {
        Put(kStack + 4 * static_cast<uint32_t>(i), words[i]);
      }
    }
  }
};

// Built on the first call and shared by both benchmarks, so they use one connection and one peer.
Rig& TheRig() {
  static Rig rig;
  return rig;
}

void BM_HandlerRoundTrip(benchmark::State& state) {
  Rig& rig = TheRig();
  for (auto _ : state) {
    // Set again on each pass because the receive call's arguments overwrite the same registers and
    // stack words.
    rig.Arguments({rig.id, kBuffer, kPayload, 0, kBlock, rig.peerEnd.port, 0});
    ps2host::iop::InetSendTo(rig.vm, rig.c);
    rig.Echo();
    rig.Arguments({rig.id, kBuffer, kPayload, 0, 0, 0, 0});
    ps2host::iop::InetRecvFrom(rig.vm, rig.c);
    if (rig.c.gpr[ps2host::iop::kV0] != kPayload) state.SkipWithError("the echo did not arrive");
  }
}

void BM_RawRoundTrip(benchmark::State& state) {
  Rig& rig = TheRig();
  // Looked up once, outside the timed loop, so the raw figure holds only socket calls and the
  // echo.
  Socket& socket = ps2host::iop::InetFind(static_cast<int32_t>(rig.id))->socket;
  uint8_t* const buffer = rig.ram.data() + kBuffer;
  for (auto _ : state) {
    socket.SendTo(buffer, kPayload, rig.peerEnd);
    rig.Echo();
    Ipv4Endpoint from;
    if (socket.ReceiveFrom(buffer, kPayload, &from).bytes != static_cast<long>(kPayload)) {
      state.SkipWithError("the echo did not arrive");
    }
  }
}

BENCHMARK(BM_HandlerRoundTrip);
BENCHMARK(BM_RawRoundTrip);

}  // namespace

int main(int argc, char** argv) {
  // Opens the sockets before any benchmark starts.
  TheRig();
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double handlerNs = reporter.TimePerIteration("BM_HandlerRoundTrip");
  const double rawNs = reporter.TimePerIteration("BM_RawRoundTrip");
  // A benchmark left out by a filter has no time to divide by. With 6000 ns against 5000 ns this
  // prints 6.00 us, 5.00 us and ratio 1.20.
  if (handlerNs > 0 && rawNs > 0) {
    std::printf(
        "UDP round trip through the handlers: %.2f us; raw sendto/recvfrom: %.2f us; "
        "ratio %.2f\n",
        handlerNs / 1e3, rawNs / 1e3, handlerNs / rawNs);
  }
  return 0;
}
