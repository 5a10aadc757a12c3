/*
 * Runs the bounded reader over a table of paths and bounds and checks both the outcome and the
 * bytes it leaves in the output vector. The paths lie in a folder named after the process id,
 * which is emptied before use and removed at the end, apart from one device path.
 */
#include "platform/bounded_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
namespace platform = ps2host::platform;
using platform::BoundedRead;

// Runs the mkfifo program and reports success only if it started, was waited for and ended with
// code 0.
bool MakeFifo(const fs::path& path) {
  auto child = platform::SpawnProcess({"mkfifo", path.string()}, {});
  int code = -1;
  return child && child->Wait(-1, &code) && code == 0;
}

// Each kind of path a user may name answers at once: a FIFO must not block and a device or a
// sparse giant must not be read.
TEST(BoundedFileTest, OnlyRegularFilesWithinTheBoundAreRead) {
  const fs::path folder =
      fs::path(::testing::TempDir()) / ("bounded_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "small", std::ios::binary) << "abc";
  std::ofstream(folder / "empty", std::ios::binary);
  std::ofstream(folder / "sparse", std::ios::binary) << "x";
  // Growing the file by its size alone writes no data, so on file systems with holes the 3 GiB
  // take almost no disk. They exceed the 1 GiB bound of the case below.
  fs::resize_file(folder / "sparse", uint64_t{3} << 30);
  ASSERT_TRUE(MakeFifo(folder / "fifo"));

  struct Case {
    std::string path;
    uint64_t bound;
    BoundedRead expected;
    std::string bytes;
  };
  // The bound is inclusive: three bytes pass with bound 3 and fail with bound 2, and an empty file
  // passes with bound 0.
  const Case cases[] = {
      {(folder / "small").string(), 3, BoundedRead::kRead, "abc"},
      {(folder / "small").string(), 2, BoundedRead::kTooLarge, ""},
      {(folder / "empty").string(), 0, BoundedRead::kRead, ""},
      {(folder / "sparse").string(), uint64_t{1} << 30, BoundedRead::kTooLarge, ""},
      {(folder / "missing").string(), 100, BoundedRead::kCannotOpen, ""},
      {folder.string(), 100, BoundedRead::kNotRegular, ""},
      {(folder / "fifo").string(), 100, BoundedRead::kNotRegular, ""},
      {"/dev/zero", uint64_t{1} << 40, BoundedRead::kNotRegular, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " bound " + std::to_string(c.bound));
    // Starts with two bytes so that stale content shows: the vector must come back empty after
    // each refusal, and after reading the empty file.
    std::vector<uint8_t> bytes = {1, 2};
    EXPECT_EQ(platform::ReadBoundedFile(c.path, c.bound, &bytes), c.expected);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
  }
  EXPECT_EQ(platform::BoundedReadWords(BoundedRead::kTooLarge, 1024), "larger than 1024 bytes");
  fs::remove_all(folder);
}

}  // namespace
