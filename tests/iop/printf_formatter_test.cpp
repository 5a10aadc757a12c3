// printf, sprintf and vsprintf as gcc-compiled IOP code calls them (o32 varargs in registers and
// on the stack, a real va_list), checked against glibc's printf for the standard conversions and
// against the IOP's own rules where they differ.
#include "iop/printf_formatter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "iop/handler_table.h"
#include "iop/module_loader.h"
#include "iop/stdio_handlers.h"
#include "iop/vm.h"
#include "tests/fixtures/irx/printf_cases.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using testing::FixturePath;
using testing::ReadFileBytes;
using testing::TestVm;

// glibc's text for a case: each argument word goes in as unsigned, or as the host copy of the
// string it stands for.
template <typename... Done>
std::string Glibc(const PrintfCase& c, Done... done) {
  if constexpr (sizeof...(Done) == PRINTF_CASE_ARGS) {
    char buffer[PRINTF_CASE_OUTPUT];
    std::snprintf(buffer, sizeof buffer, c.format, done...);
    return buffer;
  } else {
    const unsigned word = c.args[sizeof...(Done)];
    if (PRINTF_IS_STRING(word)) return Glibc(c, done..., printfStrings[word & 0xFFFF]);
    return Glibc(c, done..., word);
  }
}

// The IOP's texts where glibc's differ: length modifiers never change an argument, unknown
// conversions show as themselves, %p is always 0x%08X, and fields are held to 511 characters.
const std::map<std::string, std::string>& IopTexts() {
  static const std::map<std::string, std::string> texts = {
      {"%lld %d", "1 2"},
      {"%hd %hhx %lu %zx %qx", "74565 1ff 7 8 9"},
      {"%f|%e|%g|%n|%d", "%f|%e|%g|%n|7"},
      {"%5%|%-3%|", "%|%|"},
      {"%p %#20p", "0x00001234 0x000000AB"},
      {"ab%c|", "ab|"},
      {"end%", "end"},
      {"ab%5", "ab"},
      {"%600d|", std::string(509, ' ') + "42|"},
      {"%*d|", ""},  // two cases share the format; see below
      {"%.*d|", "42|"},
      {"%.600u", std::string(510, '0') + "1"},
      {"%99999999999999999999s|", std::string(508, ' ') + "IOP|"},
  };
  return texts;
}

std::string IopText(const PrintfCase& c) {
  if (std::string(c.format) == "%*d|") {
    // A width from '*' is held like a written one; a negative one still left-justifies.
    return c.args[0] == 0x7FFFFFFFu ? std::string(510, ' ') + "1|"
                                    : "1" + std::string(510, ' ') + "|";
  }
  const auto found = IopTexts().find(c.format);
  return found == IopTexts().end() ? "<no expected text for " + std::string(c.format) + ">"
                                   : found->second;
}

struct PrintfModule : ::testing::Test {
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    int result = 0;
    ASSERT_TRUE(LoadModule(t.vm, "printf", ReadFileBytes(FixturePath("printf.irx")), {}, &result));
    log = ::testing::internal::GetCapturedStderr();
    report = reinterpret_cast<const PrintfReport*>(t.vm.ram + RamOffset(result));
    ASSERT_EQ(report->magic, 0x31465250u);
  }
  TestVm t;
  std::string log;
  const PrintfReport* report = nullptr;
};

TEST_F(PrintfModule, SprintfAndVsprintfMatchGlibcOrTheIopRules) {
  ASSERT_EQ(report->caseCount, static_cast<unsigned>(PRINTF_CASE_COUNT));
  for (int i = 0; i < PRINTF_CASE_COUNT; ++i) {
    const PrintfCase& c = printfCases[i];
    const std::string expected = c.likeGlibc ? Glibc(c) : IopText(c);
    EXPECT_EQ(report->sprintfText[i], expected) << "sprintf " << c.format;
    EXPECT_EQ(report->vsprintfText[i], expected) << "vsprintf " << c.format;
    // The length leaves the NUL out, and the NUL was written.
    EXPECT_EQ(report->sprintfLengths[i], expected.size()) << c.format;
    EXPECT_EQ(report->vsprintfLengths[i], expected.size()) << c.format;
  }
}

TEST_F(PrintfModule, EveryPrintfIsOneLineWithoutItsLineEnds) {
  const std::string expected =
      "[iop] -1 4294967295 ff\n"
      "[iop] abc\n"
      "[iop] def\n"
      "[iop] seven 1 2 3 4 5 6\n"
      "[iop] Kprintf\n"
      "[iop] two\nlines\n"
      "[iop] puts line\n";
  EXPECT_THAT(log, ::testing::HasSubstr(expected));
  // Lengths count the line ends that the log drops; a lone line feed prints nothing.
  EXPECT_THAT(std::vector<unsigned>(report->printfResults, report->printfResults + 8),
              ::testing::ElementsAre(17, 3, 4, 1, 19, 9, 9, 0));
}

// Formats straight from a host-made format with a host list of arguments.
struct FormatTest : ::testing::Test {
  std::string Run(const std::string& format, std::vector<unsigned> arguments,
                  uint32_t formatAt = 0x1000) {
    std::memcpy(&t.bytes[formatAt], format.c_str(), format.size() + 1);
    size_t next = 0;
    taken = 0;
    return Format(t.vm, formatAt, [&] {
      ++taken;
      return next < arguments.size() ? arguments[next++] : 0xEEEEEEEEu;
    });
  }
  void PutString(uint32_t at, const std::string& text) {
    std::memcpy(&t.bytes[at], text.c_str(), text.size() + 1);
  }
  TestVm t;
  int taken = 0;
};

TEST_F(FormatTest, StringArgumentsStopAtTheirLimitAtTheEndOfRamOrAtBadAddresses) {
  PutString(0x2000, std::string(450, 'k'));
  EXPECT_EQ(Run("%s", {0x2000}), std::string(400, 'k'));
  // The last bytes of RAM's last mirror, with no NUL: the string ends where RAM does.
  std::memset(&t.bytes[kRamBytes - 3], 'z', 3);
  EXPECT_EQ(Run("[%s]", {0x007FFFFD}), "[zzz]");
  EXPECT_EQ(Run("[%s]", {0x1F801000}), "[]");
}

TEST_F(FormatTest, TheFormatItselfIsCutAt4096Characters) {
  const std::string format = std::string(4095, 'a') + "%d";
  EXPECT_EQ(Run(format, {5}), std::string(4095, 'a'));
  EXPECT_EQ(taken, 0);
}

TEST_F(FormatTest, HugeGuestWidthsAndPrecisionsStayWithinTheBuffer) {
  // Unbounded, these would make the host formatter pad two gigabytes or fail outright.
  for (const char* format : {"%2147483647d", "%*d", "%.2147483647d", "%.*d", "%-*.*s"}) {
    const std::string text = Run(format, {0x7FFFFFFFu, 0x7FFFFFFFu, 0x2000});
    EXPECT_LE(text.size(), 511u) << format;
    EXPECT_FALSE(text.empty()) << format;
  }
  EXPECT_EQ(Run("%0*d", {0x80000000u, 7}), "7" + std::string(510, ' '));
}

TEST_F(FormatTest, StarsTakeTheirArgumentsInOrderAndUnknownConversionsTakeNone) {
  EXPECT_EQ(Run("%*.*x|%n|%d", {6, 3, 0xA, 9}), "   00a|%n|9");
  EXPECT_EQ(taken, 4);
  // The spare star argument is gone even though the format ends inside the conversion.
  EXPECT_EQ(Run("x%*", {3}), "x");
  EXPECT_EQ(taken, 1);
}

TEST(StdioHandlers, KprintfAndPrintfShareOneHandlerAndSprintfLeavesTheNulOut) {
  TestVm t;
  const char format[] = "v=%u";
  std::memcpy(&t.bytes[0x3000], format, sizeof format);
  Context c;
  c.gpr[kA0] = 0x4000;
  c.gpr[kA1] = 0x3000;
  c.gpr[kA2] = 1234;
  std::memset(&t.bytes[0x4000], 0x5A, 16);
  ASSERT_EQ(FindHandler("sysclib", 19)(t.vm, c), Outcome::kDone);
  EXPECT_EQ(c.gpr[kV0], 6u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&t.bytes[0x4000]), "v=1234");
  EXPECT_EQ(t.bytes[0x4007], 0x5A);
  // A buffer whose text would run past the end of RAM ends the run instead of wrapping.
  c.gpr[kA0] = 0x001FFFFC;
  EXPECT_THAT(testing::FailureOf([&] { FindHandler("sysclib", 19)(t.vm, c); }),
              ::testing::HasSubstr("IOP: a write of"));
  using Plain = Outcome (*)(Vm&, Context&);
  const Handler kprintf = FindHandler("sysmem", 14);
  ASSERT_NE(kprintf.target<Plain>(), nullptr);
  EXPECT_EQ(*kprintf.target<Plain>(), &Printf);
}

}  // namespace
}  // namespace ps2host::iop
