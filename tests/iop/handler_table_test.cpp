#include "iop/handler_table.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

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

PlainHandler Target(const Handler& handler) {
  const PlainHandler* plain = handler.target<PlainHandler>();
  return plain == nullptr ? nullptr : *plain;
}

TEST(ExportNamesTest, BuiltInListGivesEveryKeyOnce) {
  const auto& names = ExportNames();
  EXPECT_EQ(names.size(), 558u);
  std::set<std::string> libraries;
  for (const auto& [key, name] : names) libraries.insert(key.first);
  EXPECT_EQ(libraries.size(), 29u);
}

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
  EXPECT_FALSE(FindHandler("thbase", 99));
  EXPECT_FALSE(FindHandler("nosuchlib", 4));
  EXPECT_FALSE(FindHandler("inet", 4));  // no network handlers yet

  TestVm t;
  Context c;
  c.gpr[kV0] = 9;
  EXPECT_EQ(NopHandler(t.vm, c), Outcome::kDone);
  EXPECT_EQ(c.gpr[kV0], 0u);
  EXPECT_EQ(OneHandler(t.vm, c), Outcome::kDone);
  EXPECT_EQ(c.gpr[kV0], 1u);
}

TEST(HandlerTableTest, TwoLibraryFilesCannotClaimTheSameExport) {
  HandlerTable table;
  AddLibraryHandlers(table, "sysclib", {{12, NopHandler}});
  EXPECT_THROW(AddLibraryHandlers(table, "sysclib", {{13, NopHandler}, {12, OneHandler}}),
               std::logic_error);
}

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
  auto next = Varargs(t.vm, c, 2);
  for (uint32_t want : {102u, 103u, 104u, 105u, 106u}) EXPECT_EQ(next(), want);
  auto list = VaList(t.vm, 0x4010);
  EXPECT_EQ(list(), 104u);
  EXPECT_EQ(list(), 105u);
  c.gpr[kSp] = 0x007FFFF0;
  EXPECT_EQ(FailureOf([&] { Argument(t.vm, c, 4); }).substr(0, 25), "IOP: a read of 0x00800000");
}

}  // namespace
}  // namespace ps2host::iop
