#pragma once

namespace ps2host {

// Lets the window answer its events while the EE thread waits for other threads.
void KeepWindowAlive();

}  // namespace ps2host
