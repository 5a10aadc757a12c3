#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "iop/handler.h"
#include "iop/handler_key.h"

namespace ps2host::iop {

using HandlerTable = std::map<HandlerKey, Handler>;

// Adds one library's rows; a key that is already in the table is a build fault and throws
// std::logic_error, so two library files can never silently claim the same export.
void AddLibraryHandlers(HandlerTable& table, const std::string& library,
                        std::initializer_list<std::pair<int, Handler>> rows);

// The host's IOP kernel libraries by (library, export index). Built once, on first use, from
// the Add...Handlers function of each library file (library_handlers.h); never changed after.
const HandlerTable& KernelHandlers();

// The libraries that the floors above the IOP core serve (the sound libraries, the network
// stack) add their rows through these when the program loads: a filler adds rows to the kernel
// table as it is built; a table of its own is looked up after the kernel table, in the order added.
void AddKernelHandlerFiller(void (*fill)(HandlerTable& table));
void AddHandlerTable(const HandlerTable& (*table)());

// The kernel table's handler, else the first added table's that has it, else an empty handler.
Handler FindHandler(const std::string& library, int index);

}  // namespace ps2host::iop
