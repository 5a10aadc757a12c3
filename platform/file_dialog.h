#pragma once

#include <string>
#include <vector>

namespace ps2host::platform {

struct FileDialogRequest {
  std::string title;
  std::string filterDescription;      // e.g. "Disc images (*.iso; *.chd; *.cue; *.bin)"
  std::vector<std::string> patterns;  // e.g. {"*.iso", "*.chd", "*.cue", "*.bin"}
};

// Asks the user for one existing file. True with the chosen path in *chosen; false when the user
// cancelled or no dialog can be shown. For the second, *unavailable (when given) receives why,
// naming what to install where a program is missing; without it the reason goes once to stderr.
// An "All files" filter is offered after the given one, and patterns match regardless of case, as
// on Windows.
bool OpenFileDialog(const std::string& title, const std::string& filterDescription,
                    const std::vector<std::string>& patterns, std::string* chosen,
                    std::string* unavailable = nullptr);

// Replaces the dialog (tests run without a desktop): the hook answers as OpenFileDialog does.
// A null hook brings back the real dialog. Returns the hook it replaced.
using FileDialogOverride = bool (*)(const FileDialogRequest& request, std::string* chosen,
                                    std::string* unavailable);
FileDialogOverride SetFileDialogOverride(FileDialogOverride hook);

}  // namespace ps2host::platform
