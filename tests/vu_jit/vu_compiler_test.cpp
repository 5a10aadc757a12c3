// The compile passes (chunks, blocks, flag switches), the budget test at block entry, and the
// emitted sequences decoded by GNU objdump.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ee_devices/vu.h"
#include "tests/fixtures/vuasm/vuasm.h"
#include "tests/support/tool_run.h"
#include "vu_jit/vu_compiler.h"
#include "vu_jit/vu_jit.h"
#include "vu_jit/vu_jit_offsets.h"

namespace {

namespace fs = std::filesystem;

using ps2host::PlanVuProgram;
using ps2host::Vu;
using ps2host::VuCompilePlan;
using ps2host::VuCompiler;
using ps2host::VuJit;
using ps2host::VuJitOffsets;
using ps2host::VuRunBlock;

// Leaves the registers as the Vu constructor set them. A failed assembly returns from here alone,
// so the caller continues with micro memory not loaded, and the generation is advanced because
// micro is written directly.
void Load(Vu& vu, const std::string& text) {
  std::vector<uint32_t> words;
  std::string error;
  ASSERT_TRUE(vuasm::Assemble(text, &words, &error)) << error;
  std::memcpy(vu.micro, words.data(), words.size() * 4);
  ++vu.microGeneration;
}

// Renders each block as its pair offsets in hex, so a plan compares against one literal: two
// blocks of two pairs give "[ 0 8 ][ 100 108 ]". Block order and pair order both count.
std::string Blocks(const VuCompilePlan& plan) {
  std::string text;
  char word[16];
  for (const std::vector<uint32_t>& block : plan.blocks) {
    text += "[";
    for (const uint32_t o : block) {
      std::snprintf(word, sizeof word, " %X", o);
      text += word;
    }
    text += " ]";
  }
  return text;
}

// Renders each chunk as a hex offset, a plus sign and a decimal byte count. Six pairs from 0 give
// "0+48 "; the blank after every chunk, the last included, is part of the expected text.
std::string Chunks(const VuCompilePlan& plan) {
  std::string text;
  char word[32];
  for (const ps2host::VuProgramChunk& chunk : plan.chunks) {
    std::snprintf(word, sizeof word, "%X+%zu ", chunk.offset, chunk.bytes.size());
    text += word;
  }
  return text;
}

// Plans small programs and checks two separate results: which stretches of micro memory belong to
// the program, and where its pairs are cut into blocks. One chunk can hold several blocks.
TEST(VuCompilePlanTest, ChunksAndBlocks) {
  struct Case {
    const char* name;
    const char* text;
    const char* chunks;
    const char* blocks;
  };
  // A block closes after the delay slot of an unconditional jump, after the pair that follows an E
  // bit, or before a branch target. In the loop case t is at 0x10, so the run from 0 to 0x30 is
  // cut there, although the pairs before it fall straight through. A conditional branch leaves the
  // block open: its fall-through pairs at 0x10 and 0x18 stay with the branch at 0.
  const Case cases[] = {
      {"scattered pairs", "b far | nop\n nop | nop\n.org 0x100\nfar: nop | nop [e]\n nop | nop\n",
       "0+16 100+16 ", "[ 0 8 ][ 100 108 ]"},
      {"split after B's delay slot",
       "nop | nop\n b a | nop\n nop | nop\na: nop | nop\n nop | nop [e]\n nop | nop\n", "0+48 ",
       "[ 0 8 10 ][ 18 20 28 ]"},
      {"split after JR's delay slot and after E bits", "nop | nop\n jr vi1 | nop\n nop | nop\n",
       "0+24 ", "[ 0 8 10 ]"},
      {"a conditional branch does not split",
       "ibne vi1, vi2, far | nop\n nop | nop\n nop | nop [e]\n nop | nop\n.org 0x100\n"
       "far: nop | nop [e]\n nop | nop\n",
       "0+32 100+16 ", "[ 0 8 10 18 ][ 100 108 ]"},
      {"a branch target splits a run",
       "nop | nop\n nop | nop\nt: nop | nop\n ibne vi1, vi2, t | nop\n nop | nop\n"
       " nop | nop [e]\n nop | nop\n",
       "0+56 ", "[ 0 8 ][ 10 18 20 28 30 ]"},
      {"an E bit in the middle of a run of pairs",
       "ibne vi1, vi2, b | nop\n nop | nop [e]\n nop | nop\nb: nop | nop [e]\n nop | nop\n",
       "0+40 ", "[ 0 8 10 ][ 18 20 ]"},
  };
  for (const Case& c : cases) {
    Vu vu(1);
    Load(vu, c.text);
    const auto plan = PlanVuProgram(vu, true, 0, 0);
    // A fatal check, since plan is dereferenced next; it also ends the loop, so the cases after it
    // do not run.
    ASSERT_NE(plan, nullptr) << c.name;
    EXPECT_EQ(Chunks(*plan), c.chunks) << c.name;
    EXPECT_EQ(Blocks(*plan), c.blocks) << c.name;
  }
}

// Checks the two plan switches that describe how a program uses its flags. Each program is planned
// for both units and with the fast-flags argument off and on.
TEST(VuCompilePlanTest, FlagSwitches) {
  struct Case {
    const char* text;
    bool statusNeverRead;
    bool flagsNeverObserved;
  };
  // The FSAND sits on the fall-through of a branch that is always taken: reached, never run.
  const Case cases[] = {
      {"nop | nop [e]\n nop | nop\n", true, true},
      {"ibeq vi0, vi0, out | nop\n nop | nop\n fsand vi1, 0x3 | nop\n nop | nop [e]\n"
       " nop | nop\nout: nop | nop [e]\n nop | nop\n",
       false, false},
      {"fmand vi1, vi2 | nop\n nop | nop [e]\n nop | nop\n", true, false},
      {"jr vi1 | nop\n nop | nop\n", true, false},
  };
  for (const Case& c : cases) {
    for (const int unit : {0, 1}) {
      for (const uint8_t fastFlags : {0, 1}) {
        Vu vu(unit);
        Load(vu, c.text);
        const auto plan = PlanVuProgram(vu, unit == 1, 0, fastFlags);
        ASSERT_NE(plan, nullptr);
        // Three of the four combinations expect both switches false whatever the program contains;
        // the table decides in the remaining one.
        const bool on = unit == 1 && fastFlags == 1;
        EXPECT_EQ(plan->statusNeverRead, on && c.statusNeverRead) << c.text << unit << fastFlags;
        EXPECT_EQ(plan->flagsNeverObserved, on && c.flagsNeverObserved) << c.text;
      }
    }
  }
}

// One block of four pairs (the E bit in the third): it runs only when all four fit.
TEST(VuCompilerBudgetTest, ABlockRunsOnlyWhenItFitsTheBudget) {
  // The limit is an absolute pair count, not a number of pairs still to run. Starting at 5, a
  // limit of 8 refuses the block because 5 + 4 = 9 exceeds it, and a limit of 9 lets it in.
  for (const uint64_t before : {0ull, 5ull}) {
    Vu vu(1);
    Load(vu, "nop | nop\n nop | nop\n nop | nop [e]\n nop | nop\n");
    const uint64_t cycle = vu.cycle;
    VuRunBlock run;
    run.cycles = before;
    // A refusal has to leave the run block and the clock untouched, because the caller continues
    // from exactly that state.
    EXPECT_FALSE(VuJit::Run(vu, run, before + 3));
    EXPECT_EQ(run.cycles, before);
    EXPECT_EQ(run.nextPc, 0u);
    EXPECT_EQ(run.stopped, 0);
    EXPECT_EQ(vu.cycle, cycle);
    EXPECT_TRUE(VuJit::Run(vu, run, before + 4));
    EXPECT_EQ(run.cycles, before + 4);
    // Four pairs of eight bytes end at 0x20. The E bit has been used up by the fourth pair, so
    // endPending is 0 again while stopped is 1.
    EXPECT_EQ(run.nextPc, 0x20u);
    EXPECT_EQ(run.stopped, 1);
    EXPECT_EQ(run.endPending, 0);
    // NOP pairs do not stall, so the clock advances by one cycle for each pair.
    EXPECT_EQ(vu.cycle, cycle + 4);
  }
}

// Writes the code to a temporary file, lets objdump decode it and returns one line per
// instruction, with blanks collapsed and address and bytes removed. decoded receives the number of
// code bytes found in the parsed rows, which callers compare with the buffer size to notice rows
// that were not understood.
std::vector<std::string> Disassemble(const std::vector<uint8_t>& bytes, size_t* decoded) {
  const fs::path file = fs::path(testing::TempDir()) / "vu_program.bin";
  {
    // The inner scope closes the stream, which flushes the bytes to disk before objdump opens the
    // file.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // The file has no headers, so format and machine are given explicitly. The -w option keeps an
  // instruction's bytes in one row; a long instruction would otherwise continue in a second row
  // that has no text.
  const ks2test::ToolRun run = ks2test::RunTool(
      {"objdump", "-D", "-w", "-b", "binary", "-m", "i386:x86-64", "-M", "intel", file.string()});
  // This check is not fatal: if objdump fails, the function still returns the rows it could parse,
  // and the output appears in the message.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> lines;
  std::istringstream in(run.output);
  std::string line;
  // Groups are the address, the code bytes and the instruction text. Every byte takes two digits
  // and a blank, so the length of group 2 divided by three is the byte count: "48 89 cb " has nine
  // characters and three bytes.
  const std::regex row(R"(^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(.*)$)");
  *decoded = 0;
  while (std::getline(in, line)) {
    std::smatch match;
    // Title, section and blank rows do not match and are passed over.
    if (!std::regex_match(line, match, row)) continue;
    *decoded += match[2].str().size() / 3;
    std::string text = match[3].str();
    // objdump adds the resolved address of a rip-relative operand after a hash sign. It changes
    // with the code layout, so it is cut off.
    if (const size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    std::string collapsed;
    // A blank is only noted here and written before the next visible character. Runs of blanks and
    // tabs become one space, and blanks at either end disappear.
    bool space = false;
    for (const char ch : text) {
      if (ch == ' ' || ch == '\t') {
        space = !collapsed.empty();
        continue;
      }
      if (space) collapsed += ' ';
      space = false;
      collapsed += ch;
    }
    lines.push_back(collapsed);
  }
  return lines;
}

// objdump's [base+displacement], without the displacement when it is 0.
std::string At(const std::string& base, int32_t displacement) {
  char text[32];
  // A displacement of 0 takes this form when the instruction is encoded without one, as in the
  // store to [r12].
  if (displacement == 0) return "[" + base + "]";
  std::snprintf(text, sizeof text, "[%s+0x%x]", base.c_str(), displacement);
  return text;
}

// Prints in objdump's form, lower case without leading zeros. A negative value would come out as
// its 32-bit two's complement pattern.
std::string Hex(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Whether want appears as consecutive lines of have.
bool HasRun(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  // Adding on the left side avoids the unsigned wrap that have.size() - want.size() would give for
  // a want longer than the listing. An empty want matches at once.
  for (size_t i = 0; i + want.size() <= have.size(); ++i) {
    bool all = true;
    // Each expected line needs to match only the start of the decoded one. That lets "jmp" or
    // "movabs rax," stand for instructions whose addresses vary, but an expected text has to be
    // long enough to fix the part that matters.
    for (size_t k = 0; k < want.size() && all; ++k) all = have[i + k].rfind(want[k], 0) == 0;
    if (all) return true;
  }
  return false;
}

// Puts the whole listing into a failure message, because HasRun reports only true or false.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(VuCompilerBytesTest, WholeProgramsDecodeWithTheirSequences) {
  Vu vu(1);
  // Pairs are eight bytes apart, so t is at 0x20, the value a taken IBEQ stores. The first block
  // ends with the JALR's delay slot at 0x18. The JALR at 0x10 links to the pair after that slot,
  // 0x20, which is 4 when counted in pairs.
  Load(vu,
       "ibeq vi1, vi2, t | nop\n nop | nop\n jalr vi3, vi1 | nop\n nop | nop\n"
       "t: move.xy vf0, vf5 | nop\n .w 0x5800A7FE | nop\n nop | nop\n nop | nop [e]\n nop | nop\n");
  const auto plan = PlanVuProgram(vu, true, 0, 0);
  ASSERT_NE(plan, nullptr);
  VuCompiler compiler(*plan, true);
  ASSERT_TRUE(compiler.EmitProgram());
  // A reference into the compiler's own buffer, so compiler has to outlive it.
  const std::vector<uint8_t>& bytes = compiler.Buffer().Code();
  size_t decoded = 0;
  const std::vector<std::string> lines = Disassemble(bytes, &decoded);
  // Every emitted byte has to appear in a row that was parsed; otherwise a sequence could be
  // missing from the listing without notice.
  EXPECT_EQ(decoded, bytes.size());
  // Register use in the emitted code: rbx holds the Vu, r12 the run block, r13 the limit and rbp
  // the data memory. r14 holds the cycle and r15 the pair count; both are loaded on entry and
  // written back on exit, so their memory copies lag behind inside a block.
  const std::string rbx = "[rbx+" + Hex(VuJitOffsets::kCycle) + "]";
  const std::string cycles = "[r12+" + Hex(VuJitOffsets::kRunCycles) + "]";
  // The pending branch target is kept in [rsp+0x38] and the pending end in [rsp+0x3c] while the
  // code runs. [rsp+0x34] collects the target of the pair being executed, with -1 for none.
  const std::string branch = "[r12+" + Hex(VuJitOffsets::kRunBranchTarget) + "]";
  const std::string end = "[r12+" + Hex(VuJitOffsets::kRunEndPending) + "]";
  // The lambda is called at once with 0, so this is the operand of VI0 and not a helper for other
  // registers.
  const std::string vi = [](uint32_t r) { return "[rbx+" + Hex(VuJitOffsets::Vi(r)) + "]"; }(0);
  // Prologue.
  EXPECT_TRUE(HasRun(lines, {"push rbx",
                             "push rbp",
                             "push r12",
                             "push r13",
                             "push r14",
                             "push r15",
                             "push rdi",
                             "push rsi",
                             "sub rsp,0x48",
                             "mov rbx,rcx",
                             "mov r12,rdx",
                             "mov r13,r8",
                             "mov rbp,QWORD PTR [rbx+" + Hex(VuJitOffsets::kData) + "]",
                             "mov r14,QWORD PTR " + rbx,
                             "mov r15,QWORD PTR " + cycles,
                             "mov eax,DWORD PTR " + branch,
                             "mov DWORD PTR [rsp+0x38],eax",
                             "movzx eax,BYTE PTR " + end,
                             "mov DWORD PTR [rsp+0x3c],eax",
                             "jmp"}))
      << Join(lines);
  // Exit.
  EXPECT_TRUE(HasRun(lines, {"mov QWORD PTR " + rbx + ",r14", "mov QWORD PTR " + cycles + ",r15",
                             "mov eax,DWORD PTR [rsp+0x38]", "mov DWORD PTR " + branch + ",eax",
                             "mov eax,DWORD PTR [rsp+0x3c]", "mov BYTE PTR " + end + ",al",
                             "add rsp,0x48", "pop rsi", "pop rdi", "pop r15", "pop r14", "pop r13",
                             "pop r12", "pop rbp", "pop rbx", "ret"}))
      << Join(lines);
  // Block entry of the first block (four pairs).
  EXPECT_TRUE(
      HasRun(lines, {"lea rax,[r15+0x4]", "cmp rax,r13", "jbe",
                     "mov DWORD PTR " + At("r12", VuJitOffsets::kRunNextPc) + ",0x0", "jmp"}))
      << Join(lines);
  // Pair 0: VI0 kept zero, one cycle, E-bit end, pending branch from before the block.
  EXPECT_TRUE(HasRun(lines, {"mov DWORD PTR " + vi + ",0x0", "add r14,0x1", "add r15,0x1",
                             "cmp DWORD PTR [rsp+0x3c],0x0", "je"}))
      << Join(lines);
  // On the path where a branch was pending, eax keeps the old target while the current pair's own
  // target moves into the pending slot. A branch in a delay slot therefore stays pending for the
  // first pair at the jump's destination.
  EXPECT_TRUE(HasRun(lines, {"mov eax,DWORD PTR [rsp+0x38]", "cmp eax,0xffffffff", "je",
                             "mov ecx,DWORD PTR [rsp+0x34]", "mov DWORD PTR [rsp+0x38],ecx"}))
      << Join(lines);
  // IBEQ (vuasm puts its first register in it): reset, both as 16-bit values, skip if unequal.
  EXPECT_TRUE(
      HasRun(lines, {"mov DWORD PTR [rsp+0x34],0xffffffff",
                     "mov eax,DWORD PTR [rbx+" + Hex(VuJitOffsets::Vi(2)) + "]", "movsx eax,ax",
                     "mov ecx,DWORD PTR [rbx+" + Hex(VuJitOffsets::Vi(1)) + "]", "movsx ecx,cx",
                     "cmp eax,ecx", "jne", "mov DWORD PTR [rsp+0x34],0x20"}))
      << Join(lines);
  // JALR: the target from vi1 before the link goes to vi3.
  EXPECT_TRUE(HasRun(
      lines,
      {"mov eax,DWORD PTR [rbx+" + Hex(VuJitOffsets::Vi(1)) + "]", "shl eax,0x3", "and eax,0x3fff",
       "mov DWORD PTR [rbx+" + Hex(VuJitOffsets::Vi(3)) + "],0x4", "mov DWORD PTR [rsp+0x34],eax"}))
      << Join(lines);
  // The MOVE's read of VF5 in the block's first pairs: a stall on x and y.
  EXPECT_TRUE(HasRun(
      lines, {"mov rax,QWORD PTR [rbx+" + Hex(VuJitOffsets::Ready(5, 0)) + "]", "cmp r14,rax",
              "cmovb r14,rax", "mov rax,QWORD PTR [rbx+" + Hex(VuJitOffsets::Ready(5, 1)) + "]",
              "cmp r14,rax", "cmovb r14,rax"}))
      << Join(lines);
  // IBLTZ of vi20 (a control register): read as zero.
  EXPECT_TRUE(HasRun(lines, {"xor eax,eax", "movsx eax,ax", "cmp eax,0x0", "jge"})) << Join(lines);
  // The E bit: the next pair ends the program.
  EXPECT_TRUE(HasRun(lines, {"mov DWORD PTR [rsp+0x3c],0x1"})) << Join(lines);
  // Compiled code reports the end through the stopped byte of the run block.
  EXPECT_TRUE(HasRun(lines, {"mov BYTE PTR [r12+" + Hex(VuJitOffsets::kRunStopped) + "],0x1"}))
      << Join(lines);
}

// Q and P waits and the guarded delivery, emitted for pairs the compiler will translate later.
TEST(VuCompilerBytesTest, WaitsAndDelivery) {
  Vu vu(1);
  // DIV reads two registers and needs the Q unit, WAITP waits for P, and the third pair has
  // nothing to wait for. Together they cover a full, a partial and an empty timing sequence.
  Load(vu, "div q, vf1x, vf2y | nop\n waitp | nop\n nop | nop [e]\n nop | nop\n");
  const auto plan = PlanVuProgram(vu, true, 0, 0);
  ASSERT_NE(plan, nullptr);
  // The analysis takes the pairs of one block in order, so they are fetched from the plan's map by
  // the offsets in the block list.
  std::vector<uint64_t> block;
  for (const uint32_t o : plan->blocks[0]) block.push_back(plan->pairs.at(o));
  const ps2host::VuBlockAnalysis analysis = ps2host::AnalyseBlock(block, false);
  VuCompiler compiler(*plan, true);
  // EmitPairTiming is called directly for the first three pairs, so the buffer contains timing
  // code alone, without prologue, instruction bodies or exit.
  compiler.EmitPairTiming(analysis, 0, block[0]);
  compiler.EmitPairTiming(analysis, 1, block[1]);
  compiler.EmitPairTiming(analysis, 2, block[2]);
  // The sequences contain forward jumps, which have to be given their displacements before the
  // bytes are decoded. This test does not call EmitProgram, so it asks for that step itself.
  ASSERT_TRUE(compiler.Buffer().ResolveJumps());
  size_t decoded = 0;
  const std::vector<std::string> lines = Disassemble(compiler.Buffer().Code(), &decoded);
  EXPECT_EQ(decoded, compiler.Buffer().Size());
  const auto at = [](int32_t d) { return "[rbx+" + Hex(d) + "]"; };
  // Events are delivered when the next one is due at or before the current cycle. The comparison
  // is unsigned and "ja" skips the call only for a later event; with the cycle and the event both
  // at 14 the call is made. The routine receives the Vu in rcx and the cycle in rdx.
  const std::vector<std::string> delivery = {
      "cmp QWORD PTR " + at(VuJitOffsets::kNextEvent) + ",r14",
      "ja",
      "mov rdx,r14",
      "mov rcx,rbx",
      "movabs rax,",
      "call rax"};
  // The order matters: register stalls and the wait for a pending Q advance r14 first, and the
  // delivery then tests the advanced cycle. With r14 at 10 and Q due at 14, r14 becomes 14 and
  // what is due by then is delivered. A test made before the wait would see 10.
  std::vector<std::string> div = {"mov rax,QWORD PTR " + at(VuJitOffsets::Ready(1, 0)),
                                  "cmp r14,rax",
                                  "cmovb r14,rax",
                                  "mov rax,QWORD PTR " + at(VuJitOffsets::Ready(2, 1)),
                                  "cmp r14,rax",
                                  "cmovb r14,rax",
                                  "cmp BYTE PTR " + at(VuJitOffsets::kQPending) + ",0x0",
                                  "je",
                                  "mov rax,QWORD PTR " + at(VuJitOffsets::kQDue),
                                  "cmp r14,rax",
                                  "cmovb r14,rax"};
  div.insert(div.end(), delivery.begin(), delivery.end());
  EXPECT_TRUE(HasRun(lines, div)) << Join(lines);
  // WAITP reads no vector register, so its sequence starts directly with the pending test and
  // waits only for P.
  std::vector<std::string> waitp = {"cmp BYTE PTR " + at(VuJitOffsets::kPPending) + ",0x0", "je",
                                    "mov rax,QWORD PTR " + at(VuJitOffsets::kPDue), "cmp r14,rax",
                                    "cmovb r14,rax"};
  waitp.insert(waitp.end(), delivery.begin(), delivery.end());
  EXPECT_TRUE(HasRun(lines, waitp)) << Join(lines);
  // Two stalled reads, two waits, two deliveries; the NOP pair adds nothing.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "call rax"), 2) << Join(lines);
}

// The measured table and the displacements the emitter encodes describe the same layout.
TEST(VuCompilerTest, TheOffsetTableAgreesWithTheEmittedDisplacements) {
  // Entries are found by position, so inserting a value in the table shifts the numbers used
  // below.
  const uint32_t* const table = ps2host::VuJitOffsetTable();
  // Pairs a table index with the displacement constant for the same field. If they differed,
  // emitted code would read or write another field than the C++ side does. Gaps in the numbering
  // are entries this list does not compare.
  const std::pair<int, int32_t> pairs[] = {
      {0, VuJitOffsets::kData},
      {1, VuJitOffsets::Vf(0)},
      {2, VuJitOffsets::Vi(0)},
      {3, VuJitOffsets::kAcc},
      {4, VuJitOffsets::kMac},
      {5, VuJitOffsets::kStatus},
      {6, VuJitOffsets::kClip},
      {11, VuJitOffsets::kCycle},
      {12, VuJitOffsets::Ready(0, 0)},
      {15, VuJitOffsets::kQDue},
      {16, VuJitOffsets::kPDue},
      {17, VuJitOffsets::kQPending},
      {18, VuJitOffsets::kPPending},
      {19, VuJitOffsets::kNextEvent},
      {20, VuJitOffsets::kLatestMac},
      {21, VuJitOffsets::kLatestStatus},
      {22, VuJitOffsets::kLatestClip},
      {24, VuJitOffsets::kRingHead},
      {25, VuJitOffsets::kRingCount},
      {33, VuJitOffsets::kRunNextPc},
      {34, VuJitOffsets::kRunBranchTarget},
      {35, VuJitOffsets::kRunEndPending},
      {36, VuJitOffsets::kRunCycles},
      {37, VuJitOffsets::kRunStopped},
  };
  for (const auto& [entry, displacement] : pairs) {
    EXPECT_EQ(table[entry], static_cast<uint32_t>(displacement)) << "entry " << entry;
  }
  // Ready times lie 32 bytes apart per register and 8 per lane, which is four 64-bit values each.
  // Register 5, lane 3 is 160 + 24 = 184 bytes after the first.
  EXPECT_EQ(table[12] + 32 * 5 + 8 * 3, static_cast<uint32_t>(VuJitOffsets::Ready(5, 3)));
  // This entry is the size of a structure and not a displacement.
  EXPECT_EQ(table[26], sizeof(ps2host::VuFlagUpdate));
}

// No word makes the compiler decline: arithmetic, integer work, I-bit pairs, undefined lower
// opcodes and upper words for the generic routine all compile.
TEST(VuCompilerTest, EveryProgramCompiles) {
  // Every text carries an E bit within its first three pairs, so 100 pairs are ample to reach the
  // end.
  const char* const programs[] = {
      "nop | add.xyzw vf1, vf2, vf3\n nop | nop [e]\n nop | nop\n",
      "iaddiu vi1, vi0, 5 | nop [e]\n nop | nop\n",
      "loi 1.0 | nop [i]\n nop | nop [e]\n nop | nop\n",
      ".w 0x04000000 | nop\n nop | nop [e]\n nop | nop\n",
      "rnext.xyzw vf1, r | nop\n nop | nop [e]\n nop | nop\n",
      "b 0x10 | nop\n nop | nop\n nop | nop [e]\n nop | nop\n",
  };
  for (const char* const text : programs) {
    Vu vu(1);
    Load(vu, text);
    VuRunBlock run;
    // True means that compiled code ran. The interpreter is not called here to finish the run, so
    // the stopped check below requires VuJit::Run to reach the program's end by itself.
    EXPECT_TRUE(VuJit::Run(vu, run, 100)) << text;
    EXPECT_TRUE(run.stopped) << text;
  }
}

// Assembles, plans, emits and disassembles a program in one step, and returns the lines as text,
// so the compiler and its buffer may be gone when the caller searches them.
std::vector<std::string> DecodedProgram(const std::string& text) {
  Vu vu(1);
  Load(vu, text);
  const auto plan = PlanVuProgram(vu, true, 0, 0);
  EXPECT_NE(plan, nullptr);
  // The fatal ASSERT macros need a void function, so a null plan is recorded by EXPECT_NE and left
  // with an empty listing instead of being dereferenced.
  if (plan == nullptr) return {};
  VuCompiler compiler(*plan, true);
  EXPECT_TRUE(compiler.EmitProgram());
  size_t decoded = 0;
  const std::vector<std::string> lines = Disassemble(compiler.Buffer().Code(), &decoded);
  EXPECT_EQ(decoded, compiler.Buffer().Size());
  return lines;
}

// The translations of one program of every family, decoded by objdump: the sequences of the
// lower and upper instructions and of the pair's completion.
TEST(VuCompilerBytesTest, InstructionsDecodeWithTheirSequences) {
  // A pair's address is eight times its index: XGKICK is pair 11 at 0x58, RNEXT pair 12 at 0x60
  // and the generic upper word pair 15 at 0x78, the values stored to [r12] when a fault ends the
  // run. In the first pair LQ writes VF1 while ADD reads it, so the load waits in a stack slot
  // until VF3 has been stored.
  const auto lines = DecodedProgram(
      "lq.xyzw vf1, 3(vi2) | add.xyzw vf3, vf1, vf2\n sq.xz vf4, -1(vi5) | maxw.xy vf6, vf7, vf8\n"
      " ilw.y vi6, 2(vi7) | opmula.xyz acc, vf1, vf2\n isw.xw vi8, 0(vi9) | ftoi4.xyzw vf9, vf10\n"
      " iadd vi1, vi2, vi3 | clipw.xyz vf11, vf12w\n fsand vi2, 0x3C | nop\n fsset 0xFC0 | nop\n"
      " move.xy vf13, vf14 | nop\n mfir.xyzw vf15, vi1 | nop\n mfp.xyzw vf16, p | nop\n"
      " div q, vf1x, vf2y | mulq.xyzw vf17, vf18\n xgkick vi3 | nop\n rnext.xyzw vf19, r | nop\n"
      " loi 1.5 | addi.xyzw vf20, vf21 [i]\n esin p, vf1x | opmsub.xyz vf22, vf23, vf24\n"
      " nop | .w 0x000002BF\n nop | nop [e]\n nop | nop\n");
  // Most operands are built from VuJitOffsets, so a field that moves in the Vu does not break the
  // expected text. Both vi and vf go through this helper.
  const auto at = [](int32_t d) { return "[rbx+" + Hex(d) + "]"; };
  const auto vi = [&](uint32_t r) { return at(VuJitOffsets::Vi(r)); };
  const auto vf = [&](uint32_t r) { return at(VuJitOffsets::Vf(r)); };
  // Constants are addressed relative to rip. The text stops before the displacement, which depends
  // on where the code and its constants end up, and prefix matching accepts the rest.
  const std::string pool = "XMMWORD PTR [rip+";
  // The bits chosen by the first constant are cut out of each lane, capped by an unsigned minimum
  // with the second and put back. The lane's other bits pass through unchanged. This is the form
  // for the operand in xmm0.
  const std::vector<std::string> operandClamp0 = {"movdqa xmm3,xmm0", "pand xmm3," + pool,
                                                  "pxor xmm0,xmm3", "pminud xmm3," + pool,
                                                  "por xmm0,xmm3"};
  // Follows calls that can park an exception. A zero byte jumps on to the next step; otherwise the
  // pair's address is stored as nextPc and the code leaves through its exit.
  const std::string fault = "cmp BYTE PTR " + at(VuJitOffsets::kJitFault) + ",0x0";
  // Two sequences wrap an index with a mask. LQ adds 3 to VI2, keeps ten bits and multiplies by
  // 16: 0x3FF gives 2 and byte 0x20. The flag ring has eight entries, so head 6 and count 3 place
  // the new one at 9 & 7 = 1. The +0x0 after rbp+rax*1 appears because x86 cannot encode rbp as a
  // base without a displacement. In MOVE.xy the slot holds -1 for an unchanged register or 0xd for
  // VF13, and "jle" skips the write for -1.
  const std::vector<std::vector<std::string>> runs = {
      // LQ: the address, the quadword to the lower result slot.
      {"mov eax,DWORD PTR " + vi(2), "add eax,0x3", "and eax,0x3ff", "shl eax,0x4",
       "movdqu xmm0,XMMWORD PTR [rbp+rax*1+0x0]", "movdqu XMMWORD PTR [rsp+0x20],xmm0"},
      // ADD: both operands clamped, flags from a copy, the result stored whole.
      {"movdqu xmm0,XMMWORD PTR " + vf(1), "movdqu xmm1,XMMWORD PTR " + vf(2)},
      operandClamp0,
      {"addps xmm0,xmm1", "movdqa xmm4,xmm0", "pshufd xmm4,xmm4,0x1b"},
      {"movdqu XMMWORD PTR " + vf(3) + ",xmm0", "movdqu xmm0,XMMWORD PTR [rsp+0x20]",
       "movdqu XMMWORD PTR " + vf(1) + ",xmm0", "lea rax,[r14+0x4]",
       "mov QWORD PTR " + at(VuJitOffsets::Ready(1, 0)) + ",rax"},
      // The flag ring entry.
      {"cmp DWORD PTR " + at(VuJitOffsets::kRingCount) + ",0x8",
       "jb",
       "mov rdx,r14",
       "mov rcx,rbx",
       "movabs rax,",
       "call rax",
       "mov ecx,DWORD PTR " + at(VuJitOffsets::kRingCount),
       "cmp ecx,0x8",
       "jae",
       "mov eax,DWORD PTR " + at(VuJitOffsets::kRingHead),
       "add eax,ecx",
       "and eax,0x7",
       "add ecx,0x1",
       "mov DWORD PTR " + at(VuJitOffsets::kRingCount) + ",ecx",
       "imul eax,eax," + Hex(VuJitOffsets::kRingEntrySize),
       "lea rdx," + at(VuJitOffsets::kFlagRing),
       "add rdx,rax",
       "lea rcx,[r14+0x4]",
       "mov QWORD PTR [rdx],rcx",
       "mov ecx,DWORD PTR " + at(VuJitOffsets::kLatestMac),
       "mov DWORD PTR [rdx+" + Hex(VuJitOffsets::kEntryMac) + "],ecx"},
      // SQ with a partial mask: blended into the memory quadword.
      {"movdqu xmm0,XMMWORD PTR " + vf(4), "movdqu xmm1,XMMWORD PTR [rbp+rax*1+0x0]",
       "movdqa xmm2," + pool, "pand xmm0,xmm2", "pandn xmm2,xmm1", "por xmm0,xmm2",
       "movdqu XMMWORD PTR [rbp+rax*1+0x0],xmm0"},
      // MAXw: sign-magnitude keys, ft's lane where it is greater.
      {"movdqa xmm2,xmm0", "movdqa xmm3,xmm1", "movdqa xmm4,xmm2", "psrad xmm4,0x1f",
       "pand xmm2," + pool, "pxor xmm2,xmm4", "psubd xmm2,xmm4", "movdqa xmm4,xmm3",
       "psrad xmm4,0x1f", "pand xmm3," + pool, "pxor xmm3,xmm4", "psubd xmm3,xmm4",
       "pcmpgtd xmm3,xmm2", "pand xmm1,xmm3", "pandn xmm3,xmm0", "por xmm1,xmm3",
       "movdqa xmm0,xmm1"},
      // ILW.y and ISW.xw.
      {"mov ecx,DWORD PTR [rbp+rax*1+0x4]", "and ecx,0xffff", "mov DWORD PTR " + vi(6) + ",ecx"},
      {"mov ecx,DWORD PTR " + vi(8), "and ecx,0xffff", "mov DWORD PTR [rbp+rax*1+0x0],ecx",
       "mov DWORD PTR [rbp+rax*1+0xc],ecx"},
      // OPMULA: the shuffled operands.
      {"movdqu xmm0,XMMWORD PTR " + vf(1), "pshufd xmm0,xmm0,0xc9",
       "movdqu xmm1,XMMWORD PTR " + vf(2), "pshufd xmm1,xmm1,0xd2"},
      // FTOI4: scaled, saturated at two to the 31st.
      {"mulps xmm0," + pool, "movdqa xmm1,xmm0", "cmpnltps xmm1," + pool, "cvttps2dq xmm0,xmm0",
       "pxor xmm0,xmm1"},
      // IADD.
      {"mov eax,DWORD PTR " + vi(2), "mov ecx,DWORD PTR " + vi(3), "add eax,ecx", "and eax,0xffff",
       "mov DWORD PTR " + vi(1) + ",eax"},
      // CLIP: the four lanes ORed, shifted into the latest clip value.
      {"pshufd xmm4,xmm3,0x4e", "por xmm3,xmm4", "pshufd xmm4,xmm3,0xb1", "por xmm3,xmm4",
       "movd eax,xmm3", "mov ecx,DWORD PTR " + at(VuJitOffsets::kLatestClip), "shl ecx,0x6",
       "or ecx,eax", "and ecx,0xffffff", "mov DWORD PTR " + at(VuJitOffsets::kLatestClip) + ",ecx"},
      // FSAND after the retire check; FSSET keeps every status bit but the six sticky ones.
      {"cmp DWORD PTR " + at(VuJitOffsets::kRingCount) + ",0x0", "je", "mov rdx,r14", "mov rcx,rbx",
       "movabs rax,", "call rax", "mov eax,DWORD PTR " + at(VuJitOffsets::kStatus), "and eax,0x3c",
       "and eax,0xffff", "mov DWORD PTR " + vi(2) + ",eax"},
      {"mov eax,DWORD PTR " + at(VuJitOffsets::kStatus), "and eax,0xfffff03f", "or eax,0xfc0",
       "mov DWORD PTR " + at(VuJitOffsets::kStatus) + ",eax"},
      // MOVE.xy: merged, written back only when it changes the register.
      {"movdqa xmm2,xmm0", "pcmpeqd xmm2,xmm1", "pmovmskb eax,xmm2",
       "mov DWORD PTR [rsp+0x30],0xffffffff", "cmp eax,0xffff", "je",
       "mov DWORD PTR [rsp+0x30],0xd", "movdqu XMMWORD PTR [rsp+0x20],xmm0",
       "cmp DWORD PTR [rsp+0x30],0x0", "jle", "movdqu xmm0,XMMWORD PTR [rsp+0x20]"},
      // MFIR and MFP.
      {"mov eax,DWORD PTR " + vi(1), "movsx eax,ax", "movd xmm0,eax", "pshufd xmm0,xmm0,0x0"},
      {"movd xmm0,DWORD PTR " + at(VuJitOffsets::kP), "pshufd xmm0,xmm0,0x0",
       "movdqu XMMWORD PTR [rsp+0x20],xmm0"},
      // DIV: the operand word 0x1101 (fs 1 x, ft 2 y) to the divide routine.
      {"mov r8,r14", "mov rcx,rbx", "mov edx,0x1101", "movabs rax,", "call rax"},
      // MULq reads Q after the delivery.
      {"movd xmm1,DWORD PTR " + vi(22), "pshufd xmm1,xmm1,0x0"},
      // XGKICK, then the test of a parked exception that leaves at the pair.
      {"mov ecx,DWORD PTR " + vi(3), "mov edx,ecx", "mov rcx,rbx", "movabs rax,", "call rax", fault,
       "je", "mov DWORD PTR [r12],0x58", "jmp"},
      // RNEXT through the generic routine, the same test, then its parked write committed.
      {"mov rcx,rbx", "mov edx,0x81f3043c", "mov r8d,0x1f3", "movabs rax,", "call rax", fault, "je",
       "mov DWORD PTR [r12],0x60", "jmp"},
      {"mov rdx,r14", "mov rcx,rbx", "mov r8d,0x0", "movabs rax,", "call rax"},
      // The I-bit pair: ADDi reads the old I, which is stored after it.
      {"movd xmm1,DWORD PTR " + vi(21), "pshufd xmm1,xmm1,0x0"},
      {"mov DWORD PTR " + vi(21) + ",0x3fc00000", "add r14,0x1"},
      // ESIN to the EFU routine with its lower word.
      {"mov r8,r14", "mov rcx,rbx", "mov edx,0x80000ffc", "movabs rax,", "call rax"},
      // OPMSUB: ACC clamped, the product subtracted, stored under xyz.
      {"movdqu xmm2,XMMWORD PTR " + at(VuJitOffsets::kAcc), "movdqa xmm3,xmm2", "pand xmm3," + pool,
       "pxor xmm2,xmm3", "pminud xmm3," + pool, "por xmm2,xmm3", "subps xmm2,xmm0"},
      // Upper special 43 through the generic upper routine and the fault test.
      {"mov rcx,rbx", "mov edx,0x2bf", "movabs rax,", "call rax", fault, "je",
       "mov DWORD PTR [r12],0x78", "jmp"},
  };
  // Each sequence is searched from the top of the listing, so their order relative to each other
  // is not tested. The check is not fatal, and one run of the test reports every sequence that is
  // absent.
  for (const std::vector<std::string>& run : runs) {
    EXPECT_TRUE(HasRun(lines, run)) << run.front() << "\n" << Join(lines);
  }
}

}  // namespace
