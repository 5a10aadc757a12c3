// The emitter's bytes against GNU binutils: objdump must decode every byte to the intended
// instruction, and GNU as must give our bytes back from that text wherever it picks the same form
// (it prefers the short eax and sign-extended immediate forms, so those are checked by objdump
// alone).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"
#include "vu_jit/code_buffer.h"
#include "vu_jit/vu_jit.h"
#include "vu_jit/vu_jit_offsets.h"

namespace {

using ps2host::VuCodeBuffer;
using ps2host::VuJitOffsets;
namespace fs = std::filesystem;

// Table rows leave the trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct Form {
  // The name is also a key: the test compares it with "DataAddress VU0 no add" to build that row
  // from a VU0 buffer, so renaming that row breaks it.
  std::string name;
  // Runs against a fresh VU1 buffer, before jumps are resolved. Loop values must be captured by
  // copy, because it is called after Forms() has returned.
  std::function<void(VuCodeBuffer&)> emit;
  std::vector<std::string> text;    // objdump -M intel, spaces collapsed, comments dropped
  bool assemble = true;             // GNU as picks the same encoding
  std::vector<std::string> asText;  // when the assembler needs other spelling (labels)
};

// Writes a signed number the way objdump does, with the minus sign in front of the prefix: -129
// gives "-0x81", not a two's complement pattern. Addresses passed through here come out without
// leading zeros.
std::string Hex(int64_t value) {
  char text[32];
  if (value < 0) {
    std::snprintf(text, sizeof text, "-0x%llx", static_cast<unsigned long long>(-value));
  } else {
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  }
  return text;
}

const char* const kNames[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

// How objdump writes [base + displacement]: rbp and r13 always show one, even 0.
std::string Memory(uint32_t base, int32_t displacement) {
  std::string text = std::string("[") + kNames[base];
  // With no displacement, the low register bits 101 mean rip-relative or no base in ModRM, so rbp
  // (5) and r13 (13) need an explicit one. Memory(13, 0) gives "[r13+0x0]" while Memory(12, 0)
  // gives "[r12]". A negative value brings its own sign from Hex, so only the others get a plus.
  if (displacement != 0 || (base & 7) == 5) {
    text += displacement < 0 ? Hex(displacement) : "+" + Hex(displacement);
  }
  return text + "]";
}

// Turns each run of blanks into one space. A blank is only remembered and is written before the
// next visible character, so trailing blanks vanish, and leading ones are dropped because the
// output is still empty.
std::string Collapse(const std::string& line) {
  std::string out;
  bool space = false;
  for (const char c : line) {
    if (c == ' ' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The names are fixed, so each form overwrites the files of the form before it.
fs::path WorkFile(const std::string& name) { return fs::path(testing::TempDir()) / name; }

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Binary mode keeps a 0x0A byte from being translated on platforms that do so. The stream closes
  // on return, so the bytes are on disk before a tool opens the file.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  // A file that cannot be opened yields an empty vector, which then shows up as a byte mismatch in
  // the caller.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The decoded instructions, and every byte offset objdump started an instruction at.
std::vector<std::string> Disassemble(const std::vector<uint8_t>& bytes, size_t* decodedBytes) {
  const fs::path file = WorkFile("form.bin");
  WriteBytes(file, bytes);
  // Raw bytes have no header, so the architecture must be given. Addresses start at 0, which makes
  // jump targets offsets from the start of the form. The -w flag keeps a long instruction on one
  // row; a wrapped byte column would not fit the row pattern.
  const ks2test::ToolRun run = ks2test::RunTool(
      {"objdump", "-D", "-w", "-b", "binary", "-m", "i386:x86-64", "-M", "intel", file.string()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> lines;
  std::istringstream in(run.output);
  std::string line;
  // Group 2 is the byte column, group 3 the instruction text. A byte takes three characters, two
  // digits and a space, so "0f 86 01 00 00 00 " has 18 characters and counts as 6 bytes. Header
  // lines do not match and are skipped.
  const std::regex row(R"(^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(.*)$)");
  *decodedBytes = 0;
  while (std::getline(in, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, row)) continue;
    *decodedBytes += match[2].str().size() / 3;
    std::string text = match[3].str();
    // For rip-relative operands objdump appends the resolved target after a '#'. It is cut so the
    // expected text need not depend on it, and Collapse then drops the blanks left before it.
    if (const size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    lines.push_back(Collapse(text));
  }
  return lines;
}

// Pins the displacement size GNU as would otherwise choose itself.
std::string Pinned(const std::string& line) {
  // Matches a plain base and displacement such as [rbx-0x81]. The [rbp+rax*1+0x0] operands do not
  // match, and rip operands are excluded below because their displacement has a single size.
  static const std::regex displacement(R"(\[(r[a-z0-9]+)([+-])0x([0-9a-f]+)\])");
  std::smatch match;
  if (line.find("rip") != std::string::npos || !std::regex_search(line, match, displacement)) {
    return line;
  }
  // The sign is captured apart from the digits, so it is applied here: "[rbx-0x81]" gives -129,
  // which is outside a signed byte and gets {disp32}, while "[rbx+0x7f]" gives 127 and gets
  // {disp8}.
  const long value = std::stol(match[3].str(), nullptr, 16) * (match[2] == "-" ? -1 : 1);
  return (value >= -128 && value <= 127 ? "{disp8} " : "{disp32} ") + line;
}

// Goes from text to an object file to the bare .text bytes, which can be compared with the buffer
// directly. A tool that fails is recorded as a test failure, but the function still returns what
// it can read.
std::vector<uint8_t> Assemble(const std::vector<std::string>& text) {
  const fs::path source = WorkFile("form.s");
  const fs::path object = WorkFile("form.o");
  const fs::path binary = WorkFile("form.out");
  {
    // The inner scope closes the stream, so the source is fully written before the assembler reads
    // it. The noprefix directive lets objdump's register names, which carry no percent sign, be
    // used as input.
    std::ofstream out(source);
    out << ".intel_syntax noprefix\n.text\n";
    for (const std::string& line : text) out << Pinned(line) << "\n";
  }
  const ks2test::ToolRun as =
      ks2test::RunTool({"as", "--64", "-o", object.string(), source.string()});
  EXPECT_EQ(as.exitCode, 0) << as.output;
  const ks2test::ToolRun copy = ks2test::RunTool(
      {"objcopy", "-O", "binary", "-j", ".text", object.string(), binary.string()});
  EXPECT_EQ(copy.exitCode, 0) << copy.output;
  return ReadBytes(binary);
}

// Each row pairs an emitter call with hand-written text for it. Both the decode check and the
// assembly check use that text, so a wrong expectation cannot be hidden by the emitter.
std::vector<Form> Forms() {
  std::vector<Form> forms;
  // ModRM: every base that needs care, with displacements around the one-byte limits.
  for (const int32_t d : {0, 127, 128, -128, -129}) {
    forms.push_back({"LoadState rbx " + Hex(d),
                     [d](VuCodeBuffer& b) { b.LoadState(2, d); },
                     {"movdqu xmm2,XMMWORD PTR " + Memory(3, d)},
                     true,
                     {}});
    // Low register bits 100 (rsp, r12) call for a SIB byte and 101 (rbp, r13) for a displacement.
    // The r12 and r13 rows also need the REX bit that separates them from rsp and rbp.
    for (const uint32_t base : {4u, 5u, 12u, 13u}) {
      forms.push_back({std::string("StoreState ") + kNames[base] + " " + Hex(d),
                       [=](VuCodeBuffer& b) { b.StoreState(base, d, 6); },
                       {"movdqu XMMWORD PTR " + Memory(base, d) + ",xmm6"},
                       true,
                       {}});
    }
    forms.push_back({"StoreRunBlockImm " + Hex(d),
                     [d](VuCodeBuffer& b) { b.StoreRunBlockImm(d, 0x12345678); },
                     {"mov DWORD PTR " + Memory(12, d) + ",0x12345678"}});
    forms.push_back({"LoadStateDword " + Hex(d),
                     [d](VuCodeBuffer& b) { b.LoadStateDword(7, d); },
                     {"movd xmm7,DWORD PTR " + Memory(3, d)}});
  }
  forms.push_back({"DataOperand",
                   [](VuCodeBuffer& b) {
                     // Only the prefix and opcode are given here. DataOperand supplies the rest of
                     // the instruction, including the register field, which is why xmm1 appears in
                     // the text without being passed in.
                     b.Bytes({0xF3, 0x0F, 0x6F}), b.DataOperand(-8);
                   },
                   {"movdqu xmm1,XMMWORD PTR [rbp+rax*1-0x8]"}});
  // The base is rbp, so a displacement of 0 still has to be encoded and is shown.
  forms.push_back({"LoadData",
                   [](VuCodeBuffer& b) { b.LoadData(3); },
                   {"movdqu xmm3,XMMWORD PTR [rbp+rax*1+0x0]"}});
  forms.push_back({"StoreDataXmm0",
                   [](VuCodeBuffer& b) { b.StoreDataXmm0(); },
                   {"movdqu XMMWORD PTR [rbp+rax*1+0x0],xmm0"}});

  // Constants from the pool: before installation the displacement is 0.
  forms.push_back({"MovdqaPool",
                   [](VuCodeBuffer& b) { b.MovdqaPool(5, 256); },
                   {"movdqa xmm5,XMMWORD PTR [rip+0x0]"}});
  // The pool offset 48 cannot be seen in the text while the displacement is 0. Recorded offsets
  // are checked through RipFixups in PoolReferencesRecordWhereTheyAreResolved.
  forms.push_back({"PandPool",
                   [](VuCodeBuffer& b) { b.PandPool(0, 48); },
                   {"pand xmm0,XMMWORD PTR [rip+0x0]"}});
  forms.push_back({"PminudPool16",
                   [](VuCodeBuffer& b) { b.PminudPool16(7); },
                   {"pminud xmm7,XMMWORD PTR [rip+0x0]"}});

  // Register forms.
  forms.push_back({"SSE register pairs",
                   [](VuCodeBuffer& b) {
                     b.Movdqa(1, 7), b.Pcmpeqd(2, 3), b.Pcmpgtd(4, 5), b.Pand(6, 0);
                     b.Pandn(7, 1), b.Por(0, 2), b.Pxor(3, 4), b.Pshufd(5, 6, 0x1B), b.Psrad31(2);
                   },
                   {"movdqa xmm1,xmm7", "pcmpeqd xmm2,xmm3", "pcmpgtd xmm4,xmm5", "pand xmm6,xmm0",
                    "pandn xmm7,xmm1", "por xmm0,xmm2", "pxor xmm3,xmm4", "pshufd xmm5,xmm6,0x1b",
                    "psrad xmm2,0x1f"}});
  forms.push_back({"MovRaxImm64",
                   [](VuCodeBuffer& b) { b.MovRaxImm64(0x0123456789ABCDEFull); },
                   {"movabs rax,0x123456789abcdef"}});
  // This address is only encoded and decoded, never called. It does not fit in 32 bits, so the
  // full 64-bit immediate is needed.
  const auto routine = reinterpret_cast<const void*>(0x00007F0012345678ull);
  // Arguments go in rcx, rdx and r8, the Windows x64 order. rbx, the base register of LoadState,
  // comes first; CallRoutineImm puts its immediate in edx, which moves r14 on to r8.
  forms.push_back({"CallRoutine",
                   [=](VuCodeBuffer& b) { b.CallRoutine(routine); },
                   {"mov rdx,r14", "mov rcx,rbx", "movabs rax,0x7f0012345678", "call rax"}});
  forms.push_back(
      {"CallRoutineImm",
       [=](VuCodeBuffer& b) { b.CallRoutineImm(routine, 0xABCD); },
       {"mov r8,r14", "mov rcx,rbx", "mov edx,0xabcd", "movabs rax,0x7f0012345678", "call rax"}});
  // The real address can differ from run to run, so the expected text is built at run time. The
  // cast compiles because LowerGeneric is not an ordinary non-static member, whose pointer could
  // not be converted to an integer.
  const std::string lowerGeneric =
      Hex(static_cast<int64_t>(reinterpret_cast<uintptr_t>(&ps2host::VuJit::LowerGeneric)));
  forms.push_back({"CallLowerGeneric",
                   [](VuCodeBuffer& b) { b.CallLowerGeneric(0x8000033C, 0x1E5); },
                   {"mov rcx,rbx", "mov edx,0x8000033c", "mov r8d,0x1e5",
                    "movabs rax," + lowerGeneric, "call rax"}});
  const std::string retireFlags =
      Hex(static_cast<int64_t>(reinterpret_cast<uintptr_t>(&ps2host::VuJit::RetireFlags)));
  // The jump skips the whole call. With a one-byte displacement the cmp takes 4 bytes, the long je
  // 6, the two moves 3 each, the movabs 10 and the call 2, so the target is 28, or 0x1C. A
  // four-byte displacement adds 3 and gives 0x1F.
  forms.push_back({"RetireFlagsIfPending",
                   [](VuCodeBuffer& b) { b.RetireFlagsIfPending(); },
                   {"cmp DWORD PTR " + Memory(3, VuJitOffsets::kRingCount) + ",0x0",
                    "je " + Hex(VuJitOffsets::kRingCount < 128 ? 0x1C : 0x1F), "mov rdx,r14",
                    "mov rcx,rbx", "movabs rax," + retireFlags, "call rax"},
                   false});

  // Immediates: the short forms where they fit, and always the long form of and/or.
  forms.push_back(
      {"AddEaxImm -128", [](VuCodeBuffer& b) { b.AddEaxImm(0xFFFFFF80); }, {"add eax,0xffffff80"}});
  // 127 is the largest value that fits the sign-extended byte form. As a byte, 128 would be read
  // as -128, so the next row needs a four-byte immediate.
  forms.push_back({"AddEaxImm 127", [](VuCodeBuffer& b) { b.AddEaxImm(127); }, {"add eax,0x7f"}});
  forms.push_back(
      {"AddEaxImm 128", [](VuCodeBuffer& b) { b.AddEaxImm(128); }, {"add eax,0x80"}, false});
  forms.push_back({"CmpEaxImm 127", [](VuCodeBuffer& b) { b.CmpEaxImm(127); }, {"cmp eax,0x7f"}});
  forms.push_back(
      {"CmpEaxImm 255", [](VuCodeBuffer& b) { b.CmpEaxImm(255); }, {"cmp eax,0xff"}, false});
  // Both immediates would fit a sign-extended byte, but AndImm uses four bytes regardless, so the
  // assembler's shorter choice cannot match.
  forms.push_back({"AndImm",
                   [](VuCodeBuffer& b) { b.AndImm(1, 1), b.AndImm(2, 0xFFFFFFFC); },
                   {"and ecx,0x1", "and edx,0xfffffffc"},
                   false});
  // 0x12345 does not fit a byte and ecx has no short accumulator form, so here the assembler has
  // to agree and the row is assembled back.
  forms.push_back(
      {"AndImm wide", [](VuCodeBuffer& b) { b.AndImm(1, 0x12345); }, {"and ecx,0x12345"}});
  forms.push_back({"OrEaxImm", [](VuCodeBuffer& b) { b.OrEaxImm(0x80); }, {"or eax,0x80"}, false});
  // 0x94 is the second opcode byte of sete. A setcc writes just the low byte of the register, so
  // the and with 1 is what clears the rest of edx.
  forms.push_back({"SetccMask",
                   [](VuCodeBuffer& b) { b.SetccMask(0x94, 2); },
                   {"sete dl", "and edx,0x1"},
                   false});
  // The sum is a quadword index that wraps before it is scaled to bytes. A register holding 0x3FF
  // plus 3 is 0x402, masked to 2, then shifted to byte offset 0x20. The VU0 row below masks with
  // 0xff instead, and an immediate of 0 emits no add.
  forms.push_back({"DataAddress VU1",
                   [](VuCodeBuffer& b) { b.DataAddress(5, 3); },
                   {"mov eax,DWORD PTR " + Memory(3, VuJitOffsets::Vi(5)), "add eax,0x3",
                    "and eax,0x3ff", "shl eax,0x4"},
                   false});
  forms.push_back(
      {"DataAddress VU0 no add",
       [](VuCodeBuffer&) {},  // replaced below: needs a VU0 buffer
       {"mov eax,DWORD PTR " + Memory(3, VuJitOffsets::Vi(15)), "and eax,0xff", "shl eax,0x4"},
       false});

  // Jumps to labels bound before and after.
  forms.push_back({"Jcc forward",
                   [](VuCodeBuffer& b) {
                     // 0x86 is the second opcode byte of jbe. The jump takes 6 bytes and the nop
                     // one, so the label lands at 7. The assembler's text needs a label, and
                     // {disp32} stops it from choosing the two-byte jump.
                     const uint32_t label = b.NewLabel();
                     b.Jcc(0x86, label), b.Byte(0x90), b.Bind(label), b.Byte(0x90);
                   },
                   {"jbe 0x7", "nop", "nop"},
                   true,
                   {"{disp32} jbe 1f", "nop", "1: nop"}});
  forms.push_back({"Jmp backward",
                   [](VuCodeBuffer& b) {
                     // The label is at 0 and the five-byte jump ends at 6, so the stored
                     // displacement is -6.
                     const uint32_t label = b.NewLabel();
                     b.Bind(label), b.Byte(0x90), b.Jmp(label);
                   },
                   {"nop", "jmp 0x0"},
                   true,
                   {"1: nop", "{disp32} jmp 1b"}});

  // Composite forms.
  const int32_t vf7 = VuJitOffsets::Vf(7);
  // An empty mask must emit nothing. The added nop gives objdump something to decode and is the
  // sole instruction expected.
  forms.push_back({"StoreMasked 0",
                   [=](VuCodeBuffer& b) { b.StoreMasked(vf7, 0, 0, 1, 2), b.Byte(0x90); },
                   {"nop"}});
  forms.push_back({"StoreMasked 15",
                   [=](VuCodeBuffer& b) { b.StoreMasked(vf7, 15, 0, 1, 2); },
                   {"movdqu XMMWORD PTR " + Memory(3, vf7) + ",xmm0"}});
  // Mask 10 is binary 1010, x and z, with x as the highest bit. The pool mask keeps those lanes of
  // xmm0, and pandn keeps the other lanes of the old memory value, so y and w survive the store. A
  // mask of 15 needs no such merge and stores directly.
  forms.push_back({"StoreMasked 10",
                   [=](VuCodeBuffer& b) { b.StoreMasked(vf7, 10, 0, 1, 2); },
                   {"movdqu xmm1,XMMWORD PTR " + Memory(3, vf7),
                    "movdqa xmm2,XMMWORD PTR [rip+0x0]", "pand xmm0,xmm2", "pandn xmm2,xmm1",
                    "por xmm0,xmm2", "movdqu XMMWORD PTR " + Memory(3, vf7) + ",xmm0"}});
  // xmm3 and xmm4 are scratch. xmm4 marks lanes whose selected bits are zero and xmm3 lanes whose
  // selected bits equal the second constant. The former are cleared by pandn, the latter take the
  // last constant, and the rest keep their value under the third constant. xmm4 must be computed
  // before xmm3 is overwritten.
  forms.push_back(
      {"AbsClamp",
       [](VuCodeBuffer& b) { b.AbsClamp(1); },
       {"movdqa xmm3,xmm1", "pand xmm3,XMMWORD PTR [rip+0x0]", "pxor xmm4,xmm4",
        "pcmpeqd xmm4,xmm3", "pcmpeqd xmm3,XMMWORD PTR [rip+0x0]",
        "pand xmm1,XMMWORD PTR [rip+0x0]", "pandn xmm4,xmm1", "movdqa xmm1,XMMWORD PTR [rip+0x0]",
        "pand xmm1,xmm3", "pandn xmm3,xmm4", "por xmm1,xmm3"}});
  const std::string mac = Memory(3, VuJitOffsets::kLatestMac);
  const std::string status = Memory(3, VuJitOffsets::kLatestStatus);
  // The shuffle 0x1b reverses the lanes so that movmskps puts x in bit 3, matching the mask order.
  // Signs are read before pand destroys them. Zero results end in bits 0 to 3 and signs in bits 4
  // to 7: with just z zero and just x negative, the stored value is 2 | 8 << 4 = 0x82.
  const std::vector<std::string> macText = {"pshufd xmm1,xmm1,0x1b",
                                            "movmskps edx,xmm1",
                                            "pand xmm1,XMMWORD PTR [rip+0x0]",
                                            "pxor xmm5,xmm5",
                                            "pcmpeqd xmm1,xmm5",
                                            "movmskps eax,xmm1",
                                            "and eax,0xa",
                                            "and edx,0xa",
                                            "shl edx,0x4",
                                            "or eax,edx",
                                            "mov DWORD PTR " + mac + ",eax"};
  std::vector<std::string> statusText = macText;
  // Folds the MAC value in eax into two summary bits. From 0x82 the low half gives 1 and the high
  // half 2, so eax is 3, and the copy shifted by 6 makes it 0xC3. Clearing bits 0 and 1 of the old
  // status replaces them, while bits 6 and 7 are only ORed in and so accumulate.
  for (const std::string& line :
       {std::string("mov ecx,eax"), std::string("and ecx,0xf"), std::string("test ecx,ecx"),
        std::string("setne cl"), std::string("and ecx,0x1"), std::string("and eax,0xf0"),
        std::string("test eax,eax"), std::string("setne al"), std::string("and eax,0x1"),
        std::string("shl eax,0x1"), std::string("or eax,ecx"), std::string("mov edx,eax"),
        std::string("shl edx,0x6"), std::string("or eax,edx"), "mov ecx,DWORD PTR " + status,
        std::string("and ecx,0xfffffffc"), std::string("or ecx,eax"),
        "mov DWORD PTR " + status + ",ecx"}) {
    statusText.push_back(line);
  }
  forms.push_back({"Flags kind 0", [](VuCodeBuffer& b) { b.Flags(0xA, 0, 1); }, macText, false});
  forms.push_back({"Flags kind 1", [](VuCodeBuffer& b) { b.Flags(0xA, 1, 1); }, statusText, false});
  // Kind 2 updates just the accumulating bits 6 and 7 of the status and stores no MAC value. It
  // does not reverse the lanes, so the mask 0xA (1010) is mirrored to 0x5 (0101) instead.
  forms.push_back(
      {"Flags kind 2",
       [](VuCodeBuffer& b) { b.Flags(0xA, 2, 1); },
       {"movmskps edx,xmm1", "pand xmm1,XMMWORD PTR [rip+0x0]", "pxor xmm5,xmm5",
        "pcmpeqd xmm1,xmm5", "movmskps eax,xmm1", "and eax,0x5", "and edx,0x5", "test eax,eax",
        "setne al", "and eax,0x1", "test edx,edx", "setne dl", "and edx,0x1", "shl edx,0x1",
        "or eax,edx", "shl eax,0x6", "mov ecx,DWORD PTR " + status, "or ecx,eax",
        "mov DWORD PTR " + status + ",ecx"},
       false});
  forms.push_back(
      {"Flags kind 3 is kind 0", [](VuCodeBuffer& b) { b.Flags(0xA, 3, 1); }, macText, false});
  return forms;
}

TEST(VuCodeBufferTest, EveryFormDecodesToItsInstructionsAndAssemblesBack) {
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.name);
    VuCodeBuffer buffer(true);
    // The shared buffer is built for VU1, and the choice is made in the constructor, so this row
    // fills a VU0 buffer and assigns it over the shared one.
    if (form.name == "DataAddress VU0 no add") {
      VuCodeBuffer vu0(false);
      vu0.DataAddress(15, 0);
      buffer = vu0;
    } else {
      form.emit(buffer);
    }
    // Must come before the bytes are compared, so that the jump rows hold their final
    // displacements. ASSERT leaves the test here, so later rows do not run after a failure.
    ASSERT_TRUE(buffer.ResolveJumps());
    const std::vector<uint8_t>& bytes = buffer.Code();
    size_t decoded = 0;
    EXPECT_EQ(Disassemble(bytes, &decoded), form.text);
    // Catches output rows that the pattern in Disassemble skipped, which the text comparison alone
    // could miss.
    EXPECT_EQ(decoded, bytes.size()) << "bytes objdump did not decode";
    if (!form.assemble) continue;
    EXPECT_EQ(Assemble(form.asText.empty() ? form.text : form.asText), bytes);
  }
}

// Pool references point at the displacement and end where the instruction ends.
TEST(VuCodeBufferTest, PoolReferencesRecordWhereTheyAreResolved) {
  VuCodeBuffer buffer;
  buffer.LoadState(0, 16);  // 5 bytes
  // This starts at 5 and has 4 bytes before its displacement, so that lies at 9 and the
  // instruction ends at 13. The pminud after it has a longer opcode: displacement at 18, end at
  // 22. The end matters because rip-relative addressing counts from the next instruction.
  buffer.MovdqaPool(2, 256 + 16 * 9);
  buffer.PminudPool16(1);
  // LoadState addresses through rbx, so it leaves no fixup and just the two pool references are
  // recorded.
  ASSERT_EQ(buffer.RipFixups().size(), 2u);
  EXPECT_EQ(buffer.RipFixups()[0].displacementAt, 5u + 4);
  EXPECT_EQ(buffer.RipFixups()[0].poolOffset, 256u + 16 * 9);
  EXPECT_EQ(buffer.RipFixups()[0].instructionEnd, 5u + 8);
  EXPECT_EQ(buffer.RipFixups()[1].displacementAt, 13u + 5);
  EXPECT_EQ(buffer.RipFixups()[1].poolOffset, 16u);
  EXPECT_EQ(buffer.RipFixups()[1].instructionEnd, 13u + 9);
}

TEST(VuCodeBufferTest, AJumpToALabelNeverBoundIsRefused) {
  VuCodeBuffer buffer;
  // The label exists but has no position, so there is no displacement to write and the failure has
  // to be reported to the caller.
  buffer.Jmp(buffer.NewLabel());
  EXPECT_FALSE(buffer.ResolveJumps());
}

}  // namespace
