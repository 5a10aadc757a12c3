/*
 * Runs the IOP print calls on the host. Format expands the guest's format string, with arguments
 * from Varargs or from a va_list in memory, and the text goes either to PrintLine or through
 * StoreText into IOP RAM. AddStdioHandlers registers only the printing calls; the sysclib table
 * registers Sprintf and Vsprintf.
 */
#include "iop/stdio_handlers.h"

#include <cstring>
#include <string>

#include "iop/handler_arguments.h"
#include "iop/library_handlers.h"
#include "iop/print_line.h"
#include "iop/printf_formatter.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

constexpr uint32_t kPutsLimit = 1024;

// The text and its NUL as one range in RAM.
void StoreText(Vm& vm, uint32_t buffer, const std::string& text) {
  const uint32_t bytes = static_cast<uint32_t>(text.size()) + 1;
  uint8_t* const at = vm.RamRange(buffer, bytes);
  // The whole range is checked before the first byte is stored, so a buffer that does not fit is
  // never partly written.
  if (at == nullptr) vm.WriteFault(buffer, 0);
  std::memcpy(at, text.c_str(), bytes);
}

}  // namespace

Outcome Printf(Vm& vm, Context& context) {
  const std::string text = Format(vm, context.gpr[kA0], Varargs(vm, context, 1));
  PrintLine(text);
  context.gpr[kV0] = static_cast<uint32_t>(text.size());
  return Outcome::kDone;
}

Outcome Puts(Vm& vm, Context& context) {
  PrintLine(vm.ReadString(context.gpr[kA0], kPutsLimit));
  context.gpr[kV0] = 0;
  return Outcome::kDone;
}

Outcome Sprintf(Vm& vm, Context& context) {
  const std::string text = Format(vm, context.gpr[kA1], Varargs(vm, context, 2));
  // The text is complete on the host before the buffer changes, so an argument string lying in
  // that buffer is still read intact.
  StoreText(vm, context.gpr[kA0], text);
  context.gpr[kV0] = static_cast<uint32_t>(text.size());
  return Outcome::kDone;
}

Outcome Vsprintf(Vm& vm, Context& context) {
  const std::string text = Format(vm, context.gpr[kA1], VaList(vm, context.gpr[kA2]));
  StoreText(vm, context.gpr[kA0], text);
  context.gpr[kV0] = static_cast<uint32_t>(text.size());
  return Outcome::kDone;
}

void AddStdioHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "stdio", {{4, Printf}, {7, Puts}});
  AddLibraryHandlers(table, "sysmem", {{14, Printf}});
}

}  // namespace ps2host::iop
