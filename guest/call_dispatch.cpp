/*
 * Resolves guest addresses to host functions and runs them when the inline path in CallGuest
 * cannot. CallGuestSlow first tries the cached slot, then FindFunction (override, loaded overlay,
 * function table), then a search for translated code that the game copied elsewhere, and finally
 * throws. A successful FindFunction lookup fills the slot, so whatever changes the meaning of an
 * address must clear its slot. The switches, the cache and the run report's counters are shared by
 * all these steps.
 */
#include "guest/call_dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/game_identity.h"
#include "guest/guest_call_stack.h"
#include "guest/loaded_executable.h"
#include "guest/notes.h"
#include "guest/overlay_modules.h"
#include "guest/override_map.h"
#include "guest/run_report.h"
#include "guest/scheduler.h"

namespace ps2host {

// Static storage starts zeroed, so each slot begins empty. Addresses 0x10000 apart share a slot:
// 0x00100000 and 0x00110000 evict each other.
DispatchCacheEntry DispatchCache[kDispatchCacheEntries];

namespace detail {

bool dispatchSwitchesOn = false;

void RecordStop(const CallStack& stack) {
  RunReport& report = GetRunReport();
  // RunWithStack calls this at each frame an exception unwinds through, with the stack one shorter
  // every time. Keeping the first report preserves the innermost, complete stack.
  if (!report.stopStack.empty()) return;
  report.stopStack = stack;
  report.interruptedStack = InterruptedCallStack();
}

}  // namespace detail

namespace {

DispatchSwitches switches;

// The records of this unit exist before main, whoever reaches them first.
[[maybe_unused]] const bool madeBeforeMain = [] {
  OverrideMap::Instance();
  OverlayOverrides();
  TheGameIdentity();
  ShouldNote("");
  return true;
}();

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

bool Watched(uint32_t address) {
  const auto& list = switches.watchList;
  return std::find(list.begin(), list.end(), address) != list.end();
}

void PrintWatchEntry(const lifted::Context& c, uint32_t address) {
  using lifted::Word;
  std::fprintf(stderr,
               "[watch] %s a0=%016llX a1=%016llX a2=%016llX a3=%016llX f12=%08X f13=%08X ra=%08X "
               "s0=%08X s1=%08X sp=%08X gp=%08X t0=%08X\n",
               DescribeGuestAddress(address).c_str(),
               static_cast<unsigned long long>(c.gprLow[lifted::kA0]),
               static_cast<unsigned long long>(c.gprLow[lifted::kA1]),
               static_cast<unsigned long long>(c.gprLow[lifted::kA2]),
               static_cast<unsigned long long>(c.gprLow[lifted::kA3]), c.fpr[12], c.fpr[13],
               Word(c, lifted::kRa), Word(c, lifted::kS0), Word(c, lifted::kS1),
               Word(c, lifted::kSp), Word(c, lifted::kGp), Word(c, lifted::kT0));
}

// Not reached when the call throws, so an entry line without its return line marks a call that an
// exception ended.
void PrintWatchReturn(const lifted::Context& c, uint32_t address) {
  using lifted::Word;
  std::fprintf(stderr, "[watch] %s returned v0=%016llX f0=%08X s0=%08X s1=%08X sp=%08X\n",
               DescribeGuestAddress(address).c_str(),
               static_cast<unsigned long long>(c.gprLow[lifted::kV0]), c.fpr[0],
               Word(c, lifted::kS0), Word(c, lifted::kS1), Word(c, lifted::kSp));
}

// Runs what was found for the address through the slow path's counting, tracing and watching.
void RunFound(lifted::Context& context, uint32_t address, HostFunction function,
              DispatchCacheEntry* fill) {
  // The cache slot stores the address of this counter, so callCounts must not move or drop an
  // element while a slot points at it.
  uint64_t& counter = GetRunReport().callCounts[address];
  if (counter++ == 0 || switches.callTrace) {
    std::fprintf(stderr, "[call] %s\n", DescribeGuestAddress(address).c_str());
  }
  // Filled before the function runs, so nested calls to the address already hit. Filling it
  // afterwards could put back a slot that was cleared during the call.
  if (fill != nullptr) *fill = DispatchCacheEntry{address, function, &counter};
  const bool watched = !switches.watchList.empty() && Watched(address);
  if (watched) PrintWatchEntry(context, address);
  detail::RunWithStack(context, address, function);
  if (watched) PrintWatchReturn(context, address);
}

// Address -> the table entry whose code the game copied there (null: none), searched once.
std::unordered_map<uint32_t, const FunctionEntry*>& CopyMap() {
  static std::unordered_map<uint32_t, const FunctionEntry*> map;
  return map;
}

const FunctionEntry* SearchCopy(uint32_t address) {
  EeBus& bus = EeBus::Instance();
  const FunctionEntry* const table = FunctionTable();
  const uint64_t count = FunctionTableCount();
  // Eight bytes is the smallest size compared below, so an address without that much storage can
  // match no entry.
  if (bus.Storage(address, 8) == nullptr || count == 0) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    const FunctionEntry& entry = table[i];
    if (entry.function == nullptr || entry.size < 8 || entry.size > 0xFFFFFFFFu) continue;
    const auto size = static_cast<uint32_t>(entry.size);
    const uint8_t* here = bus.Storage(address, size);
    // Both sides are read from guest memory as it is now, so a copy is recognised only while the
    // original's bytes are still in place. The first matching entry in table order wins.
    const uint8_t* original = bus.Storage(entry.address, size);
    if (here != nullptr && original != nullptr && std::memcmp(here, original, size) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

const FunctionEntry* FindCopy(uint32_t address) {
  auto& map = CopyMap();
  const auto known = map.find(address);
  if (known != map.end()) return known->second;
  const FunctionEntry* const copy = SearchCopy(address);
  // A failed search is stored as null too, which spares the next lookup a scan of the whole table.
  map.emplace(address, copy);
  if (copy != nullptr) {
    NoteOnce("copy " + Hex(address), "code at " + Hex(address) + " is a copy of " +
                                         DescribeGuestAddress(copy->address) +
                                         "; running its translation");
  }
  return copy;
}

}  // namespace

[[noreturn]] void ThrowMissingCode(uint32_t address) {
  const uint32_t origin = CodeOrigin(address);
  if (origin == 0) {
    throw Unimplemented("a call to " + Hex(address) + ", which has no translated function");
  }
  // Recorded only when the origin is known. An origin equal to the address means code in the
  // executable or an overlay that no entry starts at; a different one means bytes copied from
  // there.
  GetRunReport().discoveredCode.push_back(DiscoveredCode{address, origin});
  const std::string reason =
      origin == address ? "no function covers" : "copied from " + Hex(origin) + " at run time";
  throw Unimplemented("a call to " + Hex(address) + ", code " + reason +
                      ", not translated yet (port translates it for the next build)");
}

namespace {

// The overlay entry at the address in a loaded module (or that module's override when
// withOverrides is set); inSomeModule tells whether a loaded module covers the address at all.
const FunctionEntry* FindInOverlays(uint32_t address, bool withOverrides, bool* inSomeModule) {
  const OverlayModule* const modules = OverlayModules();
  const uint64_t count = OverlayModuleCount();
  *inSomeModule = false;
  // Modules may cover the same addresses. A module without a matching entry does not end the
  // search, so the one whose code is really in memory is found.
  for (uint64_t m = 0; m < count; ++m) {
    const OverlayModule& module = modules[m];
    if (address < module.first || address >= module.end) continue;
    *inSomeModule = true;
    const FunctionEntry* const end = module.entries + module.count;
    // The binary search needs each module's entries sorted by ascending address. It yields the
    // first entry not below the address, hence the equality test after it.
    const FunctionEntry* const found = std::lower_bound(
        module.entries, end, address,
        [](const FunctionEntry& entry, uint32_t wanted) { return entry.address < wanted; });
    if (found == end || found->address != address) continue;
    // Compares at most the 16 bytes stored per entry: a size of 12 compares 12, while 400 compares
    // 16. A size of 0 also compares 16.
    const uint32_t n = (found->size >= 1 && found->size <= 15) ? found->size : 16;
    const uint8_t* const guest = EeBus::Instance().Storage(address, n);
    const uint8_t* const prefix = module.codePrefixes + 16 * (found - module.entries);
    if (guest == nullptr || std::memcmp(guest, prefix, n) != 0) continue;
    if (!withOverrides) return found;
    const auto& overrides = OverlayOverrides();
    // The module name is part of the key because an address alone does not tell overlays apart.
    const auto replaced = overrides.find({module.name, address});
    if (replaced != overrides.end()) {
      // The pointer leads into the override map, so it holds only while that override stays in it.
      // The cast relies on both types sharing the layout of the fields that callers read.
      return reinterpret_cast<const FunctionEntry*>(&replaced->second);
    }
    return found;
  }
  return nullptr;
}

// Goes by address range alone; unlike FindInOverlays, it does not compare the bytes in memory.
bool InOverlay(uint32_t address) {
  const OverlayModule* const modules = OverlayModules();
  for (uint64_t m = 0; m < OverlayModuleCount(); ++m) {
    if (address >= modules[m].first && address < modules[m].end) return true;
  }
  return false;
}

}  // namespace

const DispatchSwitches& Dispatch() { return switches; }

// The flag is derived from the switches, so they have to be changed here together; otherwise
// CallGuest would keep using the fast path.
void SetDispatchSwitches(DispatchSwitches wanted) {
  switches = std::move(wanted);
  detail::dispatchSwitchesOn =
      switches.callTrace || switches.callCounting || !switches.watchList.empty();
}

void ClearDispatchCache() { std::memset(DispatchCache, 0, sizeof DispatchCache); }

void CallGuestSlow(lifted::Context& context, uint32_t address, DispatchCacheEntry& entry) {
  // A cached call under the counting or trace switch.
  if (entry.address == address && entry.function != nullptr && switches.watchList.empty()) {
    // RunFound counts the calls that go through a lookup. With all switches off, 1000 calls to an
    // address that keeps its slot therefore count as 1.
    if (switches.callCounting) ++*entry.counter;
    if (switches.callTrace) {
      std::fprintf(stderr, "[call] %s\n", DescribeGuestAddress(address).c_str());
    }
    detail::RunWithStack(context, address, entry.function);
    return;
  }
  const FunctionEntry* const found = FindFunction(address);
  if (found != nullptr && found->function != nullptr) {
    RunFound(context, address, found->function, &entry);
    return;
  }
  const FunctionEntry* const copy = FindCopy(address);
  // A found entry can still have a null function. Without a copy it then fails the next test and
  // ends as missing code.
  const FunctionEntry* const run = copy != nullptr ? copy : found;
  if (run != nullptr && run->function != nullptr) {
    RunFound(context, address, run->function, nullptr);  // copies never enter the cache
    return;
  }
  ThrowMissingCode(address);
}

const FunctionEntry* FindFunction(uint32_t address) {
  if (const GuestOverride* replaced = OverrideMap::Instance().Find(address)) {
    return reinterpret_cast<const FunctionEntry*>(replaced);
  }
  bool inSomeModule = false;
  const FunctionEntry* const overlay = FindInOverlays(address, true, &inSomeModule);
  // Once a loaded module covers the address its answer is final, even null. Falling through to the
  // table could run a translation of code other than what the overlay holds there.
  if (inSomeModule) return overlay;
  return FindTableEntry(address);
}

const FunctionEntry* FindTranslation(uint32_t address) {
  bool inSomeModule = false;
  const FunctionEntry* const overlay = FindInOverlays(address, false, &inSomeModule);
  if (inSomeModule) return overlay;
  return FindTableEntry(address);
}

// The name comes from the current lookup, so it can change as overrides and overlays come and go.
std::string DescribeGuestAddress(uint32_t address) {
  const FunctionEntry* const found = FindFunction(address);
  if (found != nullptr && found->name != nullptr) return Hex(address) + " " + found->name;
  return Hex(address);
}

uint32_t CodeOrigin(uint32_t address) {
  const LoadedExecutableRange range = LoadedExecutable;
  if ((address >= range.first && address < range.end) || InOverlay(address)) return address;
  // The first test keeps the unsigned subtraction from wrapping; the second rejects code shorter
  // than one 32-byte window.
  if (range.end < range.first || range.end - range.first < 32) return 0;
  EeBus& bus = EeBus::Instance();
  const uint8_t* const code = bus.Storage(range.first, range.end - range.first);
  const uint8_t* const here = bus.Storage(address, 32);
  if (code == nullptr || here == nullptr) return 0;
  // Moves by one 4-byte MIPS instruction and compares eight. With 40 bytes of code the offsets
  // tried are 0, 4 and 8, the last window ending exactly at the end.
  for (uint32_t offset = 0; offset + 32 <= range.end - range.first; offset += 4) {
    const uint32_t position = range.first + offset;
    if (position != address && std::memcmp(code + offset, here, 32) == 0) return position;
  }
  return 0;
}

}  // namespace ps2host
