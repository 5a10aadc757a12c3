#include "iop/print_line.h"

#include <cstdio>

namespace ps2host::iop {

void PrintLine(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  if (end == 0) return;
  // One write, so that a line from the IOP never interleaves with other log lines.
  const std::string line = "[iop] " + text.substr(0, end) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace ps2host::iop
