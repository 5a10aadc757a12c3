/*
 * Maps network and companion library exports of the IOP guest to host code, and supplies the
 * waiting scheme for calls that cannot finish at once. NetworkHandlers builds the table once; its
 * rows lead to an Inet function or to a Logged stub with a fixed answer. InetWait parks the
 * running thread and asks for another attempt, while the deadline set at the first attempt stays
 * in TheInetState under the thread's id. InetFinish drops that deadline and delivers the result.
 */
#include "iop_services/network_handlers.h"

#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "iop/iop_clock.h"
#include "iop/thread.h"
#include "iop/vm.h"
#include "iop_services/inet_connection.h"
#include "iop_services/inet_handlers.h"

namespace ps2host::iop {
namespace {

// One millisecond of IOP time between two attempts of a waiting call.
constexpr uint64_t kRetryUs = 1000;

// (library, export index, call site) triples a stub has printed.
std::set<std::tuple<std::string, unsigned, uint32_t>>& ReportedCalls() {
  // Allocated and never deleted, so the set stays usable even while other statics are being
  // destroyed.
  static auto* reported = new std::set<std::tuple<std::string, unsigned, uint32_t>>;
  return *reported;
}

}  // namespace

Handler Logged(const char* library, unsigned index, const char* name, unsigned result) {
  return
      [library = std::string(library), index, name = std::string(name), result](Vm&, Context& c) {
        // A MIPS call leaves the address behind its delay slot in ra, so the call itself sits 8
        // bytes earlier: ra 0x10028 gives site 0x10020.
        const uint32_t site = c.gpr[kRa] - 8;
        // The insertion succeeds only for a new triple, so a polling loop prints one line yet gets
        // its result each time.
        if (ReportedCalls().emplace(library, index, site).second) {
          std::fprintf(stderr, "[iop] %s#%u %s(%08X, %08X, %08X, %08X) from %08X -> %08X\n",
                       library.c_str(), index, name.c_str(), c.gpr[kA0], c.gpr[kA1], c.gpr[kA2],
                       c.gpr[kA3], site, result);
        }
        c.gpr[kV0] = result;
        return Outcome::kDone;
      };
}

// Without this, the thread's next wait would inherit the old deadline and could time out at once.
void InetForget(Vm& vm) { TheInetState().deadlines.erase(vm.runningThreadId); }

Outcome InetFinish(Vm& vm, Context& c, int result) {
  InetForget(vm);
  c.gpr[kV0] = static_cast<uint32_t>(result);
  return Outcome::kDone;
}

Outcome InetWait(Vm& vm, Context& c, int ms) {
  // A host-called function has no thread to park, so it gets the zero time-out's answer.
  if (ms == 0 || vm.runningThreadId == 0 || vm.handlerCall) return InetFinish(vm, c, 0);
  const auto running = vm.threads.find(vm.runningThreadId);
  if (running == vm.threads.end()) return InetFinish(vm, c, 0);
  const uint64_t now = NowUs();
  auto& deadlines = TheInetState().deadlines;
  // An existing entry is left alone, so retries do not extend the wait: 50 ms begun at 2,000,000
  // us ends at 2,050,000 however often it is retried. A negative ms means no practical time limit.
  const uint64_t deadline =
      deadlines
          .try_emplace(vm.runningThreadId, ms < 0 ? std::numeric_limits<uint64_t>::max()
                                                  : now + static_cast<uint64_t>(ms) * 1000u)
          .first->second;
  if (now >= deadline) return InetFinish(vm, c, kInetTimedOut);
  // The thread sleeps one retry period, not until the deadline, so a time-out is noticed at the
  // first attempt after it.
  running->second.delayEndUs = now + kRetryUs;
  vm.Block(kDelayed, 0);
  return Outcome::kRetry;
}

const HandlerTable& NetworkHandlers() {
  static const HandlerTable table = [] {
    // Logged is not told the key it is stored under, so its library and index arguments have to
    // repeat the row's key.
    const std::vector<std::pair<HandlerKey, Handler>> rows = {
        {{"inet", 4}, InetResolve},
        {{"inet", 6}, InetCreate},
        {{"inet", 7}, InetOpen},
        {{"inet", 8}, InetClose},
        {{"inet", 9}, InetRecv},
        {{"inet", 10}, InetSend},
        {{"inet", 11}, InetAbort},
        {{"inet", 12}, InetRecvFrom},
        {{"inet", 13}, InetSendTo},
        {{"inet", 15}, InetControl},
        {{"inet", 24}, InetInterfaceList},
        {{"inet", 25}, InetInterfaceControl},
        {{"inet", 30}, Logged("inet", 30, "inet#30", 0xFFFFFFFF)},
        {{"netcnf", 4}, Logged("netcnf", 4, "netcnf#4", 0xFFFFFFFF)},
        {{"netcnf", 5}, Logged("netcnf", 5, "netcnf#5", 0xFFFFFFFF)},
        {{"netcnf", 6}, Logged("netcnf", 6, "netcnf#6", 0xFFFFFFFF)},
        {{"inetctl", 4}, Logged("inetctl", 4, "inetctl#4", 0xFFFFFFFF)},
        {{"inetctl", 6}, Logged("inetctl", 6, "inetctl#6", 0xFFFFFFFF)},
        {{"inetctl", 7}, Logged("inetctl", 7, "inetctl#7", 0xFFFFFFFF)},
        {{"inetctl", 8}, Logged("inetctl", 8, "inetctl#8", 0xFFFFFFFF)},
        {{"inetctl", 9}, Logged("inetctl", 9, "inetctl#9", 0xFFFFFFFF)},
        {{"inetctl", 10}, Logged("inetctl", 10, "inetctl#10", 0xFFFFFFFF)},
        {{"inetctl", 11}, Logged("inetctl", 11, "inetctl#11", 0xFFFFFFFF)},
        {{"modload", 22}, Logged("modload", 22, "SearchModuleByName", 1)},
        {{"cdvdman", 74}, Logged("cdvdman", 74, "sceCdPowerOff", 1)},
        {{"cdvdman", 78}, Logged("cdvdman", 78, "sceCdPOffCallback", 0)},
        {{"ioman", 31}, Logged("ioman", 31, "ioman#31", 0)},
    };
    return HandlerTable(rows.begin(), rows.end());
  }();
  return table;
}

}  // namespace ps2host::iop
