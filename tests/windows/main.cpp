/*
 * One executable is both the test runner and the child process that its tests start. With --child
 * as the first argument, main skips GoogleTest and hands the command line to ChildMain, which
 * plays the mode in argv[2] and answers through its exit code, stdout or stderr. ChildCommand
 * builds that command line for the tests, so the two must agree on the layout: program, --child,
 * mode, then the mode's own arguments from argv[3] on.
 */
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
#include "platform/https_get.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "tests/windows/child_modes.h"

namespace ks2::windows_test {
namespace {

// The crash test searches the child's output for this wording, so change both together: a write to
// 0x10 must give "caught SIGSEGV write at 0x10".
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
    // Flushing after each write keeps "out" ahead of "err" when both streams go to one pipe, where
    // stdout would otherwise be buffered until exit.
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
  if (mode == "https" && argc > 5) {
    // One GET in a process of its own, so that it reads the certificate stores as they are now.
    ps2host::platform::HttpsHop hop;
    hop.address = argv[3];
    hop.userAgent = "ks2-windows-test";
    hop.timeoutMs = std::atoi(argv[4]);
    hop.followRedirects = std::strcmp(argv[5], "follow") == 0;
    ps2host::platform::HttpsTransport transport;
    if (argc > 6) {
      transport.extraCaFile = argv[6];
      // hop keeps only a pointer, so transport is declared outside this block to outlive the GET.
      hop.transport = &transport;
    }
    std::string body;
    const DWORD start = GetTickCount();
    const ps2host::platform::HttpsAnswer answer =
        ps2host::platform::GetHttps(hop, {}, [&body](const char* bytes, size_t count) {
          body.append(bytes, count);
          return true;
        });
    // Get in the HTTPS test parses this line: six numbers, the location, a bar, the body. It reads
    // a single line, so a served body must not contain a line break.
    std::printf("%d %ld %d %d %d %lu %s|%s\n", answer.errorCode, answer.status,
                answer.reached ? 1 : 0, answer.hasLocation ? 1 : 0, answer.bodyComplete ? 1 : 0,
                GetTickCount() - start, answer.location.c_str(), body.c_str());
    return 0;
  }
  if (mode == "crash") {
    ps2host::platform::InstallCrashSignals(&OnCrash);
    // The pointee is volatile so that the compiler keeps the write, whose result nobody reads.
    volatile int* const nowhere = reinterpret_cast<int*>(0x10);
    *nowhere = 1;
    return 0;
  }
  // Unknown modes and modes with too few arguments end here, with a code that no test expects.
  return 99;
}

std::vector<std::string> ChildCommand(const std::vector<std::string>& mode) {
  std::vector<std::string> argv = {ps2host::platform::ExecutablePath(), "--child"};
  argv.insert(argv.end(), mode.begin(), mode.end());
  return argv;
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one in Windows does not.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The process ID keeps runs at the same time apart. A second call with the same name in one
// process empties the first folder.
std::string FreshFolder(const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("ks2_windows_" + name + "_" + std::to_string(GetCurrentProcessId()));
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
