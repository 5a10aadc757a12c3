#pragma once

#include <string>
#include <vector>

namespace ks2::windows_test {

// The suite's program doubles as the child that process tests start: ChildMain runs a mode
// named by the first argument after "--child" and answers its exit code.
int ChildMain(int argc, char** argv);

// argv for starting this program in a child mode.
std::vector<std::string> ChildCommand(const std::vector<std::string>& mode);

// True under wine, whose host-backed sockets and WinHTTP differ from Windows in a few points the
// tests name.
bool UnderWine();

// A fresh folder under the system's temporary folder, removed by the caller.
std::string FreshFolder(const std::string& name);

}  // namespace ks2::windows_test
