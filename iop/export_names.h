#pragma once

#include <map>
#include <string>

#include "iop/handler_key.h"

namespace ps2host::iop {

// (library, export index) -> export name, from the built-in list; built on first use.
const std::map<HandlerKey, std::string>& ExportNames();

// The export's name, or "?" when the list lacks it.
std::string ExportName(const std::string& library, int index);

}  // namespace ps2host::iop
