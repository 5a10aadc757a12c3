// Sampled runs of the title through ks2: the guest section names the title's functions (its
// symbol list, from readelf), and the raw file's offsets resolve with addr2line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/diagnostics/crash_test_support.h"
#include "tests/support/test_dirs.h"

namespace ps2host {
namespace {

using ::testing::HasSubstr;
using testing::RunProcess;

const std::string kBuild = ks2test::BinaryDir();

// The title's run in virtual time lasts only some tens of milliseconds: on a loaded machine the
// sampler may start after the guest has ended, so a run is tried a few times until it has what
// the test looks at.
testing::ProcessRun SampledRun(const std::vector<std::string>& variables,
                               const std::string& wanted) {
  std::vector<std::string> argv = {"env", "PS2HOST_SAMPLE_US=20"};
  argv.insert(argv.end(), variables.begin(), variables.end());
  argv.insert(argv.end(), {kBuild + "/ks2", "--disc", kBuild + "/testtitle/ks2test.iso",
                           "--virtual-time", "--timeout", "60", "--sample"});
  testing::ProcessRun run;
  for (int attempt = 0; attempt < 8; ++attempt) {
    run = RunProcess(argv);
    if (run.exitCode != 0 || run.output.find(wanted) != std::string::npos) break;
  }
  return run;
}

// The addresses of the title's functions, as readelf lists them.
std::set<uint32_t> TitleFunctions() {
  const testing::ProcessRun symbols =
      RunProcess({"readelf", "-sW", kBuild + "/testtitle/SLUS_297.61"});
  std::set<uint32_t> addresses;
  std::istringstream lines(symbols.output);
  std::string line;
  const std::regex entry(R"(^\s*\d+:\s+([0-9a-f]+)\s+\d+\s+FUNC\s)");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_search(line, match, entry)) {
      addresses.insert(static_cast<uint32_t>(std::stoul(match[1].str(), nullptr, 16)));
    }
  }
  return addresses;
}

TEST(SampledRun, TheGuestSectionNamesTheTitlesFunctions) {
  const testing::ProcessRun run = SampledRun({}, "  guest, innermost:\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, ::testing::ContainsRegex("sample: [1-9][0-9]* samples \\(1 ms apart\\)"));
  const size_t at = run.output.find("  guest, innermost:\n");
  ASSERT_NE(at, std::string::npos) << run.output;
  const std::set<uint32_t> functions = TitleFunctions();
  ASSERT_FALSE(functions.empty());
  std::istringstream lines(run.output.substr(at));
  std::string line;
  std::getline(lines, line);
  int named = 0;
  const std::regex entry(R"(%  0x([0-9A-F]{8})$)");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, entry)) break;
    const auto address = static_cast<uint32_t>(std::stoul(match[1].str(), nullptr, 16));
    EXPECT_TRUE(functions.count(address)) << line;
    ++named;
  }
  EXPECT_GT(named, 0) << run.output;
}

TEST(SampledRun, RawOffsetsResolveToHostFunctions) {
  const std::string raw = ::testing::TempDir() + "/run_samples.raw";
  testing::ProcessRun run;
  for (int attempt = 0; attempt < 8; ++attempt) {
    run = SampledRun({"PS2HOST_SAMPLE_RAW=" + raw}, "samples into");
    if (run.output.find("sample: 0 samples into") == std::string::npos) break;
  }
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("samples into " + raw));
  EXPECT_THAT(run.output, ::testing::Not(HasSubstr("(1 ms apart)")));
  std::ifstream file(raw);
  std::set<std::string> offsets;
  std::string word;
  while (file >> word && offsets.size() < 20) {
    if (word != "0") offsets.insert("0x" + word);
  }
  ASSERT_FALSE(offsets.empty());
  std::vector<std::string> argv = {"addr2line", "-f", "-e", kBuild + "/ks2"};
  argv.insert(argv.end(), offsets.begin(), offsets.end());
  const testing::ProcessRun names = RunProcess(argv);
  std::istringstream lines(names.output);
  std::string function;
  std::string place;
  size_t known = 0;
  while (std::getline(lines, function) && std::getline(lines, place)) {
    if (function != "??") ++known;
  }
  EXPECT_EQ(known, offsets.size()) << names.output;
}

}  // namespace
}  // namespace ps2host
