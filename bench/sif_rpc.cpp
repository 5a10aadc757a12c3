// RPC round trips per second through the SIF link in virtual time: the EE's SIF DMA of a request
// and a call packet, the host server's reply written into EE memory, and the end packet delivered
// to a DMA-end handler of channel 5. Against the reference of calling the same host server
// directly, which is the part of a round trip the link does not add.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "guest/context.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/guest_clock.h"
#include "guest/override_map.h"
#include "guest/syscalls.h"
#include "iop/sif_host_servers.h"
#include "iop/sif_link.h"
#include "iop/sif_packets.h"

namespace {

constexpr uint32_t kServerId = 0x5B00;
constexpr uint32_t kList = 0x00600000;
constexpr uint32_t kRequest = 0x00601000;
constexpr uint32_t kCall = 0x00601100;
constexpr uint32_t kReceive = 0x00602000;
constexpr uint32_t kReply = 0x00603000;
constexpr uint32_t kHandler = 0x00640000;
constexpr uint32_t kRequestBytes = 64;
constexpr uint32_t kReplyBytes = 64;

uint64_t handled = 0;

void Handler(lifted::Context&) { ++handled; }

// The reply a small service gives: its request, word for word.
std::vector<uint8_t> EchoServer(uint32_t, const std::vector<uint8_t>& request) { return request; }

void Sys(int32_t number, uint32_t a0, uint32_t a1) {
  lifted::Context c = lifted::MakeContext();
  lifted::SetWord(c, lifted::kV1, static_cast<uint32_t>(number));
  lifted::SetWord(c, lifted::kA0, a0);
  lifted::SetWord(c, lifted::kA1, a1);
  ps2host::Syscall(c);
}

void Put(uint32_t address, const std::vector<uint8_t>& bytes) {
  ps2host::EeBus::Instance().WriteBlock(address, bytes.data(), bytes.size());
}

// A bound server, a receive address and an enabled channel 5 handler; the call's transfer list
// in EE RAM, ready to be sent again and again.
void SetUpLink() {
  ps2host::ResetKernel();
  ps2host::GetSifLink() = ps2host::SifLink{};
  ps2host::SetGuestClockVirtual(true);
  ps2host::iop::RegisterHostServer(kServerId, &EchoServer);
  ps2host::InstallOverride(kHandler, &Handler, "bench SIF handler");
  Sys(18, 5, kHandler);  // AddDmacHandler
  Sys(22, 5, 0);         // _EnableDmac
  ps2host::SifCommand(ps2host::SifPacket{ps2host::MakeSifReceiveAddressCommand(kReceive)}, {});
  ps2host::SifCommand(ps2host::SifPacket{ps2host::MakeSifBind({}, kServerId)}, {});
  while (ps2host::SifDeliver()) {
  }
  const uint32_t record = ps2host::GetSifLink().boundServers.at(kServerId);
  Put(kRequest, std::vector<uint8_t>(kRequestBytes, 0x5A));
  ps2host::SifCall call;
  call.procedure = 1;
  call.bytesSent = kRequestBytes;
  call.receiveAddress = kReply;
  call.receiveSize = kReplyBytes;
  call.record = record;
  Put(kCall, ps2host::MakeSifCall(call));
  Put(kList, ps2host::EncodeSifDmaList(
                 {{kRequest, record + ps2host::kSifReceiveBufferOffset, kRequestBytes, 0},
                  {kCall, 0, ps2host::kSifCallBytes, 0}}));
}

void BM_HostServerDirect(benchmark::State& state) {
  const std::vector<uint8_t> request(kRequestBytes, 0x5A);
  for (auto _ : state) {
    std::vector<uint8_t> reply = EchoServer(1, request);
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SifRpcRoundTrip(benchmark::State& state) {
  SetUpLink();
  handled = 0;
  for (auto _ : state) {
    ps2host::SifDmaToIop(kList, 2);
    while (ps2host::SifDeliver()) {
    }
  }
  if (handled != static_cast<uint64_t>(state.iterations()))
    state.SkipWithError("an end packet did not arrive");
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_HostServerDirect);
BENCHMARK(BM_SifRpcRoundTrip);

}  // namespace

BENCHMARK_MAIN();
