#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/crash_reports.h"
#include "platform/durable_file.h"
#include "platform/open_file.h"
#include "platform/opened_folder.h"
#include "tests/windows/child_modes.h"
#include "updater/file_replacement.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).generic_string()] = Read(entry.path());
    }
  }
  return files;
}

// Names outside the local code page: the wide-character opens must be used all the way down.
const fs::path kUnicodeName = fs::u8path("\xE6\x97\xA5\xE6\x9C\xAC-caf\xC3\xA9.txt");

TEST(WindowsFileTest, DurableReplaceWritesNewContentAndLeavesReadOnlyFilesAlone) {
  const fs::path folder = ks2::windows_test::FreshFolder("durable");
  const fs::path file = folder / kUnicodeName;
  const std::u8string utf8 = file.u8string();
  const std::string name(utf8.begin(), utf8.end());
  std::string reason;
  ASSERT_TRUE(ps2host::platform::ReplaceFileDurably(name, "first", ".tmp", &reason)) << reason;
  ASSERT_TRUE(ps2host::platform::ReplaceFileDurably(name, "second", ".tmp", &reason)) << reason;
  EXPECT_EQ(Read(file), "second");
  EXPECT_FALSE(fs::exists(folder / (kUnicodeName.wstring() + L".tmp")));
  // A stale temporary of an interrupted save is replaced, not appended to.
  Write(folder / (kUnicodeName.wstring() + L".tmp"), "stale stale stale");
  ASSERT_TRUE(ps2host::platform::ReplaceFileDurably(name, "third", ".tmp", &reason)) << reason;
  EXPECT_EQ(Read(file), "third");

  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(ps2host::platform::ReplaceFileDurably(name, "fourth", ".tmp", &reason));
  EXPECT_NE(reason.find("may not be written"), std::string::npos) << reason;
  EXPECT_EQ(Read(file), "third");
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);

  std::FILE* opened = ps2host::platform::OpenFile(file, "rb");
  ASSERT_NE(opened, nullptr);
  std::fclose(opened);
  fs::remove_all(folder);
}

// The file replacement on Windows: a target held open without delete sharing cannot be moved
// aside, and everything already moved is put back.
TEST(WindowsFileTest, ReplacementRollsBackWhenATargetIsInUse) {
  const fs::path folder = ks2::windows_test::FreshFolder("replace");
  const fs::path install = folder / "install";
  const fs::path root = folder / "root";
  for (const char* name : {"a.txt", "sub/b.txt", "ks2.exe"}) {
    Write(install / name, std::string("old ") + name);
    Write(root / name, std::string("new ") + name);
  }
  const auto before = Snapshot(install);
  {
    HANDLE held = CreateFileW((install / "sub/b.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string error;
    EXPECT_FALSE(ks2::updater::ReplaceFiles(root, install, "ks2.exe",
                                            ks2::updater::MessageStyle::kSentence, &error));
    EXPECT_FALSE(error.empty());
    CloseHandle(held);
  }
  ks2::updater::FinishReplacement(install, {});
  EXPECT_EQ(Snapshot(install), before);

  std::string error;
  ASSERT_TRUE(ks2::updater::ReplaceFiles(root, install, "ks2.exe",
                                         ks2::updater::MessageStyle::kSentence, &error))
      << error;
  ks2::updater::FinishReplacement(install, {});
  EXPECT_EQ(Snapshot(install), Snapshot(root));
  fs::remove_all(folder);
}

// A held folder's steps by name: a rename that would replace is refused unless asked for, a
// missing name counts as removed. Once the folder is moved away and another put at its name,
// nothing lands in the newcomer: Windows goes on in the held folder, wine (which looks the held
// folder up by the path it was opened at when renaming) refuses.
TEST(WindowsFileTest, AnOpenedFolderWorksInTheFolderItOpened) {
  using ps2host::platform::OpenedFolder;
  const fs::path folder = ks2::windows_test::FreshFolder("opened_folder");
  Write(folder / "sub" / "a.txt", "old");
  Write(folder / "source.txt", "new");
  std::string reason;
  OpenedFolder sub;
  {
    OpenedFolder top;
    ASSERT_TRUE(top.Open(folder, &reason)) << reason;
    EXPECT_EQ(top.KindOf("sub"), OpenedFolder::Kind::kFolder);
    EXPECT_FALSE(top.OpenFolder("source.txt", false, &sub, &reason));
    ASSERT_TRUE(top.OpenFolder("sub", false, &sub, &reason)) << reason;
  }
  ASSERT_TRUE(sub.CopyFileIn(folder / "source.txt", "a.txt.new", ".tmp", &reason)) << reason;
  EXPECT_FALSE(sub.Rename("a.txt.new", "a.txt", false, &reason));
  EXPECT_EQ(Read(folder / "sub" / "a.txt"), "old");
  ASSERT_TRUE(sub.Rename("a.txt", "a.txt.old", false, &reason)) << reason;
  ASSERT_TRUE(sub.Rename("a.txt.new", "a.txt", false, &reason)) << reason;
  EXPECT_EQ(sub.KindOf("a.txt.old"), OpenedFolder::Kind::kFile);
  ASSERT_TRUE(sub.Remove("a.txt.old", &reason)) << reason;
  EXPECT_TRUE(sub.Remove("a.txt.old", &reason)) << "a missing name counts as removed";
  EXPECT_EQ(sub.KindOf("a.txt.old"), OpenedFolder::Kind::kMissing);
  EXPECT_EQ(Snapshot(folder / "sub"), (std::map<std::string, std::string>{{"a.txt", "new"}}));

  ASSERT_TRUE(MoveFileExW((folder / "sub").c_str(), (folder / "moved").c_str(), 0));
  fs::create_directories(folder / "sub");
  const bool copied = sub.CopyFileIn(folder / "source.txt", "b.txt", ".tmp", &reason);
  EXPECT_TRUE(fs::is_empty(folder / "sub"));
  EXPECT_EQ(fs::exists(folder / "moved" / "b.txt"), copied) << reason;
  sub = OpenedFolder();
  fs::remove_all(folder);
}

// Wide text is UTF-16 here: characters past the basic plane are surrogate pairs both ways.
TEST(WindowsTextTest, WideTextIsUtf16) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  for (const Case& c :
       {Case{"abc", L"abc"}, Case{"caf\xC3\xA9", L"caf\u00E9"},
        Case{"\xF0\x9F\x98\x80!", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00), L'!'}},
        Case{"\xF4\x8F\xBF\xBF", std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}}}) {
    EXPECT_EQ(ps2host::Utf8ToWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(ps2host::WideToUtf8(c.wide), c.utf8) << c.utf8;
  }
  // A lone surrogate names no character.
  EXPECT_EQ(ps2host::WideToUtf8(std::wstring{wchar_t(0xD800), L'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(ps2host::WideToUtf8(std::wstring{wchar_t(0xDC00)}), "\xEF\xBF\xBD");
}

}  // namespace
