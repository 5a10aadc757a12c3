#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

// An Xvfb of the test's own, found by -displayfd so that parallel tests never share a display.
// The test's DISPLAY names it while it lives.
class XvfbServer final {
 public:
  explicit XvfbServer(const std::string& screen = "1920x1080x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool Running() const { return !name_.empty(); }
  // ":N".
  const std::string& Name() const { return name_; }

 private:
  std::unique_ptr<ps2host::platform::ChildProcess> server_;
  // Reads what the server writes until it ends.
  std::thread drain_;
  std::string name_;
  std::string oldDisplay_;
  bool hadDisplay_ = false;
};

// Runs a tool to its end; its exit code (or -1 when it could not start), output in *output.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr);

// The window's pixels as 8-bit RGB, read by xwd and converted by ImageMagick; empty on failure.
std::vector<uint8_t> CaptureWindowRgb(const std::string& display, unsigned long window, int* width,
                                      int* height);

// Finds the window whose name matches the regular expression (as xdotool search does) and does
// the action on it, finding it again until the action succeeds: a window found while a display
// starts can be replaced a moment later, and its id then names nothing. Gives up once `stop`
// holds (the run has ended; it is asked before each try, so one last try follows) or after the
// limit, which only a hang reaches. The id the action succeeded on, or 0.
unsigned long ActOnWindow(const std::string& nameRegex,
                          const std::function<bool(unsigned long window)>& action,
                          const std::function<bool()>& stop, int limitSeconds = 240);

// The id of the first window whose name matches, 0 when none shows up within the limit.
unsigned long FindWindow(const std::string& nameRegex, int limitSeconds = 60);
