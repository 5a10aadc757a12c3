/*
 * Puts a message or a question before the user through SDL when a display is configured, and
 * prints it to standard error otherwise. A hook installed through a setter takes over its kind of
 * box entirely, before the display is even looked for. A question that nobody could answer yields
 * the caller's preset answer. One writer stands apart from this path and uses neither the hooks,
 * SDL nor stdio.
 */
#include "platform/message_box.h"

#include <unistd.h>
#include <atomic>

#include <cerrno>
#include <cstdio>

#include <SDL.h>

#include "platform/process.h"

namespace ps2host::platform {

namespace {

// Atomic, so one thread can swap the hook while another is about to show a box; null means no
// hook.
std::atomic<MessageBoxOverride> gOverride{nullptr};
std::atomic<ButtonBoxOverride> gButtonOverride{nullptr};

// A variable that is set but empty counts as no display.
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

__attribute__((target("no-sse4.1"))) void WriteMessageBeforeStart(const char* caption,
                                                                  const char* text) {
  char line[512];
  size_t length = 0;
  for (const char* part : {caption, ": ", text, "\n"}) {
    for (; *part != '\0' && length < sizeof line - 1; ++part) line[length++] = *part;
  }
  // Long input fills the buffer at 511 bytes and may lose its newline, so the last byte kept is
  // given up for one.
  if (line[length - 1] != '\n') line[length - 1] = '\n';
  for (size_t done = 0; done < length;) {
    const ssize_t wrote = ::write(STDERR_FILENO, line + done, length - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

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

ButtonBoxOverride SetButtonBoxOverride(ButtonBoxOverride hook) {
  return gButtonOverride.exchange(hook);
}

int ShowButtonBox(MessageBoxKind kind, const std::string& caption, const std::string& text,
                  const std::vector<MessageBoxButton>& buttons, int presetAnswer) {
  if (const ButtonBoxOverride hook = gButtonOverride.load()) {
    return hook(kind, caption, text, buttons, presetAnswer);
  }
  if (HasDisplay()) {
    std::vector<SDL_MessageBoxButtonData> data;
    for (const MessageBoxButton& button : buttons) {
      Uint32 flags = 0;
      if (button.returnKey) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
      if (button.escapeKey) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      // Only the pointer to the label is stored, so the caller's buttons must stay unchanged until
      // the box closes.
      data.push_back(SDL_MessageBoxButtonData{flags, button.id, button.text.c_str()});
    }
    const SDL_MessageBoxData box{SdlFlags(kind) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT,
                                 nullptr,
                                 caption.c_str(),
                                 text.c_str(),
                                 static_cast<int>(data.size()),
                                 data.data(),
                                 nullptr};
    int answer = presetAnswer;
    // SDL answers -1 when the box is closed without a button, which becomes the preset answer;
    // button ids must therefore not be negative.
    if (SDL_ShowMessageBox(&box, &answer) == 0) return answer < 0 ? presetAnswer : answer;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  return presetAnswer;
}

}  // namespace ps2host::platform
