#include "iop/handler_table.h"

#include <stdexcept>

#include "iop/library_handlers.h"
#include "iop_services/network_handlers.h"

namespace ps2host::iop {

void AddLibraryHandlers(HandlerTable& table, const std::string& library,
                        std::initializer_list<std::pair<int, Handler>> rows) {
  for (const auto& [index, handler] : rows) {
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
    AddLibsdHandlers(built);
    AddSifHandlers(built);
    return built;
  }();
  return table;
}

Handler FindHandler(const std::string& library, int index) {
  const HandlerKey key{library, index};
  const HandlerTable& kernel = KernelHandlers();
  if (const auto it = kernel.find(key); it != kernel.end()) return it->second;
  const HandlerTable& network = NetworkHandlers();
  if (const auto it = network.find(key); it != network.end()) return it->second;
  return {};
}

}  // namespace ps2host::iop
