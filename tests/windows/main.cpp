#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/crash_signals.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "tests/windows/child_modes.h"

namespace ks2::windows_test {
namespace {

void OnCrash(const ps2host::platform::CrashInfo& crash) {
  ps2host::platform::FixedText text;
  text.Add("caught ").Add(crash.signalName).Add(" ").Add(crash.accessKind).Add(" at ");
  text.AddHex(crash.accessAddress).Add("\n");
  ps2host::platform::WriteError(text.Text(), text.Length());
}

}  // namespace

int ChildMain(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "exit" && argc > 3) return std::atoi(argv[3]);
  if (mode == "sleep" && argc > 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
    return 0;
  }
  if (mode == "args") {
    // The arguments as the C runtime split them from the command line, one a line.
    for (int i = 3; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
  }
  if (mode == "both") {
    std::fputs("out\n", stdout);
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    std::fflush(stderr);
    return 0;
  }
  if (mode == "box") {
    ps2host::platform::ShowMessageBox(ps2host::platform::MessageBoxKind::kError, "Caption",
                                      "the text");
    return 0;
  }
  if (mode == "crash") {
    ps2host::platform::InstallCrashSignals(&OnCrash);
    volatile int* const nowhere = reinterpret_cast<int*>(0x10);
    *nowhere = 1;
    return 0;
  }
  return 99;
}

std::vector<std::string> ChildCommand(const std::vector<std::string>& mode) {
  std::vector<std::string> argv = {ps2host::platform::ExecutablePath(), "--child"};
  argv.insert(argv.end(), mode.begin(), mode.end());
  return argv;
}

std::string FreshFolder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("ks2_windows_" + name + "_" +
                                        std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

}  // namespace ks2::windows_test

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
    return ks2::windows_test::ChildMain(argc, argv);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
