#include "host/log_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/process.h"

namespace ps2host {
namespace {

constexpr const char* kNullDevice = "/dev/null";

}  // namespace

std::string LogFileName;
std::string LogFolder;

bool OpenLogFile(const std::string& path) {
  const std::filesystem::path logPath(path);
  std::filesystem::path previous = logPath;
  previous.replace_extension(".prev.log");
  std::error_code error;
  if (std::filesystem::exists(logPath, error)) {
    std::filesystem::rename(logPath, previous, error);  // a failed rename is not fatal
  }
  std::fflush(stdout);
  std::fflush(stderr);
  platform::KeepStandardError();
  std::freopen(kNullDevice, "w", stdout);
  std::freopen(kNullDevice, "w", stderr);

  // Create (or truncate) first; both streams then append, so their lines interleave in the order
  // they were written instead of overwriting each other.
  std::FILE* created = std::fopen(path.c_str(), "w");
  bool opened = created != nullptr;
  if (opened) {
    std::fclose(created);
    opened = std::freopen(path.c_str(), "a", stdout) != nullptr &&
             std::freopen(path.c_str(), "a", stderr) != nullptr;
    if (!opened) {
      std::freopen(kNullDevice, "w", stdout);
      std::freopen(kNullDevice, "w", stderr);
    }
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return opened;
}

void TellStartingTerminal(const std::string& text) { platform::WriteKeptStandardError(text); }

}  // namespace ps2host
