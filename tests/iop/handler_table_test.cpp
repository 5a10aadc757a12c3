/*
 * Checks the tables that tie a library name and export index to a name and to a host handler, and
 * the helpers through which handlers fetch guest arguments. Handlers are compared by the plain
 * function they wrap, so the tests can tell which function serves an export without running it.
 * The expected lists are complete: adding or dropping a kernel export means changing them too.
 */
#include "iop/handler_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "iop/export_names.h"
#include "iop/fixed_answer_handlers.h"
#include "iop/handler_arguments.h"
#include "iop/module_loader.h"
#include "iop/vm.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using testing::FailureOf;
using testing::TestVm;
using PlainHandler = Outcome (*)(Vm&, Context&);

// std::function gives its target only when the stored type is exactly the one asked for. An empty
// handler, or one holding a lambda, therefore yields null, and two such handlers would compare
// equal.
PlainHandler Target(const Handler& handler) {
  const PlainHandler* plain = handler.target<PlainHandler>();
  return plain == nullptr ? nullptr : *plain;
}

// The names are keyed by library and index, so an export listed twice counts once in the 558.
TEST(ExportNamesTest, BuiltInListGivesEveryKeyOnce) {
  const auto& names = ExportNames();
  EXPECT_EQ(names.size(), 558u);
  std::set<std::string> libraries;
  for (const auto& [key, name] : names) libraries.insert(key.first);
  EXPECT_EQ(libraries.size(), 29u);
}

// A "?" is the answer both for a gap in a known library and for a library that is not known at
// all.
TEST(ExportNamesTest, NamesAndAbsentKeys) {
  const struct {
    const char* library;
    int index;
    const char* name;
  } cases[] = {
      {"ioman", 4, "ioman_open"},  // the second ioman block replaces the first
      {"ioman", 14, "iomanX_close"},
      {"ioman", 19, "?"},
      {"ioman", 25, "iomanX_rename"},
      {"libsd", 28, "?"},
      {"sysclib", 19, "sprintf"},
      {"cdvdman", 182, "sceCdDoesUniqueKeyExist"},
      {"vblank", 9, "ReleaseVblankHandler"},
      {"intrman", 19, "CpuSuspendIntr"},
      {"alloc", 2, "shutdown"},
      {"nosuchlib", 4, "?"},
  };
  for (const auto& k : cases) EXPECT_EQ(ExportName(k.library, k.index), k.name) << k.library;
}

TEST(HandlerTableTest, FixedAnswersAndLoadcoreRows) {
  const struct {
    const char* library;
    int index;
    PlainHandler handler;
  } rows[] = {
      {"sifman", 5, NopHandler},        {"sifman", 29, OneHandler},  {"sifcmd", 4, NopHandler},
      {"sifcmd", 5, NopHandler},        {"sifcmd", 6, NopHandler},   {"sifcmd", 7, NopHandler},
      {"sifcmd", 9, NopHandler},        {"sifcmd", 14, NopHandler},  {"cdvdman", 4, NopHandler},
      {"cdvdman", 8, NopHandler},       {"cdvdman", 11, NopHandler}, {"loadcore", 5, NopHandler},
      {"loadcore", 6, RegisterLibrary}, {"libsd", 2, NopHandler},    {"libsd", 19, OneHandler},
      {"libsd", 25, NopHandler},        {"libsd", 31, NopHandler},   {"libsd", 32, NopHandler},
      {"libsd", 33, NopHandler},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Target(FindHandler(row.library, row.index)), row.handler)
        << row.library << "#" << row.index;
  }
  // A lookup that finds nothing gives an empty handler, which tests as false; callers have to
  // check it before calling.
  EXPECT_FALSE(FindHandler("thbase", 99));
  EXPECT_FALSE(FindHandler("nosuchlib", 4));
  EXPECT_TRUE(FindHandler("inet", 4));   // the network table, after the kernel table
  EXPECT_FALSE(FindHandler("inet", 5));  // in neither: the loader's missing-export report

  TestVm t;
  Context c;
  // Set to a value neither handler returns, so the 0 checked next must have been written by
  // NopHandler.
  c.gpr[kV0] = 9;
  EXPECT_EQ(NopHandler(t.vm, c), Outcome::kDone);
  EXPECT_EQ(c.gpr[kV0], 0u);
  EXPECT_EQ(OneHandler(t.vm, c), Outcome::kDone);
  EXPECT_EQ(c.gpr[kV0], 1u);
}

// Builds one set of keys from the list and one from the table and compares them whole, so an extra
// export fails as surely as a missing one.
TEST(HandlerTableTest, KernelTableHoldsExactlyTheSupportedExports) {
  const std::map<std::string, std::vector<int>> expected = {
      {"sysmem", {4, 5, 6, 7, 8, 14}},
      {"stdio", {4, 7}},
      {"sysclib",
       {6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 27, 29, 30, 32, 34, 36, 38, 42}},
      {"intrman", {4, 5, 6, 7, 8, 9, 17, 18, 23}},
      {"ioman", {4, 5, 6, 8, 9}},
      {"thbase", {4,  5,  6,  7,  8,  10, 11, 14, 15, 16, 18, 19, 20, 24,
                  25, 26, 27, 28, 33, 34, 35, 36, 37, 38, 39, 40, 42, 43}},
      {"thsemap", {4, 5, 6, 7, 8, 9, 11, 12}},
      {"thevent", {4, 5, 6, 7, 8, 9, 10, 11, 13, 14}},
      {"thmsgbx", {4, 5, 6, 7, 8, 9}},
      {"timrman", {4, 6, 7, 8, 11, 16, 20, 22, 23, 24}},
      {"sifman", {5, 7, 8, 29, 32}},
      {"sifcmd", {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 19, 22, 23}},
      {"cdvdman", {4, 6, 8, 11, 12, 13}},
      {"loadcore", {5, 6}},
      {"vblank", {4, 5}},
      {"libsd", {2,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33}},
  };
  std::set<HandlerKey> want;
  for (const auto& [library, indexes] : expected) {
    for (const int index : indexes) want.insert({library, index});
  }
  std::set<HandlerKey> have;
  for (const auto& [key, handler] : KernelHandlers()) {
    have.insert(key);
    // A key whose handler is empty would still pass the set comparison, so each one is tested
    // here.
    EXPECT_TRUE(handler) << key.first << "#" << key.second;
  }
  EXPECT_EQ(have, want);
  EXPECT_EQ(have.size(), 168u);

  // Exports that share one handler.
  const struct {
    HandlerKey a;
    HandlerKey b;
  } shared[] = {
      {{"sysmem", 7}, {"sysmem", 8}},     {{"sysmem", 14}, {"stdio", 4}},
      {{"sysclib", 11}, {"sysclib", 15}}, {{"sysclib", 12}, {"sysclib", 13}},
      {{"thbase", 10}, {"thbase", 11}},   {{"thbase", 14}, {"thbase", 15}},
      {{"thbase", 18}, {"thbase", 19}},   {{"thbase", 25}, {"thbase", 26}},
      {{"thbase", 27}, {"thbase", 28}},   {{"thbase", 35}, {"thbase", 36}},
      {{"thbase", 37}, {"thbase", 38}},   {{"thsemap", 6}, {"thsemap", 7}},
      {{"thsemap", 11}, {"thsemap", 12}}, {{"thevent", 6}, {"thevent", 7}},
      {{"thevent", 8}, {"thevent", 9}},   {{"thevent", 13}, {"thevent", 14}},
      {{"thmsgbx", 6}, {"thmsgbx", 7}},   {{"vblank", 4}, {"vblank", 5}},
  };
  for (const auto& pair : shared) {
    const PlainHandler a = Target(FindHandler(pair.a.first, pair.a.second));
    // Without this check a pair of missing or non-plain handlers would pass, since null equals
    // null.
    EXPECT_NE(a, nullptr) << pair.a.first << "#" << pair.a.second;
    EXPECT_EQ(a, Target(FindHandler(pair.b.first, pair.b.second)))
        << pair.a.first << "#" << pair.a.second;
  }
}

// Index 13 is still free but 12 was taken by the first call, so the second call throws although
// only one of its rows clashes.
TEST(HandlerTableTest, TwoLibraryFilesCannotClaimTheSameExport) {
  HandlerTable table;
  AddLibraryHandlers(table, "sysclib", {{12, NopHandler}});
  EXPECT_THROW(AddLibraryHandlers(table, "sysclib", {{13, NopHandler}, {12, OneHandler}}),
               std::logic_error);
}

// Under the o32 convention the first four arguments travel in a0 to a3, and the stack keeps 16
// bytes for them, so argument 4 lies at sp + 16. Each value here is 100 plus the argument's index,
// which shows at once which one was fetched.
TEST(HandlerArgumentsTest, FifthAndLaterArgumentsComeFromTheCallersStack) {
  TestVm t;
  Context c;
  for (int n = 0; n < 4; ++n) c.gpr[kA0 + n] = 100 + n;
  c.gpr[kSp] = 0x80004000;  // segment bits are ignored
  t.Put(0x4010, 104);
  t.Put(0x4014, 105);
  t.Put(0x4018, 106);
  EXPECT_EQ(Argument(t.vm, c, 4), 104u);
  EXPECT_EQ(Argument(t.vm, c, 5), 105u);
  // Starting at argument 2, the reader takes a2 and a3 from the registers and then moves on to the
  // stack at 0x4010.
  auto next = Varargs(t.vm, c, 2);
  for (uint32_t want : {102u, 103u, 104u, 105u, 106u}) EXPECT_EQ(next(), want);
  // A va_list is only an address, so this reader takes every value from memory and none from the
  // registers.
  auto list = VaList(t.vm, 0x4010);
  EXPECT_EQ(list(), 104u);
  EXPECT_EQ(list(), 105u);
  // Argument 4 would be at 0x007FFFF0 + 16 = 0x00800000, outside RAM. The message's first 25
  // characters run up to the end of that address.
  c.gpr[kSp] = 0x007FFFF0;
  EXPECT_EQ(FailureOf([&] { Argument(t.vm, c, 4); }).substr(0, 25), "IOP: a read of 0x00800000");
}

}  // namespace
}  // namespace ps2host::iop
