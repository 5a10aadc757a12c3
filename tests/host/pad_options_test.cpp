/*
 * Runs ks2 as a child process with pad, key, mouse and recording options, and judges it by its
 * exit code, its printed text and the file it records. The first test feeds a table of option
 * forms through RunTitle one at a time and expects each run to reach frame 2 whether or not the
 * form is refused. The second checks the exact content of a recording. Both are skipped when the
 * executable or the disc is missing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/title_paths.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using ks2test::kBuild;
using ks2test::kDisc;
using ks2test::kExecutable;

struct PadOptionCase {
  const char* name;
  std::vector<std::string> options;
  std::string message;  // a line the run must print; empty: none of the pad messages
};

// Two frames of the title with the given options; standard error joins the output.
std::string RunTitle(const std::vector<std::string>& options, int* exitCode) {
  std::vector<std::string> argv = {kExecutable,      "--disc",        kDisc,
                                   "--virtual-time", "--until-frame", "2"};
  argv.insert(argv.end(), options.begin(), options.end());
  platform::SpawnOptions spawn;
  spawn.captureOutput = true;
  spawn.errorsToOutput = true;
  std::string error;
  auto child = platform::SpawnProcess(argv, spawn, &error);
  if (!child) {
    // A failed start marks the test as failed here and returns empty text; exitCode is left as the
    // caller set it, which is why callers begin with -1 and not 0.
    ADD_FAILURE() << error;
    return {};
  }
  std::string output;
  // Taken before the wait, so the child is not waited on while its output is still unread.
  child->ReadOutput(&output);
  if (!child->Wait(60'000'000'000, exitCode)) child->Kill();
  return output;
}

TEST(PadOptions, RefusedFormsAreReportedAndTheRunGoesOn) {
  if (!fs::exists(kExecutable) || !fs::exists(kDisc)) GTEST_SKIP() << "ks2 or the disc not built";
  // The process id keeps test processes that run at the same time out of each other's files.
  const fs::path folder = fs::path(::testing::TempDir()) /
                          ("pad_options_" + std::to_string(platform::CurrentProcessId()));
  fs::create_directories(folder);
  const std::string empty = (folder / "empty.txt").string();
  // The temporary stream creates a file of zero length and closes it at the end of the statement,
  // before a run opens it.
  std::ofstream(empty).flush();
  const std::string missing = (folder / "missing.txt").string();
  // The parent folders "no/such" are never created, so the file cannot be opened for writing.
  const std::string unwritable = (folder / "no" / "such" / "folder.txt").string();
  const PadOptionCase cases[] = {
      {"unknown button", {"--press", "nosuch@5"}, "--press: no button nosuch\n"},
      {"stick of a scripted pad", {"--press", "pad2:ls_up@10"}, "--press: no button pad2:ls_up\n"},
      {"pad 0", {"--press", "pad0:cross@10"}, "--press: no button pad0:cross\n"},
      {"pad without a number", {"--press", "pad:cross@10"}, "--press: no button pad:cross\n"},
      {"press without '@' is silent", {"--press", "cross"}, ""},
      {"huge value saturates", {"--press", "cross@1:99999999999999999999"}, ""},
      {"huge frames saturate", {"--press", "cross@99999999999999999999-99999999999999999999"}, ""},
      {"unknown key", {"--key", "f1@5"}, "--key f1@5: KEY@FROM[-TO]\n"},
      {"key without '@'", {"--key", "a"}, "--key a: KEY@FROM[-TO]\n"},
      {"mouse with two fields", {"--mouse", "30:0.5"}, "--mouse 30:0.5: FRAME:X,Y[,L|R|U|D]\n"},
      {"mouse without a frame", {"--mouse", ":0.5,0.5"}, "--mouse :0.5,0.5: FRAME:X,Y[,L|R|U|D]\n"},
      {"recording nowhere",
       {"--record-input", unwritable},
       "--record-input: cannot write " + unwritable + "\n"},
      {"replaying a missing file",
       {"--replay-input", missing},
       "--replay-input: nothing to read in " + missing + "\n"},
      {"replaying an empty file",
       {"--replay-input", empty},
       "--replay-input: nothing to read in " + empty + "\n"},
      {"good forms",
       {"--press", "pad2:circle@10-20", "--key", "0x70@5", "--mouse", "3:0.5,0.5,L"},
       ""},
  };
  for (const PadOptionCase& c : cases) {
    int exitCode = -1;
    const std::string output = RunTitle(c.options, &exitCode);
    EXPECT_EQ(exitCode, 0) << c.name << "\n" << output;
    EXPECT_THAT(output, HasSubstr("stopped: frame 2 reached")) << c.name;
    // A case with a message needs only that line to appear; an empty message asks for the stricter
    // check below, that no option was complained about.
    if (!c.message.empty()) {
      EXPECT_THAT(output, HasSubstr(c.message)) << c.name;
      continue;
    }
    // These are the beginnings of the messages in the table: "--press" covers "--press: no button
    // nosuch", while "--key " keeps its space because the refused argument follows it, as in
    // "--key f1@5: ...".
    for (const char* start : {"--press", "--key ", "--mouse ", "--record", "--replay", "unknown"}) {
      EXPECT_THAT(output, Not(HasSubstr(start))) << c.name;
    }
  }
}

TEST(PadOptions, RecordingReplacesAnExistingFile) {
  if (!fs::exists(kExecutable) || !fs::exists(kDisc)) GTEST_SKIP() << "ks2 or the disc not built";
  const std::string path = (fs::path(::testing::TempDir()) /
                            ("recording_" + std::to_string(platform::CurrentProcessId()) + ".txt"))
                               .string();
  std::ofstream(path) << "old content\n";
  int exitCode = -1;
  RunTitle({"--record-input", path}, &exitCode);
  EXPECT_EQ(exitCode, 0);
  // The title opens pad port 0 before anything else, so its first refresh (frame 1) is
  // recorded with the neutral report, over the old content.
  std::ifstream in(path);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string recorded((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Comparing the whole file catches old text left before or after the record, as well as a second
  // record.
  EXPECT_EQ(recorded, "1 FF FF 80 80 80 80 00 00 00 00 00 00 00 00 00 00 00 00\n");
}

}  // namespace
}  // namespace ps2host
