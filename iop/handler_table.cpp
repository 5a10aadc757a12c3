/*
 * Maps a library export to its host handler. The kernel table is filled once, from the library
 * files and then the registered fillers; FindHandler asks it first, then the added tables. A
 * filler must be registered before the first KernelHandlers call, since one added later is not
 * run.
 */
#include "iop/handler_table.h"

#include <stdexcept>
#include <vector>

#include "iop/library_handlers.h"

namespace ps2host::iop {
namespace {

// A function-local static is built on first use, so static initializers in other files can
// register in any order.
std::vector<void (*)(HandlerTable&)>& KernelFillers() {
  static std::vector<void (*)(HandlerTable&)> fillers;
  return fillers;
}

std::vector<const HandlerTable& (*)()>& AddedTables() {
  static std::vector<const HandlerTable& (*)()> tables;
  return tables;
}

}  // namespace

void AddLibraryHandlers(HandlerTable& table, const std::string& library,
                        std::initializer_list<std::pair<int, Handler>> rows) {
  for (const auto& [index, handler] : rows) {
    // emplace leaves an existing row in place, so the rows before the duplicate stay added when
    // this throws.
    if (!table.emplace(HandlerKey{library, index}, handler).second) {
      throw std::logic_error("IOP handler table: " + library + "#" + std::to_string(index) +
                             " added twice");
    }
  }
}

const HandlerTable& KernelHandlers() {
  static const HandlerTable table = [] {
    HandlerTable built;
    AddFixedAnswerHandlers(built);
    AddLoadcoreHandlers(built);
    AddMemoryHandlers(built);
    AddInterruptHandlers(built);
    AddThreadHandlers(built);
    AddSemaphoreHandlers(built);
    AddEventFlagHandlers(built);
    AddMessageBoxHandlers(built);
    AddTimerHandlers(built);
    AddStdioHandlers(built);
    AddSysclibHandlers(built);
    AddIomanHandlers(built);
    AddCdvdmanHandlers(built);
    AddVblankHandlers(built);
    AddSifHandlers(built);
    for (const auto fill : KernelFillers()) fill(built);
    return built;
  }();
  return table;
}

Handler FindHandler(const std::string& library, int index) {
  const HandlerKey key{library, index};
  const HandlerTable& kernel = KernelHandlers();
  if (const auto it = kernel.find(key); it != kernel.end()) return it->second;
  // The list is walked anew on each lookup, so a table added later is still found, but it cannot
  // override an earlier match.
  for (const auto table : AddedTables()) {
    const HandlerTable& added = table();
    if (const auto it = added.find(key); it != added.end()) return it->second;
  }
  return {};
}

void AddKernelHandlerFiller(void (*fill)(HandlerTable& table)) { KernelFillers().push_back(fill); }

void AddHandlerTable(const HandlerTable& (*table)()) { AddedTables().push_back(table); }

}  // namespace ps2host::iop
