#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace ps2host::platform {

// "Linux 6.1.0-18-amd64, Debian GNU/Linux 12 (bookworm)": the kernel and the distribution's own
// name for itself; "?" when neither can be read.
std::string SystemVersion();

// The processor's brand string (CPUID leaves 0x80000002-4) without leading blanks; "?" when the
// processor does not give one.
std::string ProcessorBrand();

// The machine's installed memory in bytes; 0 when unknown.
uint64_t PhysicalMemoryBytes();

// The local time of t; false when it cannot be made.
bool LocalTime(std::time_t t, std::tm* local);

// The user's home folder; empty when unknown.
std::string HomeFolder();

}  // namespace ps2host::platform
