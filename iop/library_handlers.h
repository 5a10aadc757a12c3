#pragma once

#include "iop/handler_table.h"

namespace ps2host::iop {

// One function per library file, each adding that library's rows to the kernel table. A new
// library file declares its function here and adds one line to KernelHandlers.

// Exports that answer a fixed value and do nothing else (sifman, sifcmd, cdvdman, loadcore,
// libsd rows).
void AddFixedAnswerHandlers(HandlerTable& table);
// loadcore RegisterLibraryEntries.
void AddLoadcoreHandlers(HandlerTable& table);
// sysmem heap rows and intrman.
void AddMemoryHandlers(HandlerTable& table);
void AddInterruptHandlers(HandlerTable& table);
// thbase, thsemap, thevent, thmsgbx.
void AddThreadHandlers(HandlerTable& table);
void AddSemaphoreHandlers(HandlerTable& table);
void AddEventFlagHandlers(HandlerTable& table);
void AddMessageBoxHandlers(HandlerTable& table);
// timrman.
void AddTimerHandlers(HandlerTable& table);
// stdio printf and puts, and sysmem Kprintf.
void AddStdioHandlers(HandlerTable& table);
// sysclib: characters, memory, strings, sprintf and vsprintf.
void AddSysclibHandlers(HandlerTable& table);
// ioman over the cdrom device.
void AddIomanHandlers(HandlerTable& table);
// cdvdman sceCdRead, sceCdGetDiskType, sceCdDiskReady.
void AddCdvdmanHandlers(HandlerTable& table);
// vblank waits.
void AddVblankHandlers(HandlerTable& table);
// sifman DMA and sifcmd commands and RPC.
void AddSifHandlers(HandlerTable& table);

}  // namespace ps2host::iop
