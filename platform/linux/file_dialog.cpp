#include "platform/file_dialog.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <utility>

#include "platform/process.h"

namespace ps2host::platform {

namespace {

std::atomic<FileDialogOverride> gOverride{nullptr};

bool HasDisplay() {
  std::string value;
  return (GetEnvironment("DISPLAY", &value) && !value.empty()) ||
         (GetEnvironment("WAYLAND_DISPLAY", &value) && !value.empty());
}

bool PrefersKde() {
  std::string desktop;
  return GetEnvironment("XDG_CURRENT_DESKTOP", &desktop) &&
         desktop.find("KDE") != std::string::npos;
}

// Both tools split filter texts at '|' and line breaks, and a pattern list at blanks: a pattern
// loses those characters, so that it stays one pattern of its own filter.
std::string CleanPattern(const std::string& pattern) {
  std::string clean;
  for (const char c : pattern) {
    if (c != '|' && c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
  }
  return clean;
}

// Windows matches filters regardless of case; the Linux dialogs do not, so offer both spellings.
std::vector<std::string> PatternsAnyCase(const std::vector<std::string>& patterns) {
  std::vector<std::string> result;
  for (const std::string& given : patterns) {
    const std::string pattern = CleanPattern(given);
    if (pattern.empty()) continue;
    result.push_back(pattern);
    std::string upper = pattern;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != pattern) result.push_back(upper);
  }
  return result;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// Both tools split filter texts at '|' and line breaks; a description must not contain them.
std::string FilterName(const std::string& description) {
  std::string name = description;
  for (char& c : name) {
    if (c == '|' || c == '\n' || c == '\r') c = ' ';
  }
  return name;
}

std::vector<std::string> ZenityArguments(const std::string& program,
                                         const FileDialogRequest& request) {
  std::vector<std::string> arguments = {program, "--file-selection", "--title=" + request.title};
  const std::vector<std::string> patterns = PatternsAnyCase(request.patterns);
  if (!patterns.empty()) {
    arguments.push_back("--file-filter=" + FilterName(request.filterDescription) + " | " +
                        Joined(patterns, " "));
  }
  arguments.push_back("--file-filter=All files | *");
  return arguments;
}

std::vector<std::string> KdialogArguments(const std::string& program,
                                          const FileDialogRequest& request) {
  std::string filter;
  const std::vector<std::string> patterns = PatternsAnyCase(request.patterns);
  if (!patterns.empty()) {
    filter = Joined(patterns, " ") + "|" + FilterName(request.filterDescription) + "\n";
  }
  filter += "*|All files";
  return {program, "--title", request.title, "--getopenfilename", ".", filter};
}

enum class ToolResult { kChosen, kCancelled, kFailed };

ToolResult RunTool(const std::vector<std::string>& arguments, std::string* chosen) {
  SpawnOptions options;
  options.captureOutput = true;
  std::string error;
  const auto child = SpawnProcess(arguments, options, &error);
  if (!child) {
    std::fprintf(stderr, "[platform] open-file dialog: %s\n", error.c_str());
    return ToolResult::kFailed;
  }
  std::string output;
  const bool read = child->ReadOutput(&output);
  int exitCode = -1;
  child->Wait(-1, &exitCode);
  // Both tools answer 1 for a cancelled dialog; anything else but 0 is a failure to show one.
  if (exitCode == 1) return ToolResult::kCancelled;
  if (exitCode != 0 || !read) {
    std::fprintf(stderr, "[platform] open-file dialog: %s ended with code %d\n",
                 arguments[0].c_str(), exitCode);
    return ToolResult::kFailed;
  }
  // The path is the one line printed; a file name may itself end in spaces, so only the line
  // break is taken off.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  if (output.empty()) return ToolResult::kCancelled;
  if (chosen) *chosen = output;
  return ToolResult::kChosen;
}

}  // namespace

FileDialogOverride SetFileDialogOverride(FileDialogOverride hook) {
  return gOverride.exchange(hook);
}

bool OpenFileDialog(const std::string& title, const std::string& filterDescription,
                    const std::vector<std::string>& patterns, std::string* chosen,
                    std::string* unavailable) {
  const FileDialogRequest request{title, filterDescription, patterns};
  if (const FileDialogOverride hook = gOverride.load()) return hook(request, chosen, unavailable);
  const auto cannotShow = [unavailable](const std::string& why) {
    if (unavailable != nullptr) {
      *unavailable = why;
    } else {
      std::fprintf(stderr, "[platform] open-file dialog: %s; counted as cancelled\n", why.c_str());
    }
    return false;
  };
  if (!HasDisplay()) return cannotShow("no display");
  struct Tool {
    const char* name;
    std::vector<std::string> (*arguments)(const std::string&, const FileDialogRequest&);
  };
  Tool tools[] = {{"zenity", &ZenityArguments}, {"kdialog", &KdialogArguments}};
  if (PrefersKde()) std::swap(tools[0], tools[1]);
  bool anyTool = false;
  for (const Tool& tool : tools) {
    const std::string program = FindProgram(tool.name);
    if (program.empty()) continue;
    anyTool = true;
    const ToolResult result = RunTool(tool.arguments(program, request), chosen);
    if (result != ToolResult::kFailed) return result == ToolResult::kChosen;
  }
  if (!anyTool) {
    return cannotShow(
        "neither zenity nor kdialog is installed (the package zenity, or kdialog, brings one)");
  }
  return cannotShow("no tool could show it");
}

}  // namespace ps2host::platform
