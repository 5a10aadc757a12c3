#include "launcher/shell_services.h"

#include <filesystem>
#include <system_error>

#include "platform/crash_launch.h"
#include "platform/file_dialog.h"

namespace ps2host {

std::string ChooseDiscImage(const std::string& title) {
  std::string chosen;
  if (!platform::OpenFileDialog(title.empty() ? "Choose your disc image" : title,
                                "Disc images (*.iso; *.chd; *.cue; *.bin)",
                                {"*.iso", "*.chd", "*.cue", "*.bin"}, &chosen)) {
    return {};
  }
  return chosen;
}

bool OpenInShell(const std::string& folder) {
  if (folder.empty()) return false;
  const std::filesystem::path path(folder);
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // The folder comes from the settings file: whatever else it names (a script, a program) must
  // not reach the opener, which would run it.
  if (!std::filesystem::is_directory(path, error)) return false;
  // Absolute, so that a folder named like an option ("-x") stays a folder to the opener.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return false;
  return platform::OpenWithDesktop(absolute.string());
}

}  // namespace ps2host
