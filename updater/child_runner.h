#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ks2::updater {

// Runs a program (argv[0] a path or a name on PATH) and waits at most timeoutMs for it, reading
// its standard output and error into *output (may be null) under the same limit. Its exit code,
// or -1 when it could not start or ran past the time (it is then killed).
int RunAndWait(const std::vector<std::string>& argv, uint32_t timeoutMs, std::string* output);

}  // namespace ks2::updater
