#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_translation_registry.h"
#include "platform/process.h"
#include "tests/fixtures/vuasm/vuasm.h"
#include "tests/vu_jit/tool_run.h"
#include "vu_jit/vu_dependencies.h"
#include "vu_jit/vu_runs.h"
#include "vu_jit/vu_speculation.h"

namespace {

using ps2host::Vu;

std::string Temp(const std::string& name) { return testing::TempDir() + name; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A program assembled into a file of words, for the fixture writer.
std::string Program(const std::string& name, const std::string& text) {
  std::vector<uint32_t> words;
  std::string error;
  EXPECT_TRUE(vuasm::Assemble(text, &words, &error)) << error;
  const std::string path = Temp(name + ".bin");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()),
             static_cast<std::streamsize>(words.size() * 4));
  return path;
}

// What the fixture writer computed of the file it wrote.
struct Written {
  std::string path;
  std::vector<std::string> keys;
  std::string fullHash;
  std::string noFlagsHash;
};

// Writes a run file from JSON runs (see tests/fixtures/vu_runs.py).
Written WriteRuns(const std::string& name, const std::string& runs, int tail = 0) {
  Written written;
  written.path = Temp(name + ".runs");
  const std::string spec = Temp(name + ".json");
  std::ofstream(spec) << "{\"out\": \"" << written.path << "\", \"tail\": " << tail
                      << ", \"runs\": [" << runs << "]}";
  const ks2test::ToolRun tool =
      ks2test::RunTool({"python3", KS2_SOURCE_DIR "/tests/fixtures/vu_runs.py", "write", spec});
  EXPECT_EQ(tool.exitCode, 0) << tool.output;
  for (const std::string& line : Lines(tool.output)) {
    if (line.rfind("key ", 0) == 0) written.keys.push_back(line.substr(4));
    if (line.rfind("hashes ", 0) == 0) {
      written.fullHash = line.substr(7, 16);
      written.noFlagsHash = line.substr(24, 16);
    }
  }
  return written;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ps2host::platform::SetEnvironment(name, value.c_str());
  }
  ~ScopedEnv() { ps2host::platform::SetEnvironment(name_, nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

struct StudyOutput {
  int code;
  std::string out;
  std::string err;
};

template <typename F>
StudyOutput Capture(F study) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = study();
  std::fflush(stdout);
  StudyOutput result{code, testing::internal::GetCapturedStdout(), ""};
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

StudyOutput Bench(const std::string& path, int passes = 5, bool fast = false) {
  return Capture([&] { return Vu::Bench(path, passes, fast); });
}

std::string RunJson(const std::string& micro, uint32_t pc, const std::string& extra = "") {
  return "{\"micro\": \"" + micro + "\", \"pc\": " + std::to_string(pc) +
         (extra.empty() ? "" : ", " + extra) + "}";
}

// Programs at 0 and 0x40 that end at once.
const char kEnds[] = "nop | nop [e]\nnop | nop\n.org 0x40\nnop | nop [e]\nnop | nop\n";

TEST(VuRunFileTest, ReadsWholeRecordsSharesEqualCodeAndKeysProgramsByCodeAndPc) {
  const std::string ends = Program("ends", kEnds);
  const std::string other = Program("other", std::string(kEnds) + "nop | nop\n");
  const Written w =
      WriteRuns("three", RunJson(ends, 0) + "," + RunJson(ends, 0x40) + "," + RunJson(other, 0x40),
                static_cast<int>(ps2host::kVuRunRecordBytes / 2));
  std::vector<ps2host::VuRun> runs;
  ASSERT_TRUE(ps2host::ReadRunFile(w.path, &runs));
  ASSERT_EQ(runs.size(), 3u);
  ASSERT_EQ(w.keys.size(), 3u);
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(ps2host::VuProgramKeyText(runs[i].ProgramKey()), w.keys[i]) << i;
  }
  EXPECT_EQ(runs[0].micro, runs[1].micro);  // equal code, one buffer
  EXPECT_NE(runs[0].ProgramKey(), runs[1].ProgramKey());
  EXPECT_NE(runs[1].micro, runs[2].micro);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(runs[2].data->bytes) % 32, 0u);

  EXPECT_FALSE(ps2host::ReadRunFile(Temp("missing.runs"), &runs));
  const StudyOutput missing = Bench(Temp("missing.runs"));
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "vu: cannot read " + Temp("missing.runs") + "\n");
  EXPECT_EQ(missing.out, "");
}

TEST(VuRunFileTest, TheMicroLoaderCopiesOnlyCodeThatDiffers) {
  Vu vu(1);
  auto a = std::make_shared<ps2host::VuRunMemory>();
  auto b = std::make_shared<ps2host::VuRunMemory>();
  std::memset(a->bytes, 7, sizeof a->bytes);
  std::memset(b->bytes, 7, sizeof b->bytes);
  ps2host::VuMicroLoader loader;
  const uint64_t before = vu.microGeneration;
  loader.Load(vu, a);
  EXPECT_EQ(vu.microGeneration, before + 1);
  loader.Load(vu, b);  // equal bytes in another buffer
  loader.Load(vu, b);
  EXPECT_EQ(vu.microGeneration, before + 1);
  b->bytes[100] = 8;
  loader.Load(vu, a);  // a differs from b now: both loads copy
  loader.Load(vu, b);
  EXPECT_EQ(vu.microGeneration, before + 3);
  EXPECT_EQ(vu.micro[100], 8);
}

TEST(VuBenchTest, AnEmptyFileReportsNothingRunWithTheSeedHashes) {
  const Written w = WriteRuns("empty", "");
  const StudyOutput out = Bench(w.path);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out,
            "vu-bench: 0 runs, 0 pairs, best pass 0.0 ms, 0.00 ns a pair; state hash "
            "14650FB0739D0383 (but MAC and STATUS: 14650FB0739D0383)\n");
}

// Runs that end at once leave their loaded state, so the hashes follow from the file alone;
// runs differing only in MAC and STATUS share the second hash.
TEST(VuBenchTest, StateHashesFollowTheFinalStateAndTheSecondLeavesOutTheFlags) {
  const std::string ends = Program("ends", kEnds);
  const std::string state =
      "\"vf\": {\"3\": [1.5, -2.0, 0.25, 7.0]}, \"vi\": {\"5\": 1234, \"21\": 1.0}, "
      "\"acc\": [3.0, 0, 0, 1.0], \"clip\": 4095, \"p\": 0.5, \"top\": 12, \"itop\": 34, "
      "\"data\": {\"7\": [1, 2, 3, 4], \"1023\": [4294967295, 0, 0, 9]}";
  const Written a = WriteRuns("a", RunJson(ends, 0, state + ", \"mac\": 1, \"status\": 2") + "," +
                                       RunJson(ends, 0x40, state));
  const Written b = WriteRuns("b", RunJson(ends, 0, state + ", \"mac\": 3, \"status\": 64") + "," +
                                       RunJson(ends, 0x40, state));
  const StudyOutput outA = Bench(a.path);
  const StudyOutput outB = Bench(b.path, 1, true);
  EXPECT_NE(outA.out.find("vu-bench: 2 runs, 4 pairs, best pass "), std::string::npos) << outA.out;
  EXPECT_NE(outA.out.find("state hash " + a.fullHash + " (but MAC and STATUS: " + a.noFlagsHash),
            std::string::npos)
      << outA.out;
  EXPECT_NE(outB.out.find("state hash " + b.fullHash + " (but MAC and STATUS: " + b.noFlagsHash),
            std::string::npos)
      << outB.out;
  EXPECT_NE(a.fullHash, b.fullHash);
  EXPECT_EQ(a.noFlagsHash, b.noFlagsHash);
}

const char kLoop[] =
    "iaddiu vi1, vi0, 3 | nop\n"
    "loop: iaddi vi1, vi1, -1 | nop\n"
    "ibne vi1, vi0, loop | nop\n"
    "nop | nop\n"
    "nop | nop [e]\n"
    "nop | nop\n";

TEST(VuBenchTest, PcCountsMakeOnePassAndCountEveryPairByProgram) {
  const std::string loop = Program("loop", kLoop);
  const Written w =
      WriteRuns("loops", RunJson(loop, 0) + "," + RunJson(loop, 0) + "," + RunJson(loop, 8));
  const std::string counts = Temp("pc_counts.txt");
  const ScopedEnv pc("PS2HOST_VU_PC_COUNTS", counts);
  const ScopedEnv byProgram("PS2HOST_VU_BY_PROGRAM", "1");
  const StudyOutput out = Bench(w.path, 5);
  ASSERT_EQ(out.code, 0);
  const std::string k0 = w.keys[0].substr(0, 8) + " 0000";
  const std::string k8 = w.keys[2].substr(0, 8) + " 0008";
  // From pc 8 vi1 starts at 0: the loop runs until it wraps to 0 again, 65536 times.
  EXPECT_EQ(ReadText(counts), k0 + " 0000 2\n" + k0 + " 0008 6\n" + k0 + " 0010 6\n" + k0 +
                                  " 0018 6\n" + k0 + " 0020 2\n" + k0 + " 0028 2\n" + k8 +
                                  " 0008 65536\n" + k8 + " 0010 65536\n" + k8 + " 0018 65536\n" +
                                  k8 + " 0020 1\n" + k8 + " 0028 1\n");
  const std::vector<std::string> lines = Lines(out.out);
  ASSERT_EQ(lines.size(), 3u) << out.out;
  // The slower program comes first.
  EXPECT_EQ(lines[0].rfind("  program " + w.keys[2] + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(", 1 runs, 196610 pairs, "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("  program " + w.keys[0] + ": ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(", 2 runs, 24 pairs, "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("%, 100.0% so far)"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].rfind("vu-bench: 3 runs, 196634 pairs, best pass ", 0), 0u);
}

// One translated block per program, each a function of its own, so the by-block table has an
// entry for each.
template <int kN>
void EndingBlock(Vu& vu, ps2host::VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 1 > limit) return;
  run.cycles += 1;
  vu.cycle += 1;
  run.nextPc += 8;
  run.stopped = 1;
}

constexpr int kBlocks = 42;

struct BlockRecords {
  std::array<std::array<uint32_t, 5>, kBlocks> code;
  std::array<uint32_t, kBlocks> entry;
  std::array<ps2host::VuBlockFunction, kBlocks> function;
  std::array<ps2host::VuTranslation, kBlocks> records;
};

template <size_t... kI>
void FillFunctions(BlockRecords& r, std::index_sequence<kI...>) {
  ((r.function[kI] = EndingBlock<static_cast<int>(kI)>), ...);
}

TEST(VuBenchTest, ByBlockListsTheFortySlowestAndCountsThemAll) {
  static BlockRecords r;
  FillFunctions(r, std::make_index_sequence<kBlocks>());
  std::string runs;
  for (int n = 0; n < kBlocks; ++n) {
    const uint32_t pc = 16u * static_cast<uint32_t>(n);
    r.code[n] = {1, pc, 2, 0xDEAD0000u + static_cast<uint32_t>(n), 0x0000033Cu};
    r.entry[n] = pc;
    r.records[n] = {1, pc,      r.code[n].data(), &r.entry[n], &r.function[n],
                    1, nullptr, nullptr,          nullptr,     nullptr};
    ps2host::RegisterVuTranslation(&r.records[n]);
  }
  // One micro memory holding every block's code; a run starts at each.
  std::string words;
  std::vector<uint32_t> micro(2 * kBlocks * 2);
  for (int n = 0; n < kBlocks; ++n) {
    micro[4 * n] = r.code[n][3];
    micro[4 * n + 1] = r.code[n][4];
  }
  const std::string path = Temp("blocks.bin");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(micro.data()),
             static_cast<std::streamsize>(micro.size() * 4));
  for (int n = 0; n < kBlocks; ++n) runs += (n ? "," : "") + RunJson(path, 16u * n);
  const Written w = WriteRuns("blocks", runs);
  const ScopedEnv byBlock("PS2HOST_VU_BY_BLOCK", "");
  const StudyOutput out = Bench(w.path, 5);
  const std::vector<std::string> lines = Lines(out.out);
  ASSERT_EQ(lines.size(), 42u) << out.out;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(lines[i].rfind("  block ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(", 5 entries, 1.0 pairs an entry, "), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[40], "  42 blocks, 42 entries a pass, 1.0 pairs an entry");
  EXPECT_EQ(lines[41].rfind("vu-bench: 42 runs, 42 pairs, ", 0), 0u) << lines[41];
}

}  // namespace
