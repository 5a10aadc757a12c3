#include "platform/message_box.h"

#include <atomic>
#include <cstdio>

#include <SDL.h>

#include "platform/process.h"

namespace ps2host::platform {

namespace {

std::atomic<MessageBoxOverride> gOverride{nullptr};

bool HasDisplay() {
  std::string value;
  return (GetEnvironment("DISPLAY", &value) && !value.empty()) ||
         (GetEnvironment("WAYLAND_DISPLAY", &value) && !value.empty());
}

Uint32 SdlFlags(MessageBoxKind kind) {
  switch (kind) {
    case MessageBoxKind::kError:
      return SDL_MESSAGEBOX_ERROR;
    case MessageBoxKind::kWarning:
      return SDL_MESSAGEBOX_WARNING;
    case MessageBoxKind::kInformation:
      return SDL_MESSAGEBOX_INFORMATION;
  }
  return SDL_MESSAGEBOX_ERROR;
}

}  // namespace

MessageBoxOverride SetMessageBoxOverride(MessageBoxOverride hook) {
  return gOverride.exchange(hook);
}

void ShowMessageBox(MessageBoxKind kind, const std::string& caption, const std::string& text) {
  if (const MessageBoxOverride hook = gOverride.load()) {
    hook(kind, caption, text);
    return;
  }
  // SDL brings its video driver up for the box by itself, before or after SDL_Init.
  if (HasDisplay() &&
      SDL_ShowSimpleMessageBox(SdlFlags(kind), caption.c_str(), text.c_str(), nullptr) == 0) {
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace ps2host::platform
