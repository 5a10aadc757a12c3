/*
 * Picks the front-end mode from the argument count and, when there are no arguments, from the
 * launcher hook and the environment value, then spells that mode out as the option list that main
 * hands to HostMain behind argument 0.
 */
#include "host/mode_choice.h"

#include <cstring>

namespace ps2host {
namespace {

// A player's run must never meet the time limit: ten years of 365 days.
constexpr const char* kPlayerTimeLimit = "315360000";

// Null, an empty value and a value that starts with 0 count as unset, so "0" and "01" do not turn
// the launcher off, while "1" and "no" do.
bool CountsAsSet(const char* value) {
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

}  // namespace

FrontEndMode ChooseMode(int argc, char** argv, const char* noLauncherVariable,
                        bool launcherHookSet) {
  if (argc <= 1) {
    return launcherHookSet && !CountsAsSet(noLauncherVariable) ? FrontEndMode::kLauncher
                                                               : FrontEndMode::kPlain;
  }
  if (argc == 2 && std::strcmp(argv[1], "--launcher") == 0) return FrontEndMode::kLauncher;
  if (argc == 2 && std::strcmp(argv[1], "--no-launcher") == 0) return FrontEndMode::kPlain;
  return FrontEndMode::kDirect;
}

std::vector<std::string> FrontEndArguments(FrontEndMode mode, const std::string& memoryCardFolder,
                                           const std::string& discPath) {
  if (mode == FrontEndMode::kLauncher) {
    std::vector<std::string> arguments = {"--launcher", "--memcard",     memoryCardFolder,
                                          "--window",   "--gpu",         "--audio",
                                          "--timeout",  kPlayerTimeLimit};
    // Without a disc the option is left out altogether, so discImagePath keeps its default.
    if (!discPath.empty()) {
      arguments.push_back("--disc");
      arguments.push_back(discPath);
    }
    return arguments;
  }
  return {"--disc", discPath,  "--memcard", memoryCardFolder, "--window",
          "--gpu",  "--audio", "--timeout", kPlayerTimeLimit};
}

}  // namespace ps2host
