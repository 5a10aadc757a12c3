#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process.h"

namespace {

// ctest runs every case in its own process, many at once; tests that name files under
// testing::TempDir() would trample each other's files without a folder per process.
class UniqueTempDir final {
 public:
  UniqueTempDir() {
    std::string base = "/tmp";
    ps2host::platform::GetEnvironment("TMPDIR", &base);
    folder_ = std::filesystem::path(base) /
              ("ks2-test-" + std::to_string(ps2host::platform::CurrentProcessId()));
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (!error) ps2host::platform::SetEnvironment("TEST_TMPDIR", (folder_.string() + "/").c_str());
  }
  ~UniqueTempDir() {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

 private:
  std::filesystem::path folder_;
};

const UniqueTempDir uniqueTempDir;

}  // namespace
