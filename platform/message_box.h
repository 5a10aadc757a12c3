#pragma once

#include <string>
#include <vector>

namespace ps2host::platform {

enum class MessageBoxKind { kError, kWarning, kInformation };

// Shows a modal message box (SDL's when a display is there) or, without a display or when the box
// cannot be shown, writes "caption: text" to stderr. Returns when the user closed it.
void ShowMessageBox(MessageBoxKind kind, const std::string& caption, const std::string& text);

// The stderr form of the box ("caption: text" and a line break) in one write to the standard
// error descriptor, with neither the C++ streams nor stdio: safe before static initialisers ran,
// and built without SSE4.1 code, so the processor check may call it.
void WriteMessageBeforeStart(const char* caption, const char* text);

// Replaces the box (tests capture boxes without a display). A null hook brings back the real box.
// Returns the hook it replaced.
using MessageBoxOverride = void (*)(MessageBoxKind kind, const std::string& caption,
                                    const std::string& text);
MessageBoxOverride SetMessageBoxOverride(MessageBoxOverride hook);

// A button of a box: the id the box answers when it is chosen; Return or Escape choose the button
// that has that key.
struct MessageBoxButton {
  int id = 0;
  std::string text;
  bool returnKey = false;
  bool escapeKey = false;
};

// Shows a modal box with buttons laid out left to right and answers the chosen button's id, or
// presetAnswer when it is closed otherwise or cannot be shown (without a display the text goes
// to stderr, as above).
int ShowButtonBox(MessageBoxKind kind, const std::string& caption, const std::string& text,
                  const std::vector<MessageBoxButton>& buttons, int presetAnswer);

// Replaces the button box (tests answer it without a display); null brings back the real one.
using ButtonBoxOverride = int (*)(MessageBoxKind kind, const std::string& caption,
                                  const std::string& text,
                                  const std::vector<MessageBoxButton>& buttons, int presetAnswer);
ButtonBoxOverride SetButtonBoxOverride(ButtonBoxOverride hook);

}  // namespace ps2host::platform
