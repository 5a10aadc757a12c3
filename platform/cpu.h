#pragma once

namespace ps2host::platform {

// Whether the processor has SSE4.1 (CPUID leaf 1, ECX bit 19). Built without SSE4.1 code itself,
// so the entry point can ask before anything that needs it runs.
bool HasSse41();

}  // namespace ps2host::platform
