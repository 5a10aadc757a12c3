// The disc check against images that xorriso, chdman and sha256sum made, with the table of what
// each must give from the fixture script (tests/fixtures/disc/make_disc_fixtures.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "launcher/disc_check.h"
#include "platform/process.h"
#include "tests/support/allocation_probe.h"
#include "tests/support/disc_test_support.h"
#include "tests/support/tool_run.h"

namespace {

using ks2::DiscStatus;

// Checks what VerifyDiscImage reports for prepared images against a table whose rows hold the
// image, the arguments and the expected result. Further cases cover an empty path, a pipe, the
// stop flag and directory records that claim files of 1 GB. That last case takes two processes:
// the parent builds the image, passes its path in KS2_CRAFTED_IMAGE and starts this same binary on
// the disabled child test, which limits its own address space before it checks the image. The
// parent judges the child by its exit code and the status line it prints.
const char* StatusName(DiscStatus status) {
  // The status is the index, so the names must keep the order of the enumerators. WrongDisc sits
  // at 3, the number the crafted-image test looks for in its child's output.
  static const char* const kNames[] = {"NoDisc",      "Checking",   "NotFound", "WrongDisc",
                                       "BadChecksum", "Unreadable", "Verified"};
  return kNames[static_cast<int>(status)];
}

std::string Verify(const std::string& name) { return ks2test::DiscFixture("verify/" + name); }

// The table writes an empty field as "-". std::getline yields nothing after a trailing '|', so
// "a|b|" would give two fields where "a|b|-" gives three, the last one empty.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '|');)
    fields.push_back(field == "-" ? "" : field);
  return fields;
}

TEST(DiscCheck, EveryImageGivesItsStatusAndMessage) {
  std::ifstream table(Verify("expected.txt"));
  ASSERT_TRUE(table) << "the disc fixtures were not made";
  int rows = 0;
  for (std::string line; std::getline(table, line);) {
    const std::vector<std::string> f = Split(line);
    // In order: image, boot executable, expected digest, then the status, region, checksum and
    // message to be reported. The assertion stops a short row before f[6] is read.
    ASSERT_EQ(f.size(), 7u) << line;
    const std::string path = Verify(f[0]);
    const ks2::DiscCheckResult result = ks2::VerifyDiscImage(path, f[1], f[2]);
    SCOPED_TRACE(line);
    EXPECT_EQ(result.path, path);
    EXPECT_STREQ(StatusName(result.status), f[3].c_str());
    EXPECT_EQ(result.region, f[4]);
    EXPECT_EQ(result.checksum, f[5]);
    EXPECT_EQ(result.message, f[6]);
    // A missing image has no size to report, and std::filesystem::file_size would throw for it, so
    // the size is compared only when the file exists.
    const bool present = f[3] != "NotFound";
    EXPECT_EQ(result.hasSize, present);
    if (present) {
      EXPECT_EQ(result.sizeBytes, std::filesystem::file_size(path));
    }
    ++rows;
  }
  // Without this an empty table would pass.
  EXPECT_GT(rows, 0);
}

TEST(DiscCheck, EmptyPathAndPipeNeverOpenAnything) {
  const ks2::DiscCheckResult none = ks2::VerifyDiscImage("", "SLUS_297.61", "");
  EXPECT_EQ(none.status, DiscStatus::NoDisc);
  EXPECT_EQ(none.message, "Choose your disc image (.iso, .chd, or a .cue with its .bin).");

  // Opening a pipe would wait for a writer that never comes.
  const std::string fifo = ::testing::TempDir() + "x.iso";
  // mkfifo fails on a name that already exists, such as one left by an interrupted run.
  std::filesystem::remove(fifo);
  ASSERT_EQ(ks2test::RunTool({"mkfifo", fifo}).exitCode, 0);
  const ks2::DiscCheckResult pipe = ks2::VerifyDiscImage(fifo, "SLUS_297.61", "");
  EXPECT_EQ(pipe.status, DiscStatus::Unreadable);
  EXPECT_EQ(pipe.message, "This file isn't a disc image the launcher can read.");
  std::filesystem::remove(fifo);
}

// The launcher's stop flag ends the hashing: a set flag gives no checksum, a clear one hashes.
TEST(DiscCheck, TheStopFlagEndsTheHashing) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "running");
    const std::atomic<bool> flag{stop};
    const ks2::DiscCheckResult result =
        ks2::VerifyDiscImage(Verify("title.iso"), "SLUS_297.61", std::string(64, '0'), &flag);
    EXPECT_EQ(result.status, stop ? DiscStatus::WrongDisc : DiscStatus::BadChecksum);
    EXPECT_EQ(result.checksum.empty(), stop);
  }
}

// The title's ISO with the sizes of SYSTEM.CNF and the boot executable patched to 1 GB, in a file
// extended sparsely to 2 GB so that the records lie inside the image.
std::string MakeCraftedImage() {
  const std::string path = ::testing::TempDir() + "crafted.iso";
  std::filesystem::copy_file(Verify("title.iso"), path,
                             std::filesystem::copy_options::overwrite_existing);
  uint32_t rootSector = 0;
  uint32_t rootSize = 0;
  {
    ps2host::DiscImage disc;
    EXPECT_TRUE(disc.Open(path));
    // The empty name asks for the root directory itself, whose records are patched below.
    EXPECT_TRUE(disc.FindFile("", rootSector, rootSize));
  }
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  std::vector<char> root(rootSize);
  file.seekg(int64_t{rootSector} * 2048);
  file.read(root.data(), rootSize);
  int patched = 0;
  // Each ISO 9660 record starts with its own length, which is the step to the next one; a zero
  // length ends the walk. The name's length is at byte 32 and the name starts at byte 33.
  for (size_t at = 0; at + 33 < root.size() && root[at] != 0; at += uint8_t(root[at])) {
    const std::string name(&root[at + 33], uint8_t(root[at + 32]));
    if (name != "SYSTEM.CNF;1" && name != "SLUS_297.61;1") continue;
    const uint32_t claim = 1u << 30;
    // The record holds the size twice, little-endian in bytes 10 to 13 and big-endian in bytes 14
    // to 17. For 0x40000000 the only nonzero byte, 0x40, comes at i = 3 and lands in bytes 13 and
    // 14.
    for (int i = 0; i < 4; ++i) {
      root[at + 10 + i] = static_cast<char>(claim >> (8 * i));
      root[at + 17 - i] = static_cast<char>(claim >> (8 * i));
    }
    ++patched;
  }
  EXPECT_EQ(patched, 2);
  // A file stream needs a seek between reading and writing; this one also goes back to the start
  // of the directory.
  file.seekp(int64_t{rootSector} * 2048);
  file.write(root.data(), rootSize);
  file.close();
  std::filesystem::resize_file(path, uint64_t{2} << 30);
  return path;
}

// Run in a child by the test below, with its address space held to its size plus 512 MB.
TEST(DiscCheck, DISABLED_CraftedImageChild) {
  std::string path;
  ASSERT_TRUE(ps2host::platform::GetEnvironment("KS2_CRAFTED_IMAGE", &path));
  std::ifstream status("/proc/self/status");
  uint64_t sizeKb = 0;
  for (std::string line; std::getline(status, line);) {
    // "VmSize:" is seven characters long; stoull skips the blanks after it and stops at the unit.
    if (line.rfind("VmSize:", 0) == 0) sizeKb = std::stoull(line.substr(7));
  }
  ASSERT_GT(sizeKb, 0u);
  // VmSize is in kB: 100000 would give 102400000 + 536870912 = 639270912 bytes, too little for a
  // further 1 GB buffer.
  const std::string limit = std::to_string(sizeKb * 1024 + (uint64_t{512} << 20));
  ASSERT_EQ(
      ks2test::RunTool({"prlimit", "--pid=" + std::to_string(ps2host::platform::CurrentProcessId()),
                        "--as=" + limit + ":" + limit})
          .exitCode,
      0);
  const ks2test::AllocationProbe probe;
  const ks2::DiscCheckResult result =
      ks2::VerifyDiscImage(path, "SLUS_297.61", std::string(64, '0'));
  // The parent searches for this text, so its wording must stay in step with the test below.
  std::printf("crafted: status %d, largest allocation %zu\n", static_cast<int>(result.status),
              probe.Largest());
  // A boot executable larger than the console's memory is refused before it is hashed.
  EXPECT_EQ(result.status, DiscStatus::WrongDisc) << result.message;
  EXPECT_EQ(result.message,
            "This disc's SLUS_297.61 is larger than the console's memory (1073741824 bytes); it "
            "isn't a dump of the game.");
  EXPECT_TRUE(result.checksum.empty());
  EXPECT_LT(probe.Largest(), size_t{1} << 20);
}

TEST(DiscCheck, CraftedSizesNeverBecomeAllocations) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  const std::string path = MakeCraftedImage();
  ASSERT_TRUE(ps2host::platform::SetEnvironment("KS2_CRAFTED_IMAGE", path.c_str()));
  const ks2test::ToolRun run =
      ks2test::RunTool({ps2host::platform::ExecutablePath(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=DiscCheck.DISABLED_CraftedImageChild"});
  std::filesystem::remove(path);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // A filter that matches no test can still exit with 0, so the printed line is the proof that the
  // child checked the image.
  EXPECT_NE(run.output.find("crafted: status 3,"), std::string::npos) << run.output;
}

}  // namespace
