#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process.h"

namespace {

// ctest runs every case in its own process, many at once; tests that name files under
// testing::TempDir() would trample each other's files without a folder per process.
class UniqueTempDir final {
 public:
  UniqueTempDir() : owner_(ps2host::platform::CurrentProcessId()) {
    std::string base = "/tmp";
    ps2host::platform::GetEnvironment("TMPDIR", &base);
    folder_ = std::filesystem::path(base) / ("ks2-test-" + std::to_string(owner_));
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (!error) ps2host::platform::SetEnvironment("TEST_TMPDIR", (folder_.string() + "/").c_str());
  }
  // A death test's child that ends by exit() runs this too; the folder is still its parent's.
  ~UniqueTempDir() {
    if (ps2host::platform::CurrentProcessId() != owner_) return;
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

 private:
  unsigned long owner_;
  std::filesystem::path folder_;
};

const UniqueTempDir uniqueTempDir;

}  // namespace
