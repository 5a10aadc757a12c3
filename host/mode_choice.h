#pragma once

#include <string>
#include <vector>

namespace ps2host {

enum class FrontEndMode { kLauncher, kPlain, kDirect };

// main's road for its command line. The first argument counts only when it is the only one.
// noLauncherVariable is PS2HOST_NO_LAUNCHER's value, or null when it is unset.
FrontEndMode ChooseMode(int argc, char** argv, const char* noLauncherVariable,
                        bool launcherHookSet);

// The option-parser command line that a front-end mode builds (argument 0 not included).
std::vector<std::string> FrontEndArguments(FrontEndMode mode, const std::string& memoryCardFolder,
                                           const std::string& discPath);

}  // namespace ps2host
