// Report archives as standard ZIP readers see them, and what goes into them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/crash_reports.h"
#include "platform/process.h"
#include "tests/diagnostics/crash_test_support.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunProcess;

// Builds game folders on disk, has WriteCrashReport turn them into ZIP archives and reads the
// result back with unzip, zipinfo and Python's zipfile, so the format is judged by readers
// independent of the writer. The fixture tests start from an empty folder, fill it with WriteFile
// and call Write, which leaves the writer's stderr text in printed_ for the checks that follow.
// Some tests also call ReadFileForReport directly, to see how long, sparse or special files are
// read. A plain test at the end covers the conversions between UTF-8 and wide strings.
const CrashReportGame kGame{"Probe Game", "0.1", "pg", "owner/project"};

void WriteFile(const fs::path& path, const std::string& data) {
  // An ofstream does not create missing folders, so they are made first. The temporary stream
  // closes at the end of its statement, which puts the data on disk before the caller changes file
  // times or starts a reader.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// RunProcess joins standard error to the output, so a missing member gives unzip's complaint
// rather than its content, and an exact comparison fails.
std::string Member(const fs::path& archive, const std::string& name) {
  return RunProcess({"unzip", "-p", archive.string(), name}).output;
}

std::vector<std::string> Members(const fs::path& archive) {
  // With -1 zipinfo prints bare names, one to a line, in the archive's order. Splitting at line
  // ends keeps names with spaces whole.
  std::istringstream listing(RunProcess({"zipinfo", "-1", archive.string()}).output);
  std::vector<std::string> names;
  for (std::string line; std::getline(listing, line);) names.push_back(line);
  return names;
}

// A game folder with a log, a previous log, settings and captures.
class CrashArchiveTest : public ::testing::Test {
 protected:
  // Leaves the folder empty; a test adds the files it needs. The space and the non-ASCII letter in
  // the folder's name take such paths through the writer and the tools. HOME gets a fixed value
  // because the tests compare the masked text exactly.
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / "game folder ü";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    platform::SetEnvironment("HOME", "/home/Player");
  }

  fs::path Write(const std::string& what) {
    ::testing::internal::CaptureStderr();
    // The log's path is passed even if the test wrote no pg.log; the report is then made without
    // it.
    const fs::path archive = WriteCrashReport(folder_, folder_ / "pg.log", kGame, what);
    printed_ = ::testing::internal::GetCapturedStderr();
    return archive;
  }

  fs::path folder_;
  std::string printed_;
};

TEST_F(CrashArchiveTest, StandardReadersAcceptItAndSeeEveryMemberInOrder) {
  // Two spellings that differ from HOME in case only, to show that the masking ignores case.
  WriteFile(folder_ / "pg.log", "run at /home/player/games and /HOME/PLAYER/x\n");
  WriteFile(folder_ / "pg.prev.log", "previous\n");
  WriteFile(folder_ / "pc_settings.ini", "disc=/home/Player/disc.iso\n");
  WriteFile(folder_ / "captures" / "old" / "frame.bmp", "old");
  // Sets the folder's own time, not the file's: 61 minutes is just past the hour within which a
  // capture is taken, and 59 minutes below is just inside it.
  fs::last_write_time(folder_ / "captures" / "old",
                      fs::file_time_type::clock::now() - std::chrono::minutes(61));
  WriteFile(folder_ / "captures" / "shot 1" / "frame.bmp", "/home/Player stays");
  // trace.txt and replay.bin are left out by name. Trace.txt, two lines down, differs in its
  // capital and is kept, so the match is case-sensitive.
  WriteFile(folder_ / "captures" / "shot 1" / "trace.txt", "left out");
  WriteFile(folder_ / "captures" / "shot 1" / "replay.bin", "left out");
  WriteFile(folder_ / "captures" / "shot 1" / "Trace.txt", "kept");
  // One byte over 16 MiB is left out, while limit.bin at exactly 16 MiB goes in: the limit is
  // inclusive.
  WriteFile(folder_ / "captures" / "shot 1" / "big.bin", std::string((16u << 20) + 1, 'b'));
  WriteFile(folder_ / "captures" / "shot 1" / "limit.bin", std::string(16u << 20, 'l'));
  // Has to come after the writes above, because creating a file in a folder renews the folder's
  // modification time.
  fs::last_write_time(folder_ / "captures" / "shot 1",
                      fs::file_time_type::clock::now() - std::chrono::minutes(59));

  const fs::path archive = Write("something happened");
  ASSERT_FALSE(archive.empty()) << printed_;
  EXPECT_EQ(archive.parent_path(), folder_ / "crash reports");
  EXPECT_THAT(printed_, HasSubstr("[report] " + archive.string() + ": "));

  EXPECT_EQ(RunProcess({"unzip", "-tq", archive.string()}).exitCode, 0);
  // testzip reads the members and checks their CRCs. The script also wants one shared timestamp
  // and members stored without compression.
  const testing::ProcessRun python =
      RunProcess({"python3", "-c",
                  "import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "assert z.testzip() is None\n"
                  "times = {i.date_time for i in z.infolist()}\n"
                  "assert len(times) == 1, times\n"
                  "assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist())\n"
                  "print('\\n'.join(i.filename for i in z.infolist()))\n",
                  archive.string()});
  ASSERT_EQ(python.exitCode, 0) << python.output;

  std::vector<std::string> names = Members(archive);
  // Stops the test here if there are fewer than four names, since the indexing and the begin() + 4
  // below would run past the end.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "report.txt");
  EXPECT_EQ(names[1], "pg.log");
  EXPECT_EQ(names[2], "pg.prev.log");
  EXPECT_EQ(names[3], "pc_settings.ini");
  std::vector<std::string> captures(names.begin() + 4, names.end());
  // The order in which a directory is listed is unspecified, so the capture names are sorted
  // before comparing; the capital T sorts before the small letters.
  std::sort(captures.begin(), captures.end());
  EXPECT_EQ(captures,
            (std::vector<std::string>{"capture/shot 1/Trace.txt", "capture/shot 1/frame.bmp",
                                      "capture/shot 1/limit.bin"}));

  EXPECT_EQ(Member(archive, "pg.log"), "run at $HOME/games and $HOME/x\n");
  EXPECT_EQ(Member(archive, "pc_settings.ini"), "disc=$HOME/disc.iso\n");
  // Capture files are copied byte for byte: the home path that is masked in the log and the
  // settings stays as it is here.
  EXPECT_EQ(Member(archive, "capture/shot 1/frame.bmp"), "/home/Player stays");
  const std::string report = Member(archive, "report.txt");
  std::istringstream lines(report);
  std::vector<std::string> reportLines;
  for (std::string line; std::getline(lines, line);) reportLines.push_back(line);
  // The report's lines end in CRLF. getline splits at the line feed, so the carriage return stays
  // on the strings compared below.
  ASSERT_EQ(reportLines.size(), 7u) << report;
  EXPECT_EQ(reportLines[0], "Probe Game 0.1\r");
  EXPECT_THAT(reportLines[1], ::testing::StartsWith("Executable: test_diagnostics"));
  EXPECT_THAT(reportLines[2], ::testing::MatchesRegex("When: [0-9-]{10} [0-9:]{8}\r"));
  EXPECT_EQ(reportLines[3], "What happened: something happened\r");
  EXPECT_THAT(reportLines[4], ::testing::StartsWith("System: Linux "));
  EXPECT_THAT(reportLines[5], ::testing::StartsWith("Processor: "));
  EXPECT_THAT(reportLines[6], ::testing::MatchesRegex("Memory: [0-9]+\\.[0-9] GB\r"));
}

TEST_F(CrashArchiveTest, NothingBesideItGivesTheReportAlone) {
  const fs::path archive = Write("x");
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(Members(archive), (std::vector<std::string>{"report.txt"}));
  EXPECT_THAT(printed_, HasSubstr(": 1 files\n"));
}

TEST_F(CrashArchiveTest, LongLogsKeepTheirHeadAndTail) {
  const struct {
    size_t bytes;
    // A 60 MiB log is cut to its first 8 MiB, a 54-byte marker and its last 40 MiB: 8388608 + 54 +
    // 41943040 = 50331702. At 48 MiB head and tail meet, so nothing is cut and no marker is added.
    size_t kept;
  } cases[] = {{60u << 20, 50331702}, {48u << 20, 48u << 20}};
  for (const auto& c : cases) {
    std::string log(c.bytes, 'x');
    // Puts a changing letter at the start of each 4096-byte block, so a tail taken from a
    // neighbouring block would not compare equal as it would in a run of one character.
    for (size_t i = 0; i < log.size(); i += 4096) log[i] = static_cast<char>('a' + (i / 4096) % 26);
    WriteFile(folder_ / "pg.log", log);
    std::string data;
    ASSERT_TRUE(ReadFileForReport(folder_ / "pg.log", &data));
    ASSERT_EQ(data.size(), c.kept);
    if (c.bytes == c.kept) {
      EXPECT_EQ(data, log);
      continue;
    }
    EXPECT_EQ(data.compare(0, 8u << 20, log, 0, 8u << 20), 0);
    EXPECT_EQ(data.substr(8u << 20, 54),
              "\n\n[report] ... (the middle of the file left out) ...\n\n");
    // For the 60 MiB log the tail begins 20 MiB into the original; comparing from both ends shows
    // that it is the true end of the file.
    EXPECT_EQ(data.compare(data.size() - (40u << 20), 40u << 20, log, log.size() - (40u << 20),
                           40u << 20),
              0);
  }
}

// A FIFO or a device in the previous log's place is passed over at once: the report is written
// without it instead of waiting for a writer or reading without end.
TEST_F(CrashArchiveTest, SpecialFilesInALogsPlaceAreLeftOut) {
  WriteFile(folder_ / "pg.log", "this run\n");
  fs::create_symlink("/dev/zero", folder_ / "zero.log");
  EXPECT_TRUE(RunProcess({"mkfifo", (folder_ / "pg.prev.log").string()}).output.empty());
  // Without this check a failed mkfifo would go unnoticed, as the read below would be refused
  // merely because the file is missing.
  ASSERT_TRUE(fs::is_fifo(folder_ / "pg.prev.log"));
  std::string data = "stale";
  EXPECT_FALSE(ReadFileForReport(folder_ / "pg.prev.log", &data));
  EXPECT_FALSE(ReadFileForReport(folder_ / "zero.log", &data));
  EXPECT_FALSE(ReadFileForReport(folder_, &data));
  const fs::path archive = Write("a crash");
  ASSERT_FALSE(archive.empty()) << printed_;
  const std::vector<std::string> names = Members(archive);
  EXPECT_NE(std::find(names.begin(), names.end(), "pg.log"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "pg.prev.log"), names.end());
}

// The child of the next test: the report's read of a log its parent names, under the parent's
// address-space limit.
TEST(CrashReportChild, DISABLED_ReadsTheLogItIsGiven) {
  std::string log;
  // The DISABLED_ prefix keeps this out of ordinary runs; the skip covers a run that enables
  // disabled tests without naming a log.
  if (!platform::GetEnvironment("KS2_REPORT_CHILD_LOG", &log)) GTEST_SKIP();
  std::string data;
  ASSERT_TRUE(ReadFileForReport(log, &data));
  // The first 15 characters are "head of the log", stopping before the line feed so that the
  // message stays on one line.
  std::printf("kept %zu bytes from \"%s\"\n", data.size(), data.substr(0, 15).c_str());
}

// A sparse 5 GiB log beside the report: only the head and the tail are read, so a 1.5 GB limit on
// the address space is plenty.
TEST_F(CrashArchiveTest, AHugeLogIsReadWithinAMemoryLimit) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  const fs::path log = folder_ / "pg.log";
  WriteFile(log, "head of the log\n");
  // Growing the file this way adds zeros without writing them, so on a file system with sparse
  // files it takes hardly any disk space. The 64-bit operand is needed because 5 << 30 does not
  // fit in an int.
  fs::resize_file(log, uint64_t{5} << 30);
  platform::SetEnvironment("KS2_REPORT_CHILD_LOG", log.string().c_str());
  // The test binary starts itself again under prlimit, so the limit binds the child and not this
  // process. The child finds the log through the environment variable set above.
  const testing::ProcessRun child =
      RunProcess({"prlimit", "--as=1500000000", "--core=0", "--", platform::ExecutablePath(),
                  "--gtest_also_run_disabled_tests",
                  "--gtest_filter=CrashReportChild.DISABLED_ReadsTheLogItIsGiven"});
  platform::SetEnvironment("KS2_REPORT_CHILD_LOG", nullptr);
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_THAT(child.output, HasSubstr("kept 50331702 bytes from \"head of the log\"\n"));
  fs::remove(log);
}

// Reports follow each other within one second without replacing one another, and only their
// owner may read them (stat's view of the modes), also in a folder that was open before.
TEST_F(CrashArchiveTest, ReportsKeepNamesOfTheirOwnAndAreTheOwnersAlone) {
  WriteFile(folder_ / "pg.log", "a log with /home/Player in it\n");
  fs::create_directories(folder_ / "crash reports");
  // Starts the folder at 755, so the 700 expected at the end shows that the writer tightens a
  // folder that already exists.
  fs::permissions(folder_ / "crash reports", fs::perms(0755));
  std::vector<fs::path> archives;
  for (int i = 0; i < 4; ++i) {
    archives.push_back(Write("report " + std::to_string(i)));
    ASSERT_FALSE(archives.back().empty()) << printed_;
  }
  std::sort(archives.begin(), archives.end());
  // unique finds only neighbouring duplicates, hence the sort before it. Reaching end() means that
  // the four paths differ.
  EXPECT_EQ(std::unique(archives.begin(), archives.end()), archives.end());
  EXPECT_EQ(testing::WaitForArchives(folder_, 4).size(), 4u);
  std::vector<std::string> happened;
  for (const fs::path& archive : archives) {
    happened.push_back(Member(archive, "report.txt"));
    EXPECT_EQ(RunProcess({"stat", "-c", "%a", archive.string()}).output, "600\n") << archive;
  }
  for (int i = 0; i < 4; ++i) {
    // Sorting may have changed the order, so position says nothing about which report is which.
    // Finding each text exactly once shows that none was overwritten or written twice.
    EXPECT_EQ(std::count_if(happened.begin(), happened.end(),
                            [i](const std::string& text) {
                              return text.find("What happened: report " + std::to_string(i)) !=
                                     std::string::npos;
                            }),
              1)
        << i;
  }
  EXPECT_EQ(RunProcess({"stat", "-c", "%a", (folder_ / "crash reports").string()}).output, "700\n");
}

TEST_F(CrashArchiveTest, AFolderThatCannotHoldReportsSaysSo) {
  // A plain file with the folder's name keeps the folder from being created. The writer then
  // returns an empty path and names the archive it could not write, built from "pg", the version,
  // the date and the time.
  WriteFile(folder_ / "crash reports", "a file in the way");
  const fs::path archive = Write("x");
  EXPECT_TRUE(archive.empty());
  EXPECT_THAT(printed_, ::testing::MatchesRegex("\\[report\\] could not write .*crash "
                                                "reports/pg-0\\.1-[0-9]{8}-[0-9]{6}\\.zip\n"));
}

TEST(CrashTextTest, WideConversionsKeepEveryCharacter) {
  const std::string text = "Kestrune \xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xAE";
  const std::wstring wide = Utf8ToWide(text);
  // Fourteen holds where wchar_t has 32 bits, as on Linux: nine for the word and its space, then
  // three symbols with two spaces between them. The last symbol, four bytes in UTF-8, is a single
  // element.
  EXPECT_EQ(wide.size(), 14u);
  EXPECT_EQ(wide.back(), static_cast<wchar_t>(0x1F3AE));
  EXPECT_EQ(WideToUtf8(wide), text);
  EXPECT_TRUE(Utf8ToWide("").empty());
  EXPECT_TRUE(WideToUtf8(L"").empty());
  // An invalid byte becomes one U+FFFD and reading goes on after it. The literals are split
  // because "b" is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            std::wstring(L"a\xFFFD"
                         L"b"));
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), std::wstring(L"\xFFFD"));  // an overlong '/'
}

}  // namespace
}  // namespace ps2host
