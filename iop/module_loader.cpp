/*
 * Loads an IRX module into IOP RAM and runs its start routine on a temporary thread. The parsed
 * image is copied to an allocated block, its addresses are moved to that base, and each import
 * stub is rewritten either to a syscall that reaches a host handler or to a jump into another
 * module. The start thread then gets its arguments and runs through the shared run loop until it
 * is dormant. Libraries that modules register are kept in the Vm by name, so a module has to
 * register its exports before the modules that import them are loaded.
 */
#include "iop/module_loader.h"

#include <algorithm>
#include <cstdio>

#include "guest/notes.h"
#include "iop/export_names.h"
#include "iop/handler_table.h"
#include "iop/iop_clock.h"
#include "iop/irx_image.h"
#include "iop/library_handlers.h"
#include "iop/run_loop.h"
#include "iop/vm.h"
#include "platform/clock.h"

namespace ps2host::iop {
namespace {

constexpr uint32_t kImportMarker = 0x41E00000;
constexpr uint32_t kStubReturn = 0x03E00008;  // jr ra
constexpr uint32_t kStubIndexOp = 0x2400;     // addiu zero, zero, index
constexpr uint32_t kSyscallFunct = 12;
constexpr uint32_t kJump = 0x08000000;
constexpr uint32_t kStartStackBytes = 4096;
constexpr int32_t kStartPriority = 8;
// Run counts executed interpreter instructions against this.
constexpr uint64_t kRunBudget = 20000000;
constexpr uint64_t kWaitStepNs = 200000;

// Names stop at a NUL, after 8 characters, or at the first address outside RAM.
std::string LibraryName(const Vm& vm, uint32_t address) { return vm.ReadString(address, 8); }

// The image's addresses count from 0, so each entry adds the load base to the word it names, in
// place. Running it twice over the same memory would add the base twice.
void Relocate(Vm& vm, const std::string& name, const IrxImage& image, uint32_t base) {
  for (const auto& section : image.relocationSections) {
    // Each HI16 pairs with the first LO16 after it in its section.
    std::vector<int64_t> nextLo16(section.size(), -1);
    int64_t following = -1;
    // Walking backwards lets one pass find every partner: for the types HI16, HI16, LO16 the
    // result is 2, 2, -1.
    for (size_t i = section.size(); i-- > 0;) {
      nextLo16[i] = following;
      if (section[i].type == kRelocationLo16) following = static_cast<int64_t>(i);
    }
    for (size_t i = 0; i < section.size(); ++i) {
      const Relocation& r = section[i];
      const uint32_t target = base + r.offset;
      uint32_t w = vm.ReadWord(target);
      switch (r.type) {
        case kRelocationNone:
          break;
        case kRelocation32:
          w += base;
          break;
        case kRelocation26:
          // The low 26 bits hold the target divided by 4, so the base is divided too and the
          // opcode bits stay. With base 0x10000, a field of 0x100 becomes 0x4100, which is address
          // 0x10400.
          w = (w & 0xFC000000u) | ((w + (base >> 2)) & 0x03FFFFFFu);
          break;
        case kRelocationHi16: {
          int32_t lo = 0;
          if (nextLo16[i] >= 0) {
            const uint32_t partner = base + section[static_cast<size_t>(nextLo16[i])].offset;
            // The partner comes later in this forward pass, so its low half is still the
            // unrelocated one. It is sign-extended because the CPU adds it as a signed number.
            lo = static_cast<int16_t>(vm.ReadWord(partner) & 0xFFFF);
          }
          // Adding 0x8000 rounds the high half up when the low half will count as negative. High
          // 1, low 0x9000 and base 0x20000 give 0x31000, so the high half is 3; 0x30000 - 0x7000
          // is 0x29000, the old address 0x9000 plus the base.
          const uint32_t full = (w << 16) + base + 0x8000u + static_cast<uint32_t>(lo);
          w = (w & 0xFFFF0000u) | (full >> 16);
          break;
        }
        case kRelocationLo16:
          w = (w & 0xFFFF0000u) | ((w + base) & 0xFFFFu);
          break;
        default:
          Fail(name + ": relocation type " + std::to_string(r.type));
      }
      vm.WriteWord(target, w);
    }
  }
}

// The module-bound target of (library, index), or 0 when no module exports that far.
uint32_t ModuleExport(const Vm& vm, const std::string& library, uint32_t index) {
  const auto exported = vm.exportedLibraries.find(library);
  if (exported == vm.exportedLibraries.end()) return 0;
  uint32_t function = 0;
  // Function addresses start 20 bytes into the export table and a zero word ends them. The walk
  // starts at slot 0 because reading slot index directly could pick up a word beyond that end.
  for (uint32_t k = 0; k <= index; ++k) {
    function = vm.ReadWord(exported->second + 20 + 4 * k);
    if (function == 0) return 0;
  }
  return function;
}

// The failure is put off until the function is called, so a module may import functions the host
// lacks as long as it does not use them.
Handler MissingExport(const std::string& library, uint32_t index, const std::string& exportName) {
  const std::string text = "library function " + library + "#" + std::to_string(index) + " (" +
                           exportName + ") is not implemented";
  return [text](Vm&, Context&) -> Outcome { Fail(text); };
}

void BindImports(Vm& vm, const std::string& name, uint32_t base, uint32_t fileSize) {
  // 64 bits, so that neither the end nor the stub positions wrap around.
  const uint64_t end = static_cast<uint64_t>(base) + fileSize;
  std::vector<std::string> missing;
  // Looks at every aligned word for the marker. A table has a 20-byte header with the library name
  // at offset 12, and its stubs follow as pairs of instructions.
  for (uint64_t u = base; u + 20 <= end; u += 4) {
    if (vm.ReadWord(static_cast<uint32_t>(u)) != kImportMarker) continue;
    const std::string library = LibraryName(vm, static_cast<uint32_t>(u + 12));
    // Stubs never leave the module's file bytes.
    for (uint64_t s = u + 20; s + 8 <= end; s += 8) {
      const uint32_t stub = static_cast<uint32_t>(s);
      const uint32_t second = vm.ReadWord(stub + 4);
      // The first pair that is not a stub ends this table.
      if (vm.ReadWord(stub) != kStubReturn || (second >> 16) != kStubIndexOp) break;
      const uint32_t index = second & 0xFFFF;
      const int key = static_cast<int>(index);
      // A host handler wins over a module's export of the same library and index.
      Handler handler = FindHandler(library, key);
      const std::string exportName = ExportName(library, key);
      if (!handler) {
        if (const uint32_t function = ModuleExport(vm, library, index); function != 0) {
          vm.importSites[stub] = ImportSite{library, key};
          // A plain jump leaves ra alone, so the function returns straight to the stub's caller.
          // For 0x00012340 the word is 0x080048D0; the zero after it is a nop for the delay slot.
          vm.WriteWord(stub, kJump | ((function >> 2) & 0x03FFFFFFu));
          vm.WriteWord(stub + 4, 0);
          continue;
        }
        const std::string entry = library + "#" + std::to_string(index) + " " + exportName;
        missing.push_back(entry);
        handler = MissingExport(library, index, exportName);
      }
      vm.importSites[stub] = ImportSite{library, key};
      // The handler's place in boundHandlers becomes the syscall code, so entries there must keep
      // their positions while any stub refers to them.
      const uint32_t code = Vm::kFirstHandlerCode + static_cast<uint32_t>(vm.boundHandlers.size());
      vm.boundHandlers.push_back(std::move(handler));
      vm.WriteWord(stub, (code << 6) | kSyscallFunct);
    }
  }
  for (const std::string& entry : missing) {
    // The key leaves out the module's name, so a function that several modules lack is noted once.
    NoteOnce("iop missing " + entry,
             "IOP: " + name + " imports " + entry + ", which the host lacks");
  }
}

// argv for the start routine: the name, then the NUL-separated pieces of args (empty ones
// dropped). Answers the block's address and the count.
uint32_t BuildArguments(Vm& vm, const std::string& name, const std::vector<uint8_t>& args,
                        uint32_t* count) {
  std::vector<std::string> strings{name};
  std::string piece;
  for (const uint8_t byte : args) {
    if (byte != 0) {
      piece.push_back(static_cast<char>(byte));
      continue;
    }
    if (!piece.empty()) strings.push_back(piece);
    piece.clear();
  }
  // The last piece may come without its NUL. For the name "m" and the bytes a, NUL, NUL, b the
  // strings are m, a and b, and the count is 3.
  if (!piece.empty()) strings.push_back(piece);

  uint64_t bytes = 4ull * (strings.size() + 1);
  for (const std::string& s : strings) bytes += s.size() + 1;
  // Compared in 64 bits before the cast, so a huge argument list cannot wrap to a small block.
  if (bytes > Vm::kHeapBytes) Fail("no IOP memory for " + name);
  const uint32_t argv = vm.Allocate(static_cast<uint32_t>(bytes));
  if (argv == 0) Fail("no IOP memory for " + name);
  uint32_t at = argv + 4u * static_cast<uint32_t>(strings.size() + 1);
  for (size_t k = 0; k < strings.size(); ++k) {
    vm.WriteWord(argv + 4u * static_cast<uint32_t>(k), at);
    for (const char c : strings[k]) vm.WriteByte(at++, static_cast<uint8_t>(c));
    vm.WriteByte(at++, 0);
  }
  *count = static_cast<uint32_t>(strings.size());
  return argv;
}

void RunStartRoutine(Vm& vm, const std::string& name, uint32_t id,
                     const StartRoutineLimits& limits) {
  const uint64_t deadlineUs = NowUs() + limits.iopUs;
  const uint64_t realDeadlineNs = platform::MonotonicNs() + limits.realNs;
  // The run loop sets kDormant when the routine returns into kThreadEndTrap.
  const auto finished = [&] { return vm.threads.at(id).waitKind == kDormant; };
  while (!finished() && NowUs() < deadlineUs && platform::MonotonicNs() < realDeadlineNs) {
    Run(vm, kRunBudget);
    if (finished()) break;
    // Run comes back early when no thread is ready; the pause lets time pass for a routine that is
    // waiting.
    platform::SleepForNs(kWaitStepNs);
  }
  if (!finished()) Fail(name + "'s start routine did not finish");
}

}  // namespace

bool LoadModule(const std::string& name, const std::vector<uint8_t>& image,
                const std::vector<uint8_t>& args, int* result) {
  return LoadModule(TheVm(), name, image, args, result);
}

bool LoadModule(Vm& vm, const std::string& name, const std::vector<uint8_t>& file,
                const std::vector<uint8_t>& args, int* result, const StartRoutineLimits& limits) {
  const std::optional<IrxImage> image = ParseIrxImage(file, nullptr);
  // Nothing has been allocated yet, so a rejected image leaves the Vm as it was.
  if (!image) return false;

  const uint32_t base = vm.Allocate(image->memorySize);
  if (base == 0) Fail("no IOP memory for " + name);
  uint8_t* const segment = vm.RamRange(base, image->memorySize);
  if (segment == nullptr) Fail("no IOP memory for " + name);
  std::copy_n(file.begin() + image->segmentOffset, image->fileSize, segment);

  Relocate(vm, name, *image, base);
  BindImports(vm, name, base, image->fileSize);

  uint32_t count = 0;
  const uint32_t argv = BuildArguments(vm, name, args, &count);
  const uint32_t entry = base + image->entry;
  char message[160];
  std::snprintf(message, sizeof message, "IOP: running %s at 0x%08X (%u bytes), entry 0x%08X",
                name.c_str(), base, image->memorySize, entry);
  NoteOnce("iop run " + name, message);

  const uint32_t stack = vm.Allocate(kStartStackBytes);
  if (stack == 0) Fail("no IOP memory for " + name);
  const uint32_t id = vm.nextObjectId++;
  Thread& thread = vm.threads[id];
  thread.id = id;
  thread.priority = kStartPriority;
  thread.entryAddress = entry;
  thread.stackBase = stack;
  thread.stackSize = kStartStackBytes;
  thread.registers.gpr[kA0] = count;
  thread.registers.gpr[kA1] = argv;
  // The 16 bytes above sp are the save area that the MIPS calling convention lets a function use
  // for a0 to a3.
  thread.registers.gpr[kSp] = stack + kStartStackBytes - 16;
  // Returning from the start routine lands on this trap, which is how its end is noticed.
  thread.registers.gpr[kRa] = kThreadEndTrap;
  thread.registers.gpr[kGp] = image->gp ? *image->gp + base : 0;
  thread.registers.pc = entry;
  thread.registers.nextPc = entry + 4;
  vm.MakeReady(thread);

  RunStartRoutine(vm, name, id, limits);

  *result = static_cast<int>(vm.threads.at(id).registers.gpr[kV0]);
  // The result has been read from the thread's registers by now, so its stack and record can go.
  vm.Free(stack);
  vm.threads.erase(id);
  // Gives threads that the module left ready a turn before the caller goes on.
  Run(vm, kRunBudget);
  return true;
}

Outcome RegisterLibrary(Vm& vm, Context& context) {
  const uint32_t table = context.gpr[kA0];
  const std::string name = LibraryName(vm, table + 12);
  // A second registration under the same name replaces the table for later imports; stubs already
  // bound keep their old jump.
  vm.exportedLibraries[name] = table;
  NoteOnce("iop exports " + name, "IOP: a module exports the library " + name);
  context.gpr[kV0] = 0;
  return Outcome::kDone;
}

void AddLoadcoreHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "loadcore", {{6, RegisterLibrary}});
}

}  // namespace ps2host::iop
