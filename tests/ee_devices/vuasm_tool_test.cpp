// The vuasm command line: a binary and a C++ array from a source file, and -d back to text.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/fixtures/vuasm/vuasm.h"
#include "tests/support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  // Stays -1 when the tool could not be started, which matches neither the 0 nor the 1 that the
  // test expects.
  int exitCode = -1;
  std::string output;
};

// Runs the built tool with the given arguments, which leave out the program path, and gathers its
// output and exit code. A failed start is recorded without a fatal assertion, since the function
// has to return a value.
ToolRun RunVuasm(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {std::string(ks2test::BinaryDir()) +
                                   "/tests/fixtures/vuasm/vuasm"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string error;
  auto child = ps2host::platform::SpawnProcess(argv, options, &error);
  ToolRun run;
  if (!child) {
    ADD_FAILURE() << error;
    return run;
  }
  // Read before waiting: a child that fills its output pipe blocks until somebody reads it, so
  // waiting first could use up the whole time limit.
  child->ReadOutput(&run.output);
  if (!child->Wait(30'000'000'000, &run.exitCode)) child->Kill();
  return run;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VuasmToolTest, WritesPairsAndAnArrayAndDisassemblesThem) {
  // The random number keeps runs that share the temporary directory apart.
  const fs::path folder =
      fs::temp_directory_path() / ("ks2_vuasm_" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  const std::string source =
      "start: iaddiu vi1, vi0, 3 | nop\n ibne vi1, vi0, start | nop\n"
      " nop | nop [e]\n nop | nop\n";
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // tool reads it.
  std::ofstream(folder / "program.vsm") << source;
  const ToolRun made =
      RunVuasm({(folder / "program.vsm").string(), "-o", (folder / "program.bin").string(), "-c",
                (folder / "program.h").string(), "kProgram"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::vector<uint32_t> words;
  std::string error;
  ASSERT_TRUE(vuasm::Assemble(source, &words, &error)) << error;
  const std::string binary = ReadAll(folder / "program.bin");
  // The sizes must agree first, because memcmp reads that many bytes from both buffers.
  ASSERT_EQ(binary.size(), words.size() * 4);
  EXPECT_EQ(std::memcmp(binary.data(), words.data(), binary.size()), 0);
  const std::string header = ReadAll(folder / "program.h");
  EXPECT_NE(header.find("inline constexpr uint32_t kProgram[] = {\n    0x10010003, 0x000002FF,\n"),
            std::string::npos)
      << header;

  const ToolRun listed = RunVuasm({"-d", (folder / "program.bin").string()});
  ASSERT_EQ(listed.exitCode, 0);
  // The listing has no labels: start comes back as its address 0x0, and the constant 3 as 0x3.
  EXPECT_EQ(listed.output,
            "iaddiu vi1, vi0, 0x3 | nop\nibne vi1, vi0, 0x0 | nop\nnop | nop [e]\nnop | nop\n");

  std::ofstream(folder / "bad.vsm") << "nop | nop\nbogus | nop\n";
  const ToolRun bad =
      RunVuasm({(folder / "bad.vsm").string(), "-o", (folder / "bad.bin").string()});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.output.find("line 2: unknown lower bogus"), std::string::npos) << bad.output;
  fs::remove_all(folder);
}

}  // namespace
