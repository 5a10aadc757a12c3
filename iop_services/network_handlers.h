#pragma once

#include "iop/handler_table.h"

namespace ps2host::iop {

// The host handlers of the network libraries and their fixed-answer companions, by (library,
// export index); FindHandler consults it only for keys the kernel table lacks. Built on first use.
const HandlerTable& NetworkHandlers();

}  // namespace ps2host::iop
