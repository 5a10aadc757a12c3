/*
 * Stands in for guest routines by working on the guest's registers and memory directly. Arguments
 * come from a0 and a1 where a routine has them, and an answer goes into v0; the store routine
 * leaves v0 unchanged.
 */
#include "guest/sdk_host_routines.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "guest/guest_memory.h"

namespace ps2host {
namespace {
constexpr uint32_t kTtyMaxBytes = 4096;
}

void KernelModeStoreHost(lifted::Context& context) {
  lifted::Sw(lifted::Word(context, lifted::kA0), context.gprLow[lifted::kA1] & 0xFFFFFFFFu);
}

void GuestTty(lifted::Context& context) {
  const uint32_t address = lifted::Word(context, lifted::kA0);
  const uint32_t length = lifted::Word(context, lifted::kA1);
  if (length == 0) {
    lifted::SetWord(context, lifted::kV0, 0);
    return;
  }
  std::string text;
  const uint32_t wanted = std::min(length, kTtyMaxBytes);
  text.reserve(wanted);
  for (uint32_t i = 0; i < wanted; ++i) {
    text.push_back(static_cast<char>(lifted::Lbu(address + i)));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) std::fprintf(stderr, "[tty] %s\n", text.c_str());
  // Answers the full length even when the text was cut: for 5000, 4096 bytes are read but v0 gets
  // 5000.
  lifted::SetWord(context, lifted::kV0, length);
}

void GsSyncPathHost(lifted::Context& context) { lifted::SetWord(context, lifted::kV0, 0); }

}  // namespace ps2host
