/*
 * Checks the studies that Vu::Bench performs on files of VU runs, and the parts beneath them: the
 * run file reader, the micro loader, the dependency draws and the live-in names. Most tests take
 * one path: Program assembles text into a file of words, RunJson describes runs of it, WriteRuns
 * has a Python tool write the run file, and Bench returns the exit code and both output streams.
 * The tool also prints program keys and state hashes, which serve as expected values computed
 * apart from the C++ code. Environment variables choose the study, so they have to be set before
 * Bench is called and be gone before the next test. Temporary files, the environment and the
 * translation registry are shared by the whole process.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_translation_registry.h"
#include "platform/process.h"
#include "tests/fixtures/vuasm/vuasm.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"
#include "vu_jit/vu_dependencies.h"
#include "vu_jit/vu_live_ins.h"
#include "vu_jit/vu_runs.h"

namespace {

using ps2host::Vu;

// Callers pick the names, and two calls with one name mean one file. The "ends" program is written
// by two tests, which does no harm because both write the same text.
std::string Temp(const std::string& name) { return testing::TempDir() + name; }

// A file that cannot be opened gives an empty string, so a study that wrote nothing shows up as a
// failed comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A newline at the end adds no empty last element, so the size is the number of printed lines, and
// an empty text gives none.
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
  // A failed assembly marks the test as failed but does not stop it; the file is still written
  // from whatever words there are.
  EXPECT_TRUE(vuasm::Assemble(text, &words, &error)) << error;
  const std::string path = Temp(name + ".bin");
  // The stream is a temporary, closed at the end of this statement, so the words are on disk
  // before anything opens the path.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(words.data()),
             static_cast<std::streamsize>(words.size() * 4));
  return path;
}

// What the fixture writer computed of the file it wrote.
struct Written {
  std::string path;
  // One for each run, in the order of the file. The first eight characters stand for the code
  // alone, and tests cut them out to build other lines.
  std::vector<std::string> keys;
  std::string fullHash;
  std::string noFlagsHash;
};

// Writes a run file from JSON runs (see tests/fixtures/vu_runs.py).
Written WriteRuns(const std::string& name, const std::string& runs, int tail = 0) {
  Written written;
  written.path = Temp(name + ".runs");
  const std::string spec = Temp(name + ".json");
  // Names and runs are pasted in without escaping, so a path must not hold quotes or backslashes.
  // The temporary stream closes here, before the tool reads the file.
  std::ofstream(spec) << "{\"out\": \"" << written.path << "\", \"tail\": " << tail
                      << ", \"runs\": [" << runs << "]}";
  const ks2test::ToolRun tool = ks2test::RunTool(
      {"python3", std::string(ks2test::SourceDir()) + "/tests/fixtures/vu_runs.py", "write", spec});
  EXPECT_EQ(tool.exitCode, 0) << tool.output;
  for (const std::string& line : Lines(tool.output)) {
    // rfind with position 0 tests only the start of the line, so it asks whether the line begins
    // with the word.
    if (line.rfind("key ", 0) == 0) written.keys.push_back(line.substr(4));
    if (line.rfind("hashes ", 0) == 0) {
      // After the seven characters of "hashes " come 16 digits, one separator and 16 more digits,
      // which puts the second hash at 7 + 16 + 1 = 24. A line shorter than that would make substr
      // throw.
      written.fullHash = line.substr(7, 16);
      written.noFlagsHash = line.substr(24, 16);
    }
  }
  return written;
}

// Keeps an environment variable set for as long as the object lives. An earlier value is not
// saved, so two objects for one name must not be nested. The name is kept as a pointer and has to
// outlive the object; the tests pass literals. Copying is deleted because the copy's destructor
// would reset the variable too early.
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
  // The tests below see 0 for a finished study, 1 for a file that cannot be read or a search
  // without a result, 2 for a re-run that gave another result, and 64 for a malformed setting.
  int code;
  std::string out;
  std::string err;
};

// Runs the study with both streams captured and returns its code with the text. GoogleTest allows
// one capture of a stream at a time, so calls must not be nested.
template <typename F>
StudyOutput Capture(F study) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = study();
  // Text still in the C buffer has to reach the capture before it is taken.
  std::fflush(stdout);
  StudyOutput result{code, testing::internal::GetCapturedStdout(), ""};
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

StudyOutput Bench(const std::string& path, int passes = 5, bool fast = false) {
  return Capture([&] { return Vu::Bench(path, passes, fast); });
}

// Builds one JSON object for WriteRuns. The pc is a byte address written in decimal, so 0x40
// becomes 64; extra holds further members as raw JSON, joined on with a comma only when there are
// some.
std::string RunJson(const std::string& micro, uint32_t pc, const std::string& extra = "") {
  return "{\"micro\": \"" + micro + "\", \"pc\": " + std::to_string(pc) +
         (extra.empty() ? "" : ", " + extra) + "}";
}

// Programs at 0 and 0x40 that end at once.
const char kEnds[] = "nop | nop [e]\nnop | nop\n.org 0x40\nnop | nop [e]\nnop | nop\n";

TEST(VuRunFileTest, ReadsWholeRecordsSharesEqualCodeAndKeysProgramsByCodeAndPc) {
  const std::string ends = Program("ends", kEnds);
  // One more pair after the same code: the run at 0x40 then has the pc of the second run but
  // different code, which tells the two parts of the key apart.
  const std::string other = Program("other", std::string(kEnds) + "nop | nop\n");
  // The tail asks for half a record behind the three whole ones; the reader has to drop it and
  // still succeed.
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

  // A missing file makes the reader return false, and through Bench it becomes code 1 with one
  // line on stderr and nothing on stdout.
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
  // The count goes up by one for each load that copies, so differences from this start tell copies
  // from skipped loads.
  const uint64_t before = vu.microGeneration;
  loader.Load(vu, a);
  EXPECT_EQ(vu.microGeneration, before + 1);
  loader.Load(vu, b);  // equal bytes in another buffer
  loader.Load(vu, b);
  EXPECT_EQ(vu.microGeneration, before + 1);
  // Micro memory still holds sevens here, just like a. That loading a counts as a copy all the
  // same shows that the comparison is with the buffer loaded last, not with micro memory, so
  // changing a buffer after it was loaded matters.
  b->bytes[100] = 8;
  loader.Load(vu, a);  // a differs from b now: both loads copy
  loader.Load(vu, b);
  EXPECT_EQ(vu.microGeneration, before + 3);
  EXPECT_EQ(vu.micro[100], 8);
}

// A damaged run file ends the bench with a line and code 1: code the VU cannot run stops the
// run instead of ending the process, and a FIFO or a device is not read.
TEST(VuBenchTest, DamagedRunFilesEndWithALine) {
  const std::string damaged = Temp("damaged.runs");
  {
    // One whole record of zeros, so the run starts at pc 0 with cleared registers, and the pair
    // placed below is the first it meets.
    std::vector<uint8_t> record(ps2host::kVuRunRecordBytes, 0);
    // A lower NOP beside an upper word that no COP2 operation decodes to.
    const uint32_t pair[2] = {0x8000033C, 0x0045053F};
    // The micro code follows directly after the state in a record.
    std::memcpy(record.data() + sizeof(ps2host::VuRunState), pair, sizeof pair);
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()),
               static_cast<std::streamsize>(record.size()));
  }
  const StudyOutput stopped = Bench(damaged, 1);
  EXPECT_EQ(stopped.code, 1);
  // The message shows the upper word as a COP2 instruction: 0x0045053F with 0x4A000000 added is
  // 0x4A45053F.
  EXPECT_EQ(stopped.err,
            "vu-bench: a run of " + damaged + " stopped: a COP2 operation at 0x4A45053F\n");

  const std::string fifo = Temp("runs.fifo");
  // mkfifo fails on a path that exists, so a FIFO left by a broken-off test has to go first.
  std::remove(fifo.c_str());
  const ks2test::ToolRun made = ks2test::RunTool({"mkfifo", fifo});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // Opening a FIFO without a writer would block, and /dev/zero has no end, so a reader that did
  // not refuse them up front would hang the test.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    const StudyOutput refused = Bench(path);
    EXPECT_EQ(refused.code, 1) << path;
    EXPECT_EQ(refused.err, "vu: cannot read " + path + "\n");
  }
  std::remove(fifo.c_str());
}

TEST(VuBenchTest, AnEmptyFileReportsNothingRunWithTheSeedHashes) {
  const Written w = WriteRuns("empty", "");
  // With no run nothing is mixed into either hash, so both print the same starting value. The time
  // per pair has to come out as 0.00 although there are no pairs to divide by.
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
  // The two files differ only in MAC and STATUS of their first run. The second run is the same in
  // both, so a difference in the full hash comes from the flags.
  const Written a = WriteRuns("a", RunJson(ends, 0, state + ", \"mac\": 1, \"status\": 2") + "," +
                                       RunJson(ends, 0x40, state));
  const Written b = WriteRuns("b", RunJson(ends, 0, state + ", \"mac\": 3, \"status\": 64") + "," +
                                       RunJson(ends, 0x40, state));
  // The files are run with different pass counts and different fast settings, and each must still
  // give the hashes of its file: neither setting may leak into the state.
  const StudyOutput outA = Bench(a.path);
  const StudyOutput outB = Bench(b.path, 1, true);
  // Each run is the pair with the E bit and its delay pair, so two runs make 4 pairs.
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

// Pairs take eight bytes: the loop covers 0008 to 0018, including the delay pair of the branch,
// and the ending pairs are 0020 and 0028. From pc 0 the loop makes three turns, which is 1 + 3 * 3
// + 2 = 12 pairs.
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
  // Counting makes a single pass even though five are asked for below; with five passes each count
  // in the file would be five times as high.
  const ScopedEnv pc("PS2HOST_VU_PC_COUNTS", counts);
  const ScopedEnv byProgram("PS2HOST_VU_BY_PROGRAM", "1");
  const StudyOutput out = Bench(w.path, 5);
  ASSERT_EQ(out.code, 0);
  // A line of the counts holds the code part of the key, the start pc, the pc of a pair and how
  // often that pair ran. Both programs here have the same code and differ in the start pc.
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
  // 65536 turns of three pairs and two ending pairs make 65536 * 3 + 2 = 196610. The two runs from
  // pc 0 make 2 * 12 = 24, and together that is the 196634 of the last line.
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
  // Checked before anything changes: when one more cycle would pass the limit, the block returns
  // with the run and the VU as they were.
  if (run.cycles + 1 > limit) return;
  run.cycles += 1;
  vu.cycle += 1;
  run.nextPc += 8;
  // Stops after one pair, without the delay pair an E bit would bring, so 42 runs count 42 pairs
  // and not 84.
  run.stopped = 1;
}

// Must stay above 40, the number of blocks the table lists, or the test would not show that the
// rest are still counted.
constexpr int kBlocks = 42;

// Storage behind the registered translations. Each record points into the code, entry and function
// arrays of this same object, so it must not be moved or copied once the records are filled.
struct BlockRecords {
  // In each row, words 3 and 4 are the instruction pair. The test copies them into the micro
  // memory file as well, so that the registered code matches what is loaded.
  std::array<std::array<uint32_t, 5>, kBlocks> code;
  std::array<uint32_t, kBlocks> entry;
  std::array<ps2host::VuBlockFunction, kBlocks> function;
  std::array<ps2host::VuTranslation, kBlocks> records;
};

// Template arguments have to be constants, so a loop over an int cannot pick the functions. The
// fold expands to one assignment per index: function[0] gets EndingBlock<0>, and so on up to 41.
template <size_t... kI>
void FillFunctions(BlockRecords& r, std::index_sequence<kI...>) {
  ((r.function[kI] = EndingBlock<static_cast<int>(kI)>), ...);
}

TEST(VuBenchTest, ByBlockListsTheFortySlowestAndCountsThemAll) {
  // Static, so the pointers handed to the registry stay valid after the test returns.
  static BlockRecords r;
  FillFunctions(r, std::make_index_sequence<kBlocks>());
  std::string runs;
  for (int n = 0; n < kBlocks; ++n) {
    // Blocks lie 16 bytes apart, which is two pairs or four words. Block 3 is at pc 48 and uses
    // words 12 and 13; words 14 and 15 stay zero.
    const uint32_t pc = 16u * static_cast<uint32_t>(n);
    // The block number is added into the lower word, so no two blocks have equal code.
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
  // The study is switched on by the variable being set, even to an empty value.
  const ScopedEnv byBlock("PS2HOST_VU_BY_BLOCK", "");
  const StudyOutput out = Bench(w.path, 5);
  const std::vector<std::string> lines = Lines(out.out);
  // 40 block lines, one line of totals and the summary. That this equals the number of blocks is a
  // coincidence.
  ASSERT_EQ(lines.size(), 42u) << out.out;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(lines[i].rfind("  block ", 0), 0u) << lines[i];
    // These entries are summed over the five passes, while the totals line counts entries for one
    // pass, hence 5 here and 42 there.
    EXPECT_NE(lines[i].find(", 5 entries, 1.0 pairs an entry, "), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[40], "  42 blocks, 42 entries a pass, 1.0 pairs an entry");
  EXPECT_EQ(lines[41].rfind("vu-bench: 42 runs, 42 pairs, ", 0), 0u) << lines[41];
}

StudyOutput Probe(const std::string& path, std::vector<std::pair<const char*, std::string>> env) {
  // ScopedEnv can be neither copied nor moved, so the vector holds pointers. They live until Bench
  // has returned, and then the settings are cleared for the next probe.
  std::vector<std::unique_ptr<ScopedEnv>> set;
  for (const auto& [name, value] : env) set.push_back(std::make_unique<ScopedEnv>(name, value));
  return Bench(path);
}

// vi1 counts down from 12 through the loop at 8, then vf1 is stored at quadword 2.
const char kCountdown[] =
    "iaddiu vi1, vi0, 12 | nop\n"
    "loop: iaddi vi1, vi1, -1 | nop\n"
    "ibne vi1, vi0, loop | nop\n"
    "nop | nop\n"
    "sq.xyzw vf1, 2(vi0) | nop [e]\n"
    "nop | nop\n";

TEST(VuProbeTest, PerturbationNudgesOneLaneAtTheNthArrivalOfARunThatArrivesNPlusEightTimes) {
  const std::string countdown = Program("countdown", kCountdown);
  const std::string vf1 = "\"vf\": {\"1\": [2.0, 0, 0, 0]}";
  // Two equal runs, so that the case with a skip has a second qualifying run to fall on.
  const Written w =
      WriteRuns("countdown", RunJson(countdown, 0, vf1) + "," + RunJson(countdown, 0, vf1));
  struct Case {
    const char* value;
    int code;
    std::string out;
  };
  // Values of vi1 in hex on each arrival at 0008, before the loop takes one off: from 12 down to
  // 1, twelve arrivals in all.
  const std::string samples = "vi1 at arrivals: C B A 9 8 7 6 5 4 3 2 1\n";
  // As used here the fields are start pc, watched pc, N, VF register, lane, VI register to sample
  // and an optional skip. A run needs N + 8 arrivals: N = 4 needs exactly the 12 there are, and N
  // = 5 needs 13. The loop does not touch vf1, so a nudge shows only in the quadword stored at the
  // end. Too few fields or a field that is no number give 64 and no output.
  const Case cases[] = {
      // 2.0 becomes 2.5, and twelve arrivals are just enough for N = 4.
      {"0,8,4,1,0,1", 0,
       "run 0: 12 arrivals at 0008, vf1 lane 0 changed at arrival 4\n" + samples +
           "quadwords that differ: 2\n1 quadwords differ\n"},
      // A lane holding 0 becomes 1.0; a skip passes over the first qualifying run.
      {"0,8,1,1,1,1,1", 0,
       "run 1: 12 arrivals at 0008, vf1 lane 1 changed at arrival 1\n" + samples +
           "quadwords that differ: 2\n1 quadwords differ\n"},
      // N = 0 never nudges.
      {"0,8,0,1,0,1", 0,
       "run 0: 12 arrivals at 0008, vf1 lane 0 changed at arrival 0\n" + samples +
           "quadwords that differ:\n0 quadwords differ\n"},
      {"0,8,5,1,0,1", 1, "no run from 0000 reaches 0008 13 times\n"},
      {"8,8,1,1,0,1", 1, "no run from 0008 reaches 0008 9 times\n"},
      {"0,8,4,1,0", 64, ""},
      {"0,8,x,1,0,1", 64, ""},
  };
  for (const Case& c : cases) {
    const StudyOutput out = Probe(w.path, {{"PS2HOST_VU_PERTURB", c.value}});
    EXPECT_EQ(out.code, c.code) << c.value;
    EXPECT_EQ(out.out, c.out) << c.value;
  }
}

// 1.0 reaches quadword 5 in the fourth pair.
const char kStoreLate[] =
    "nop | nop\n"
    "nop | nop\n"
    "nop | nop\n"
    "sq.xyzw vf1, 5(vi0) | nop\n"
    "nop | nop [e]\n"
    "nop | nop\n";

TEST(VuProbeTest, FindSkipsPatternsAlreadyThereAndBisectsToTheStoringPair) {
  const std::string store = Program("store", kStoreLate);
  const std::string one = "\"vf\": {\"1\": [0, 1.0, 0, 0]}";
  // Run 0 stores the same value, but its data already holds 1.0 at quadword 9 before it starts, so
  // the search must pass over it and report run 1.
  const Written w =
      WriteRuns("store", RunJson(store, 0, one + ", \"data\": {\"9\": [0, 0, 1.0, 0]}") + "," +
                             RunJson(store, 0, one));
  const StudyOutput out = Probe(w.path, {{"PS2HOST_VU_FIND", "3f800000,ffffffff,0,0"}});
  EXPECT_EQ(out.code, 0);
  const std::vector<std::string> lines = Lines(out.out);
  ASSERT_EQ(lines.size(), 2u + 2 * 35) << out.out;
  EXPECT_EQ(lines[0], "run 1 (pc 0000, 6 pairs) stores it at quadword 5");
  EXPECT_EQ(lines[1], "  the storing pair: after 3 pairs");
  EXPECT_EQ(lines[2], "  before the storing pair (pc 0018):");
  EXPECT_EQ(lines[4],
            "    vf01            0            1            0            0   "
            "[00000000 3F800000 00000000 00000000]");
  EXPECT_EQ(lines[2 + 35], "  after it (pc 0020):");
  EXPECT_EQ(lines[36], "    Q 0  I 00000000  ACC 0 0 0 0");

  // Low bytes in order: a pattern no run stores.
  const StudyOutput none = Probe(w.path, {{"PS2HOST_VU_FIND", "1,2,3,4"}});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "no run stores it\n");
  EXPECT_EQ(Probe(w.path, {{"PS2HOST_VU_FIND", "1,2,3"}}).code, 64);
}

TEST(VuProbeTest, StepTracePrintsTheStateAfterEachLimit) {
  const std::string store = Program("store", kStoreLate);
  const Written w = WriteRuns("steps", RunJson(store, 0, "\"vf\": {\"20\": [1.5, 0, 0, 0]}"));
  const std::pair<const char*, std::string> find{"PS2HOST_VU_FIND", "1,2,3,4"};
  // The steps are a run number, a first limit and a last limit. Limits 1 and 2 print the state
  // after one and after two pairs, at pc 0008 and 0010.
  const StudyOutput out = Probe(w.path, {find, {"PS2HOST_VU_STEPS", "0,1,2"}});
  EXPECT_EQ(out.code, 0);
  // The trace prints ACC, vf18 and vf20 to vf31; vf19 is not among them.
  const std::string rest =
      " | vf21 0 0 0 0 | vf22 0 0 0 0 | vf23 0 0 0 0 | vf24 0 0 0 0 | vf25 0 0 0 0 | vf26 0 0 0 0"
      " | vf27 0 0 0 0 | vf28 0 0 0 0 | vf29 0 0 0 0 | vf30 0 0 0 0 | vf31 0 0 0 0\n";
  EXPECT_EQ(out.out, "1 pc 0008 ACC 0 0 0 0 | vf18 0 0 0 0 | vf20 1.5 0 0 0" + rest +
                         "2 pc 0010 ACC 0 0 0 0 | vf18 0 0 0 0 | vf20 1.5 0 0 0" + rest);
  // A first limit above the last, and a run the file does not have, both print nothing and still
  // count as success.
  for (const char* steps : {"0,3,2", "1,0,2"}) {
    const StudyOutput nothing = Probe(w.path, {find, {"PS2HOST_VU_STEPS", steps}});
    EXPECT_EQ(nothing.code, 0) << steps;
    EXPECT_EQ(nothing.out, "") << steps;
  }
  // The pattern is checked even when steps are asked for, so a bad one gives 64.
  EXPECT_EQ(Probe(w.path, {{"PS2HOST_VU_FIND", "z"}, {"PS2HOST_VU_STEPS", "0,1,2"}}).code, 64);
}

TEST(VuDependencyTest, DrawsFollowThePublishedSplitMix64) {
  ps2host::VuDepsDraws draws;
  draws.state = 0;
  EXPECT_EQ(draws.Next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(draws.Next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(draws.Next(), 0x06C45D188009454Full);
  ps2host::VuDepsDraws study;  // starts one step in: its first draw is the sequence's second
  EXPECT_EQ(study.Next(), 0x6E789E6AA1B965F4ull);
  // VF registers take 0 to 31 and VI registers follow from 32, so 47 is VI15.
  EXPECT_EQ(ps2host::VuDepsRegisterName(0), "VF00");
  EXPECT_EQ(ps2host::VuDepsRegisterName(47), "VI15");
  EXPECT_EQ(ps2host::VuDepsRegisterName(48), "ACC");
  EXPECT_EQ(ps2host::VuDepsRegisterName(55), "P");
}

// Four programs in one micro memory: 0 sets vi2 and stores vf1 at quadword 3; 0x40 copies
// quadword 3 to 4; 0x80 stores vi2 + vi2; 0xC0 steps vi2 and stores it.
const char kGraph[] =
    "iaddiu vi2, vi0, 7 | nop\n"
    "sq.xyzw vf1, 3(vi0) | nop [e]\n"
    "nop | nop\n"
    ".org 0x40\n"
    "lq.xyzw vf2, 3(vi0) | nop\n"
    "sq.xyzw vf2, 4(vi0) | nop [e]\n"
    "nop | nop\n"
    ".org 0x80\n"
    "iadd vi3, vi2, vi2 | nop\n"
    "isw.x vi3, 6(vi0) | nop [e]\n"
    "nop | nop\n"
    ".org 0xC0\n"
    "iaddi vi2, vi2, 1 | nop\n"
    "isw.x vi2, 7(vi0) | nop [e]\n"
    "nop | nop\n";

TEST(VuDependencyTest, TheGraphFollowsMemoryAndRegistersHandedOnAndThePredictedEdges) {
  const std::string code = Program("graph", kGraph);
  // Each run starts where the one before ended, but for vi2 set to 9 before run 3 and quadword
  // 3 rewritten before run 4.
  const std::string vf1 = "\"1\": [1.0, 2.0, 3.0, 4.0]";
  const std::string vf2a = "\"2\": [1.0, 2.0, 3.0, 4.0]";
  const std::string vf2b = "\"2\": [5.0, 6.0, 7.0, 8.0]";
  const std::string q34 = "\"3\": [1.0, 2.0, 3.0, 4.0], \"4\": [1.0, 2.0, 3.0, 4.0]";
  const std::string q34b = "\"3\": [5.0, 6.0, 7.0, 8.0], \"4\": [5.0, 6.0, 7.0, 8.0]";
  const auto run = [&](uint32_t pc, const std::string& vf, const std::string& vi,
                       const std::string& data) {
    return RunJson(code, pc,
                   "\"vf\": {" + vf + "}, \"vi\": {" + vi + "}, \"data\": {" + data + "}");
  };
  // The start of each run has to repeat what the runs before it left, or the study would see more
  // changes between runs than the two intended. Run 3 therefore begins with vi3 and quadword 6 at
  // 14 = 7 + 7, and run 4 with 18 = 9 + 9.
  const Written w = WriteRuns(
      "graph",
      run(0, vf1, "", "") + "," +                                            // 0
          run(0x40, vf1, "\"2\": 7", "\"3\": [1.0, 2.0, 3.0, 4.0]") + "," +  // 1
          run(0x80, vf1 + "," + vf2a, "\"2\": 7", q34) + "," +               // 2
          run(0x80, vf1 + "," + vf2a, "\"2\": 9, \"3\": 14", q34 + ", \"6\": [14, 0, 0, 0]") +
          "," +  // 3
          run(0x40, vf1 + "," + vf2a, "\"2\": 9, \"3\": 18",
              "\"3\": [5.0, 6.0, 7.0, 8.0], \"4\": [1.0, 2.0, 3.0, 4.0], \"6\": [18, 0, 0, 0]") +
          "," +  // 4
          run(0xC0, vf1 + "," + vf2b, "\"2\": 9, \"3\": 18", q34b + ", \"6\": [18, 0, 0, 0]") +
          "," +  // 5
          run(0xC0, vf1 + "," + vf2b, "\"2\": 10, \"3\": 18",
              q34b + ", \"6\": [18, 0, 0, 0], \"7\": [10, 0, 0, 0]") +
          "," +  // 6
          run(0xC0, vf1 + "," + vf2b, "\"2\": 11, \"3\": 18",
              q34b + ", \"6\": [18, 0, 0, 0], \"7\": [11, 0, 0, 0]"));  // 7
  const std::string graph = Temp("graph.txt");
  const ScopedEnv deps("PS2HOST_VU_DEPS", "1");
  const ScopedEnv out("PS2HOST_VU_DEPS_OUT", graph);
  const StudyOutput study = Bench(w.path);
  ASSERT_EQ(study.code, 0) << study.err;
  // A line holds the run, its pc in hex, its pairs and its edges; an exclamation mark stands
  // before an edge that was not predicted. Run 3 has no edge since its vi2 came from outside, nor
  // does run 4 since quadword 3 was rewritten. Run 6 starts at 10 with just one earlier start, 9,
  // to go by. Run 7 has 9 and 10 before it, and their step of 1 predicts its 11.
  EXPECT_EQ(ReadText(graph),
            "0 0 3\n1 40 3 !0:memory\n2 80 3 !0:VI02\n3 80 3\n4 40 3\n5 C0 3\n6 C0 3 !5:VI02\n"
            "7 C0 3 6:VI02\n");
  // The tool works out the schedule again from the written graph. Its first seven lines are for
  // all edges, the other seven for the graph without the predicted ones.
  const ks2test::ToolRun schedule =
      ks2test::RunTool({"python3", std::string(ks2test::SourceDir()) + "/tests/fixtures/vu_runs.py",
                        "schedule", graph});
  ASSERT_EQ(schedule.exitCode, 0) << schedule.output;
  const std::vector<std::string> passes = Lines(schedule.output);
  ASSERT_EQ(passes.size(), 14u);
  std::string expected =
      "vu-deps: registers changed between runs, by register: VI02 1\n"
      "vu-deps: edges predicted (the program's previous start, or its step): VI02 1/3\n";
  for (size_t i = 0; i < 7; ++i) expected += passes[i] + "\n";
  expected += "vu-deps: --- with the predicted edges gone ---\n";
  for (size_t i = 7; i < 14; ++i) expected += passes[i] + "\n";
  expected +=
      "vu-deps: edges to the run just before: 3; registers changed between runs: 1; replays at "
      "their limit: 0\n"
      "vu-deps: edges by what was read: VI02 3 memory 1\n";
  EXPECT_EQ(study.out, expected);
  EXPECT_EQ(study.err, "");
}

TEST(VuDependencyTest, AFileWithoutACompleteRunPrintsNothing) {
  // No runs and 100 stray bytes: the file can be read but holds no whole record. Unlike the plain
  // bench on an empty file, which returns 0, this study returns 1 and prints to neither stream.
  const Written w = WriteRuns("partial", "", 100);
  const ScopedEnv deps("PS2HOST_VU_DEPS", "");
  const StudyOutput study = Bench(w.path);
  EXPECT_EQ(study.code, 1);
  EXPECT_EQ(study.out, "");
  EXPECT_EQ(study.err, "");
}

TEST(VuSpeculationTest, LiveInWordsNameStateWordsAndNothingOutsideThem) {
  // A VF lane is 4 * register + lane, so vf1y is 4 + 1 = 5. A name with no lane, or with an
  // unknown letter, counts as the last lane: vf5 is 5 * 4 + 3 = 23. VI registers start at 128 and
  // ACC at 144. vi4294967424 is 2^32 + 128, which would turn into 128 if it were cut to 32 bits,
  // so it has to be refused.
  const std::pair<const char*, int> cases[] = {
      {"vf0x", 0},          {"vf1y", 5},   {"vf31w", 127}, {"vf5", 23},   {"vf7q", 31},
      {"vi0", 128},         {"vi15", 143}, {"ACC", 147},   {"ACCx", 144}, {"ACCz", 146},
      {"Q", 148},           {"P", 149},    {"I", 150},     {"R", 151},    {"MAC", 152},
      {"STATUS", 153},      {"CLIP", 154}, {"vf32x", -1},  {"vf40x", -1}, {"vi16", -1},
      {"vi99", -1},         {"vf-1x", -1}, {"vi-3", -1},   {"vfx", -1},   {"vf99999999999x", -1},
      {"vi4294967424", -1}, {"v", -1},     {"AC", -1},     {"MACX", -1},  {"q", -1},
  };
  for (const auto& [word, number] : cases) EXPECT_EQ(ps2host::VuLiveInWord(word), number) << word;

  std::map<uint64_t, std::vector<uint32_t>> table;
  // The unknown vi99 is left out and the line is still accepted. The second line names the same
  // program in other spelling, so its word joins the first entry; the key holds the code in the
  // upper 32 bits and the pc in the lower.
  EXPECT_TRUE(ps2host::ParseVuLiveInLine("1A2B 40 vf1x vi99 Q\n", &table));
  EXPECT_TRUE(ps2host::ParseVuLiveInLine("1a2b 0x40 CLIP", &table));
  EXPECT_FALSE(ps2host::ParseVuLiveInLine("# a comment", &table));
  EXPECT_FALSE(ps2host::ParseVuLiveInLine("1A2B", &table));
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(0x1A2B00000040ull), (std::vector<uint32_t>{4, 148, 154}));
}

// Doubles vf1 and stores it: each run's vf1 is what the run before left.
const char kDoubling[] =
    "nop | add.xyzw vf1, vf1, vf1\n"
    "sq.xyzw vf1, 0(vi0) | nop [e]\n"
    "nop | nop\n";

TEST(VuSpeculationTest, SegmentsJudgedRightAreRunAgainFromTheirPrediction) {
  const std::string code = Program("doubling", kDoubling);
  const Written w =
      WriteRuns("doubling", RunJson(code, 0, "\"vf\": {\"1\": [1.0, 1.0, 1.0, 1.0]}") + "," +
                                RunJson(code, 0,
                                        "\"vf\": {\"1\": [2.0, 2.0, 2.0, 2.0]}, "
                                        "\"data\": {\"0\": [2.0, 2.0, 2.0, 2.0]}"));
  const std::string key = w.keys[0].substr(0, 8);
  const std::string without = Temp("live_ins_without.txt");
  const std::string with = Temp("live_ins_with.txt");
  const std::string other = Temp("live_ins_other.txt");
  // Three lists: one that knows the program but gives it no live-ins, one that names all four
  // lanes of vf1 over two lines, and one for another program only.
  std::ofstream(without) << key << " 0\n";
  std::ofstream(with) << "; live-ins\n" << key << " 0 vf1x vf1y\n" << key << " 0 vf1z vf1w\n";
  std::ofstream(other) << "12345678 0 vf1x\n";
  // Segments of one run: the second starts before the first has finished, from its state.
  const ScopedEnv seg("PS2HOST_VU_SPEC_SEG", "1");
  // The setting goes out of scope when the lambda returns, so each call starts clean. The value is
  // the path, optionally followed by workers, window and a unit's cost in pairs; without them the
  // output below shows 4, 64 and 400.
  const auto speculate = [&](const std::string& value) {
    const ScopedEnv spec("PS2HOST_VU_SPEC", value);
    return Bench(w.path);
  };

  // Without vf1 among the live-ins the second segment is judged right, wrongly: its re-run
  // from the predicted vf1 stores another value.
  const StudyOutput wrong = speculate(without);
  // Code 2 reports that a segment judged right gave a different result when run from its
  // prediction.
  EXPECT_EQ(wrong.code, 2);
  std::vector<std::string> lines = Lines(wrong.out);
  ASSERT_EQ(lines.size(), 15u) << wrong.out;
  EXPECT_EQ(lines[0],
            "vu-spec: 2 runs, 6 pairs; the VIF wrote 0.0 quadwords between runs on average; 400 "
            "pairs a unit's cost");
  EXPECT_EQ(lines[1].rfind("vu-spec: 4 workers,  64-run window, segments of   1 (1.0 runs): "
                           "100.0% right ( 0.0% unpredicted), ",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(lines[11],
            "vu-spec: wrong predictions (4 workers, segments of 1), by the first "
            "thing that differed:");
  // The second segment was predicted from the state before run 0, where vf1 was still 1.0. Its
  // re-run stores 2.0 where the true start of 2.0 leads to 4.0, in all four lanes, hence 4 data
  // fields.
  EXPECT_EQ(lines[13],
            "vu-spec: segment 1-1 (from 0) differs at run 1 (" + w.keys[0] +
                "), data written; predicted registers other than the true start: vf1x vf1y vf1z "
                "vf1w; 4 data fields");
  EXPECT_EQ(lines[14],
            "vu-spec: 2 segments judged right run from their predictions: 1 gave a different "
            "result");

  // With vf1 a live-in the prediction is found wrong, and what is run again matches.
  const StudyOutput right = speculate(with + ",2,16,100");
  EXPECT_EQ(right.code, 0);
  lines = Lines(right.out);
  ASSERT_EQ(lines.size(), 15u) << right.out;
  EXPECT_NE(lines[0].find("; 100 pairs a unit's cost"), std::string::npos);
  EXPECT_EQ(lines[1].rfind("vu-spec: 4 workers,  64-run window, segments of   1 (1.0 runs):  "
                           "50.0% right ( 0.0% unpredicted), ",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(lines[11].rfind("vu-spec: 2 workers,  16-run window, segments of   1 ", 0), 0u);
  EXPECT_EQ(lines[12],
            "vu-spec: wrong predictions (4 workers, segments of 1), by the first "
            "thing that differed: vf1 1");
  // The first segment starts from the true state and stays right, while the second is now found
  // wrong. That leaves one of two, the 50.0% above, to be run again.
  EXPECT_EQ(lines[14],
            "vu-spec: 1 segments judged right run from their predictions: 0 gave a different "
            "result");

  // The list is readable but has no entry for this program, so both segments count as having no
  // live-ins, and that is not an error.
  const StudyOutput none = speculate(other);
  EXPECT_EQ(none.code, 0);
  EXPECT_NE(none.out.find("differed: no live-ins 2\n"), std::string::npos) << none.out;

  const StudyOutput unreadable = speculate(Temp("missing.txt"));
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(unreadable.err, "vu-spec: cannot read " + Temp("missing.txt") + "\n");
  EXPECT_EQ(unreadable.out, "");
}

}  // namespace
