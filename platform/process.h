#pragma once

#include <string>

namespace ps2host::platform {

// Full path of the running executable (UTF-8), or empty when it cannot be found.
std::string ExecutablePath();

// Reads an environment variable; false when it is unset.
bool GetEnvironment(const char* name, std::string* value);

// Flushes the C and C++ standard streams and ends the process at once with the code, without
// running static destructors or atexit handlers (other threads may still be running).
[[noreturn]] void FlushAndExit(int code);

}  // namespace ps2host::platform
