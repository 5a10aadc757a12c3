#include "platform/message_box.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include <SDL.h>

#include "platform/win32/wide_text.h"

namespace ps2host::platform {
namespace {

std::atomic<MessageBoxOverride> gOverride{nullptr};
std::atomic<ButtonBoxOverride> gButtonOverride{nullptr};

UINT IconOf(MessageBoxKind kind) {
  switch (kind) {
    case MessageBoxKind::kError:
      return MB_ICONERROR;
    case MessageBoxKind::kWarning:
      return MB_ICONWARNING;
    case MessageBoxKind::kInformation:
      return MB_ICONINFORMATION;
  }
  return MB_ICONERROR;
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

void WriteToErrors(const std::string& caption, const std::string& text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace

__attribute__((target("no-sse4.1"))) void WriteMessageBeforeStart(const char* caption,
                                                                  const char* text) {
  char line[512];
  size_t length = 0;
  for (const char* part : {caption, ": ", text, "\n"}) {
    for (; *part != '\0' && length < sizeof line - 1; ++part) line[length++] = *part;
  }
  if (line[length - 1] != '\n') line[length - 1] = '\n';
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  for (size_t done = 0; done < length;) {
    DWORD wrote = 0;
    if (!WriteFile(error, line + done, static_cast<DWORD>(length - done), &wrote, nullptr) ||
        wrote == 0) {
      return;
    }
    done += wrote;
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
  // Without a desktop (a service, wine without a display) the box returns at once, and it
  // cannot tell whether anyone saw it: the text also goes to the standard error, when there is
  // one (a program started from a console or with its output redirected).
  WriteToErrors(caption, text);
  MessageBoxW(nullptr, win32::Widen(text).c_str(), win32::Widen(caption).c_str(),
              MB_OK | MB_SETFOREGROUND | MB_TOPMOST | IconOf(kind));
}

ButtonBoxOverride SetButtonBoxOverride(ButtonBoxOverride hook) {
  return gButtonOverride.exchange(hook);
}

int ShowButtonBox(MessageBoxKind kind, const std::string& caption, const std::string& text,
                  const std::vector<MessageBoxButton>& buttons, int presetAnswer) {
  if (const ButtonBoxOverride hook = gButtonOverride.load()) {
    return hook(kind, caption, text, buttons, presetAnswer);
  }
  // Buttons with texts of their own: SDL's box draws them with a dialog template of its own.
  std::vector<SDL_MessageBoxButtonData> data;
  for (const MessageBoxButton& button : buttons) {
    Uint32 flags = 0;
    if (button.returnKey) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (button.escapeKey) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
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
  if (SDL_ShowMessageBox(&box, &answer) == 0) return answer < 0 ? presetAnswer : answer;
  WriteToErrors(caption, text);
  return presetAnswer;
}

}  // namespace ps2host::platform
