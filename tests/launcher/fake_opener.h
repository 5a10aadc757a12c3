#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"

namespace ks2test {

// An xdg-open of the test's own first on PATH: it writes its argument count and then each
// argument on a line of its log. PATH is put back at the end.
class FakeOpener {
 public:
  FakeOpener() {
    static int serial = 0;
    folder_ =
        std::filesystem::path(::testing::TempDir()) / ("fake_opener_" + std::to_string(++serial));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    log_ = folder_ / "opened.txt";
    const std::filesystem::path script = folder_ / "xdg-open";
    std::ofstream(script)
        << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '"
        << (folder_ / "opening").string() << "'\nmv '" << (folder_ / "opening").string() << "' '"
        << log_.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    hadPath_ = ps2host::platform::GetEnvironment("PATH", &path_);
    const std::string searched = folder_.string() + (hadPath_ ? ":" + path_ : "");
    ps2host::platform::SetEnvironment("PATH", searched.c_str());
  }
  ~FakeOpener() { ps2host::platform::SetEnvironment("PATH", hadPath_ ? path_.c_str() : nullptr); }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  // What the opener was given ("count\nargument\n..."), once it has run; empty when it never did.
  std::string Opened(std::chrono::seconds patience = std::chrono::seconds(30)) const {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!std::filesystem::exists(log_) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::stringstream text;
    text << std::ifstream(log_).rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path log_;
  std::string path_;
  bool hadPath_ = false;
};

}  // namespace ks2test
