/*
 * Gives tests a private X display and the means to find and photograph windows on it. XvfbServer
 * starts the server, learns its display number and points DISPLAY at it until destruction, so
 * programs started in between open there. The window helpers run command-line tools through
 * RunTool and read their exit codes and output. Since DISPLAY belongs to the whole process,
 * servers whose lifetimes overlap must end in reverse order of starting.
 */
#include "tests/support/x_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

XvfbServer::XvfbServer(const std::string& screen) {
  // Its chatter goes to our pipe, not the test's streams: a server that outlives a crashed test
  // must not hold the test runner's output open.
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string error;
  server_ = ps2host::platform::SpawnProcess(
      {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, options,
      &error);
  if (!server_) {
    ADD_FAILURE() << "Xvfb: " << error;
    return;
  }
  // -displayfd writes the display's number on a line of its own, among the server's warnings.
  std::string line;
  while (server_->ReadOutputLine(&line)) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) break;
    // Cleared so that a line left empty after the loop means the output ended without a display
    // number.
    line.clear();
  }
  if (line.empty()) {
    ADD_FAILURE() << "Xvfb reported no display";
    return;
  }
  name_ = ":" + line;
  // Keeps emptying the pipe for the server's lifetime; once full, it would block the server on its
  // next message.
  drain_ = std::thread([this] { server_->ReadOutput(nullptr); });
  hadDisplay_ = ps2host::platform::GetEnvironment("DISPLAY", &oldDisplay_);
  ps2host::platform::SetEnvironment("DISPLAY", name_.c_str());
}

XvfbServer::~XvfbServer() {
  ps2host::platform::SetEnvironment("DISPLAY", hadDisplay_ ? oldDisplay_.c_str() : nullptr);
  if (!server_) return;
  // Killed before the join, because the drain thread returns only when the server's output closes.
  server_->Kill();
  server_->Wait(5000000000LL, nullptr);
  if (drain_.joinable()) drain_.join();
}

int RunTool(const std::vector<std::string>& argv, std::string* output) {
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  auto child = ps2host::platform::SpawnProcess(argv, options);
  if (!child) return -1;
  std::string text;
  // Read before waiting, so a tool with much output cannot stall on a full pipe.
  child->ReadOutput(&text);
  int code = -1;
  if (!child->Wait(60000000000LL, &code)) {
    child->Kill();
    child->Wait(-1, nullptr);
    return -1;
  }
  if (output) *output = text;
  return code;
}

// Returns 8-bit RGB, three bytes a pixel, or nothing if a step fails; width and height may already
// be written by then.
std::vector<uint8_t> CaptureWindowRgb(const std::string& display, unsigned long window, int* width,
                                      int* height) {
  const std::filesystem::path folder = testing::TempDir();
  const std::string xwd = (folder / "capture.xwd").string();
  const std::string rgb = (folder / "capture.rgb").string();
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", window);
  if (RunTool({"xwd", "-display", display, "-id", id, "-silent", "-out", xwd}) != 0) return {};
  std::string size;
  if (RunTool({"identify", "-format", "%w %h", "xwd:" + xwd}, &size) != 0) return {};
  if (std::sscanf(size.c_str(), "%d %d", width, height) != 2) return {};
  if (RunTool({"convert", "xwd:" + xwd, "-depth", "8", "rgb:" + rgb}) != 0) return {};
  std::ifstream in(rgb, std::ios::binary);
  std::vector<uint8_t> pixels{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A 640 by 480 window must give exactly 921600 bytes.
  if (pixels.size() != static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3) return {};
  return pixels;
}

unsigned long ActOnWindow(const std::string& nameRegex,
                          const std::function<bool(unsigned long window)>& action,
                          const std::function<bool()>& stop, int limitSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (std::chrono::steady_clock::now() < end) {
    // Sampled before the search, so one more search follows the moment stop turns true and a
    // window that appeared just before it is still found.
    const bool stopped = stop();
    std::string found;
    if (RunTool({"xdotool", "search", "--name", nameRegex}, &found) == 0) {
      // Parsing stops at the first newline, so of several matches only the first listed is tried.
      const unsigned long window = std::strtoul(found.c_str(), nullptr, 10);
      // When the action declines, the loop searches again after the pause, until stop or the time
      // limit.
      if (window != 0 && action(window)) return window;
    }
    if (stopped) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

unsigned long FindWindow(const std::string& nameRegex, int limitSeconds) {
  return ActOnWindow(
      nameRegex, [](unsigned long) { return true; }, [] { return false; }, limitSeconds);
}
