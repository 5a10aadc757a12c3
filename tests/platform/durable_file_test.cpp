/*
 * Checks that replacing a file through a temporary leaves either the whole new content or the
 * untouched old one. Each test gets its own folder from the fixture, calls the replacement with
 * the suffix ".tmp", and then looks at the content, the kind of the entry and whether a temporary
 * remained. Refusals must also give a reason that names the path or the cause.
 */
#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "tests/support/disc_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace platform = ps2host::platform;

// A folder of this process's own under the temporary folder, emptied before and after.
class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and the process id together keep tests apart when they run as parallel
    // processes sharing one temporary folder.
    folder_ = fs::path(::testing::TempDir()) / ("durable_" + std::string(info->name()) + "_" +
                                                std::to_string(platform::CurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code error;
    // Removing entries needs write and search permission on the folder, so the owner's bits are
    // added back first. The overloads taking an error code keep a failed cleanup from throwing.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(folder_, error);
  }

  std::string Path(const char* name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

TEST_F(DurableFileTest, NewFileIsMadeAndExistingOneReplacedWhole) {
  const std::string path = Path("a.ini");
  std::string reason;
  ASSERT_TRUE(platform::ReplaceFileDurably(path, "first\n", ".tmp", &reason)) << reason;
  EXPECT_EQ(ks2test::ReadText(path), "first\n");
  // The second text is shorter than the first, so writing over the old bytes without cutting the
  // file would leave "irst\n" behind the "2" and fail the check.
  ASSERT_TRUE(platform::ReplaceFileDurably(path, "2", ".tmp", &reason)) << reason;
  EXPECT_EQ(ks2test::ReadText(path), "2");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// A link keeps being a link, relative or absolute, through a chain: the file at its end gets the
// bytes, and the temporary lies beside that file.
TEST_F(DurableFileTest, LinkStaysALinkAndItsTargetIsUpdated) {
  fs::create_directories(folder_ / "real");
  const std::string target = Path("real/settings.ini");
  ks2test::WriteWholeFile(target, "old");
  // A relative link is resolved from the folder that holds it, not from the working directory. The
  // chain runs from chain.ini through relative.ini to real/settings.ini.
  fs::create_symlink("real/settings.ini", folder_ / "relative.ini");
  fs::create_symlink(folder_ / "relative.ini", folder_ / "chain.ini");
  for (const char* name : {"relative.ini", "chain.ini"}) {
    SCOPED_TRACE(name);
    // The bytes contain the link's name, so the second round cannot pass on what the first one
    // wrote.
    const std::string bytes = std::string("through ") + name;
    std::string reason;
    ASSERT_TRUE(platform::ReplaceFileDurably(Path(name), bytes, ".tmp", &reason)) << reason;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path(name))));
    EXPECT_EQ(ks2test::ReadText(target), bytes);
    // Reading through the link as well shows that it still leads to the updated file.
    EXPECT_EQ(ks2test::ReadText(Path(name)), bytes);
    EXPECT_FALSE(fs::exists(Path(name) + ".tmp"));
    EXPECT_FALSE(fs::exists(target + ".tmp"));
  }
  // The middle link of the chain must also survive the write that went through chain.ini.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("relative.ini"))));
}

TEST_F(DurableFileTest, PermissionBitsAreKept) {
  const std::string path = Path("mode.ini");
  // The modes are 0600 and 0644. With two different modes, a replacement that gave each new file
  // one fixed mode would fail at least one round.
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read}) {
    ks2test::WriteWholeFile(path, "old");
    fs::permissions(path, mode);
    std::string reason;
    ASSERT_TRUE(platform::ReplaceFileDurably(path, "new", ".tmp", &reason)) << reason;
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_EQ(ks2test::ReadText(path), "new");
  }
}

// A file without a write bit is not replaced, also by root, whom access() lets through.
TEST_F(DurableFileTest, FileThatMayNotBeWrittenIsLeftAsItWas) {
  const std::string path = Path("readonly.ini");
  ks2test::WriteWholeFile(path, "keep");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
  std::string reason;
  EXPECT_FALSE(platform::ReplaceFileDurably(path, "new", ".tmp", &reason));
  // The reason has to name the file, so that a user can tell which one was refused.
  EXPECT_NE(reason.find(path), std::string::npos) << reason;
  EXPECT_EQ(ks2test::ReadText(path), "keep");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// What stands at the temporary's path is never written through: a folder there stops the save
// with the old bytes kept, and a stale link is removed, not followed.
TEST_F(DurableFileTest, SomethingInTheTemporarysPlaceKeepsTheOldBytes) {
  const std::string path = Path("blocked.ini");
  ks2test::WriteWholeFile(path, "old");
  fs::create_directories(path + ".tmp");
  std::string reason;
  EXPECT_FALSE(platform::ReplaceFileDurably(path, "new", ".tmp", &reason));
  // Here the reason names the temporary's path, because that is what stands in the way, not the
  // file itself.
  EXPECT_NE(reason.find(path + ".tmp"), std::string::npos) << reason;
  EXPECT_EQ(ks2test::ReadText(path), "old");
  EXPECT_TRUE(fs::is_directory(path + ".tmp"));

  const std::string elsewhere = Path("elsewhere.txt");
  ks2test::WriteWholeFile(elsewhere, "untouched");
  const std::string linked = Path("linked.ini");
  ks2test::WriteWholeFile(linked, "old");
  // The stale link leads to an existing file, so opening the temporary's name for writing without
  // removing the link would overwrite elsewhere.txt.
  fs::create_symlink(elsewhere, linked + ".tmp");
  EXPECT_TRUE(platform::ReplaceFileDurably(linked, "new", ".tmp", &reason)) << reason;
  EXPECT_EQ(ks2test::ReadText(elsewhere), "untouched");
  EXPECT_EQ(ks2test::ReadText(linked), "new");
  // The status is taken of the name itself. Had the stale link been renamed into place, this would
  // find a link here although reading through it might look right.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(linked)));
  // Looks at the name without following it, so even a link leading nowhere would count as left
  // behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked + ".tmp")));
}

TEST_F(DurableFileTest, WhatIsNotARegularFileIsRefused) {
  fs::create_directories(folder_ / "folder.ini");
  std::string reason;
  EXPECT_FALSE(platform::ReplaceFileDurably(Path("folder.ini"), "new", ".tmp", &reason));
  EXPECT_NE(reason.find("not a regular file"), std::string::npos) << reason;
  EXPECT_TRUE(fs::is_directory(Path("folder.ini")));
}

}  // namespace
