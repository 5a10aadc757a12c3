#include "display/keep_window_alive.h"

namespace ps2host {

// The window pumps its own events on its thread for now, so a waiting EE has nothing to do here.
void KeepWindowAlive() {}

}  // namespace ps2host
