// The run that the end-to-end tests of a suite share: test processes that ask for the same run
// get one run's outcome, wherever they start; another request gets a run of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/shared_run.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;

// Counts its runs in $KS2_TEST_RUN_COUNT, prints its own process id (each run its own) and the
// folder it was given, and ends with 3. The pause keeps it running while the other processes ask.
ks2test::SharedRunRequest CountedRun(const char* tag) {
  ks2test::SharedRunRequest request;
  request.argv = {"/bin/sh", "-c",
                  "echo ran >> \"$KS2_TEST_RUN_COUNT\"; sleep 1; echo \"pid $$ folder $1\"; "
                  "echo \"$KS2_TEST_TAG\" >&2; exit 3",
                  "sh", ks2test::kRunFolder};
  request.environment = {{"KS2_TEST_TAG", tag}};
  return request;
}

std::string Describe(const ks2test::SharedRun& run) {
  return "exit " + std::to_string(run.exitCode) + "\n" + run.output + "in " + run.folder + "\n";
}

int Lines(const fs::path& path) {
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Started by the test below, several at once, each in a process of its own as ctest starts tests.
TEST(SharedRunTest, DISABLED_AskedFromAChildProcess) {
  const ks2test::SharedRun& run = ks2test::RunShared(CountedRun("child"));
  std::printf("<<<%s>>>\n", Describe(run).c_str());
}

TEST(SharedRunTest, ProcessesAskingForTheSameRunGetOneRunsOutcome) {
  const fs::path root = fs::path(::testing::TempDir()) /
                        ("shared_run_test_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path count = root / "count";
  std::string before;
  const bool hadRoot = platform::GetEnvironment("KS2_SHARED_RUNS", &before);
  platform::SetEnvironment("KS2_SHARED_RUNS", (root / "runs").c_str());
  platform::SetEnvironment("KS2_TEST_RUN_COUNT", count.c_str());

  std::vector<std::unique_ptr<platform::ChildProcess>> children;
  platform::SpawnOptions options;
  options.captureOutput = true;
  for (int i = 0; i < 3; ++i) {
    children.push_back(
        platform::SpawnProcess({platform::ExecutablePath(), "--gtest_also_run_disabled_tests",
                                "--gtest_filter=SharedRunTest.DISABLED_AskedFromAChildProcess"},
                               options));
    ASSERT_NE(children.back(), nullptr);
  }
  std::vector<std::string> outcomes;
  for (auto& child : children) {
    std::string output;
    child->ReadOutput(&output);
    int code = -1;
    ASSERT_TRUE(child->Wait(120'000'000'000, &code));
    EXPECT_EQ(code, 0) << output;
    const size_t start = output.find("<<<");
    const size_t end = output.find(">>>", start);
    ASSERT_NE(end, std::string::npos) << output;
    outcomes.push_back(output.substr(start + 3, end - start - 3));
  }
  EXPECT_EQ(Lines(count), 1) << "the program ran more than once";
  for (const std::string& outcome : outcomes) EXPECT_EQ(outcome, outcomes.front());
  // The outcome is the run's: its exit code, its output and errors, the folder put in for
  // "{run}", which the program was given.
  const std::string& outcome = outcomes.front();
  EXPECT_THAT(outcome,
              ::testing::MatchesRegex("exit 3\npid [0-9]+ folder [^\n]+\nchild\nin [^\n]+\n"));
  const size_t given = outcome.find(" folder ") + 8;
  const size_t in = outcome.find("\nin ") + 4;
  EXPECT_EQ(outcome.substr(given, outcome.find("\nchild") - given),
            outcome.substr(in, outcome.size() - in - 1));

  // Asked again in one process, a request runs once; another environment is another run.
  const ks2test::SharedRun& first = ks2test::RunShared(CountedRun("parent"));
  const ks2test::SharedRun& again = ks2test::RunShared(CountedRun("parent"));
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(first.exitCode, 3);
  EXPECT_THAT(first.output, ::testing::EndsWith("\nparent\n"));
  EXPECT_EQ(Lines(count), 2);

  platform::SetEnvironment("KS2_SHARED_RUNS", hadRoot ? before.c_str() : nullptr);
  platform::SetEnvironment("KS2_TEST_RUN_COUNT", nullptr);
  fs::remove_all(root);
}

}  // namespace
}  // namespace ps2host
