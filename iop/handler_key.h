#pragma once

#include <string>
#include <utility>

namespace ps2host::iop {

// (library name as the import table spells it, export index); orders by name, then index.
using HandlerKey = std::pair<std::string, int>;

}  // namespace ps2host::iop
