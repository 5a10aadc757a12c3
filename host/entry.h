#pragma once

namespace ps2host {

// Runs before any static initialiser: refuses a processor without SSE4.1 with the message on
// stderr and exit code 70, since the code built for SSE4.1 may already fault in the initialisers.
void ProcessEntry();

}  // namespace ps2host
