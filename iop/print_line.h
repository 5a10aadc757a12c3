#pragma once

#include <string>

namespace ps2host::iop {

// One line of IOP console text to the host's log as "[iop] text": the line ends the IOP code
// put at its end go, and a text of nothing but line ends prints nothing.
void PrintLine(const std::string& text);

}  // namespace ps2host::iop
