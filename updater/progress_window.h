#pragma once

#include <memory>
#include <string>

namespace ks2::updater {

// The start-up install's small window: a line or two of text and a close box that asks the
// install to stop. Without a display the text goes to stderr as "[update]" lines.
class ProgressWindow {
 public:
  explicit ProgressWindow(const std::string& title);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Shows the text and handles the window's events.
  void SetText(const std::string& text);
  // The player closed the window.
  bool StopAsked() const { return stopAsked_; }
  void Close();

 private:
  struct Sdl;
  std::unique_ptr<Sdl> sdl_;
  bool stopAsked_ = false;
  std::string lastText_;
};

}  // namespace ks2::updater
