#include "host/entry.h"

#include "platform/cpu.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace ps2host {

[[gnu::target("arch=x86-64")]] void ProcessEntry() {
  if (platform::HasSse41()) return;
  // Nothing here may need a static initialiser: the C++ streams do not exist yet.
  platform::WriteMessageBeforeStart("Processor not supported",
                                    "This build needs a processor with SSE4.1 (2008 or later).");
  platform::ExitBeforeStart(70);
}

namespace {

// The dynamic loader calls .preinit_array entries of the executable before .init_array, where
// the static initialisers live.
[[gnu::section(".preinit_array"), gnu::used]] void (*const kProcessEntry)() = ProcessEntry;

}  // namespace
}  // namespace ps2host
