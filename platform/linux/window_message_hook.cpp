#include "platform/window_message_hook.h"

namespace ps2host::platform {

// The X11 window manager moves and sizes windows itself.
bool InstallWindowMessageHook(uint64_t, WindowMessageHook) { return false; }

}  // namespace ps2host::platform
