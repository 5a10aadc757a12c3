#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "settings/settings_file.h"
#include "tests/support/disc_test_support.h"

namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "settings_" + info->name() + ".ini";
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }

  void LoadText(const std::string& text) {
    ks2test::WriteWholeFile(path_, text);
    store_.Load(path_);
  }
  std::string FileText() const { return ks2test::ReadText(path_); }

  std::string path_;
  ps2host::SettingsStore store_;
};

constexpr const char* kHeader = "# The PC port's settings (PC SETTINGS in the main menu).\n";

TEST(SettingsFile, LineRules) {
  const std::string text =
      "\xEF\xBB\xBF"
      "first = 1\r\n"
      "# comment = no\r\n"
      "  # indented = yes\r\n"
      "no equals sign\r\n"
      "\r\n"
      "two = a=b\r\n"
      "   = blank key\r\n"
      "empty =   \t\r\n"
      "first = 2\r\n";
  const auto values = ps2host::ParseSettingsText(text);
  const std::map<std::string, std::string> expected = {
      {"first", "2"}, {"# indented", "yes"}, {"two", "a=b"}, {"empty", ""}};
  EXPECT_EQ(values, expected);
  // The same file without a byte-order mark and with LF line ends loads the same.
  std::string plain = text.substr(3);
  std::string lf;
  for (char c : plain) {
    if (c != '\r') lf += c;
  }
  EXPECT_EQ(ps2host::ParseSettingsText(lf), expected);
  // A first line of fewer than three bytes is never a byte-order mark.
  EXPECT_EQ(ps2host::ParseSettingsText("\xEF\xBB\n=\n").size(), 0u);
  EXPECT_EQ(ps2host::TrimSettingsText(" \t\r\n"), "");
  EXPECT_EQ(ps2host::TrimSettingsText("\t a b \n"), "a b");
}

TEST_F(SettingsStoreTest, SetWritesOnlyRealChanges) {
  LoadText("disc=/games/old.iso\n");
  ASSERT_TRUE(store_.Set("disc", "/games/old.iso"));
  EXPECT_EQ(FileText(), "disc=/games/old.iso\n");  // untouched: not even the header was added
  ASSERT_TRUE(store_.Set("Zeta", "z"));
  ASSERT_TRUE(store_.Set("alpha", "a"));
  EXPECT_EQ(FileText(), std::string(kHeader) + "Zeta=z\nalpha=a\ndisc=/games/old.iso\n");
  EXPECT_EQ(store_.Get("alpha", "x"), "a");
  EXPECT_EQ(store_.Get("missing", "fallback"), "fallback");
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

TEST_F(SettingsStoreTest, RunValuesNeverReachTheFile) {
  LoadText("");
  store_.SetForRun("vu_fast", "on");
  ASSERT_TRUE(store_.Set("other", "1"));
  EXPECT_EQ(FileText(), std::string(kHeader) + "other=1\n");
  EXPECT_TRUE(store_.GetBool("vu_fast", false));
  store_.Reset("vu_fast");  // a run value only: no write
  std::filesystem::remove(path_);
  store_.Reset("vu_fast");
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(store_.GetBool("vu_fast", false));
  store_.Reset("other");
  EXPECT_EQ(FileText(), kHeader);
  EXPECT_EQ(store_.Get("other", "default"), "default");
}

TEST_F(SettingsStoreTest, BooleansAcceptFourSpellings) {
  LoadText("a=1\nb=on\nc=yes\nd=true\ne=ON\nf=Yes\ng=TRUE\nh=0\n");
  for (const char* key : {"a", "b", "c", "d"}) EXPECT_TRUE(store_.GetBool(key, false)) << key;
  for (const char* key : {"e", "f", "g", "h"}) EXPECT_FALSE(store_.GetBool(key, true)) << key;
  EXPECT_TRUE(store_.GetBool("absent", true));
  ASSERT_TRUE(store_.SetBool("flag", true));
  EXPECT_EQ(store_.Get("flag", ""), "on");
  ASSERT_TRUE(store_.SetBool("flag", false));
  EXPECT_EQ(store_.Get("flag", ""), "off");
}

TEST_F(SettingsStoreTest, ScheduledValuesApplyAtTheirFrame) {
  LoadText("speed=1\n");
  store_.ScheduleAt("speed", "2", 10);
  store_.ScheduleAt("speed", "3", 10);
  store_.ScheduleAt("speed", "4", 20);
  store_.ApplyScheduled(5);
  EXPECT_EQ(store_.Get("speed", ""), "1");
  store_.ApplyScheduled(10);
  EXPECT_EQ(store_.Get("speed", ""), "3");
  store_.ApplyScheduled(20);
  EXPECT_EQ(store_.Get("speed", ""), "4");
  store_.ApplyScheduled(10);  // entries stay in the list
  EXPECT_EQ(store_.Get("speed", ""), "3");
  EXPECT_EQ(FileText(), "speed=1\n");
}

// A value with a line break would add lines (and so keys) to the file: refused, nothing changes.
TEST_F(SettingsStoreTest, ValuesThatWouldInjectLinesAreRefused) {
  LoadText("disc=/games/a.iso\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store_.Set("disc", "/games/b.iso\nfast_loading=on"));
  EXPECT_FALSE(store_.Set("disc", "/games/b.iso\r"));
  EXPECT_FALSE(store_.Set("fast_loading=on\ndisc", "x"));
  EXPECT_FALSE(store_.Set("a=b", "c"));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("[settings] refused disc"), std::string::npos) << messages;
  EXPECT_EQ(store_.Get("disc", ""), "/games/a.iso");
  EXPECT_EQ(FileText(), "disc=/games/a.iso\n");
  store_.Load(path_);
  EXPECT_EQ(store_.Get("fast_loading", "off"), "off");
}

TEST_F(SettingsStoreTest, UnwritableFileKeepsTheValueForTheRun) {
  const std::string folder = ::testing::TempDir() + "settings_no_such_folder";
  std::filesystem::remove_all(folder);
  store_.Load(folder + "/pc_settings.ini");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store_.Set("key", "value"));
  ASSERT_TRUE(store_.Set("key", "value2"));
  const std::string messages = testing::internal::GetCapturedStderr();
  const std::string line = "[settings] cannot write " + folder + "/pc_settings.ini\n";
  EXPECT_EQ(messages, line + line);
  EXPECT_EQ(store_.Get("key", ""), "value2");
  // The next successful save writes it.
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(store_.Set("other", "1"));
  EXPECT_EQ(ks2test::ReadText(folder + "/pc_settings.ini"),
            std::string(kHeader) + "key=value2\nother=1\n");
  std::filesystem::remove_all(folder);
}

// What stands at the settings path may be anything: each is refused at once with a line naming
// it, the run takes the defaults, and a change made in the run holds for the run, is said not to be
// saved, and never replaces what stands there.
TEST(SettingsStoreHostile, SpecialFilesAreRefusedAndKept) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::path(::testing::TempDir()) /
      ("settings_hostile_" + std::to_string(ps2host::platform::CurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  ks2test::WriteWholeFile((folder / "sparse.ini").string(), "disc=/games/a.iso\n");
  fs::resize_file(folder / "sparse.ini", uint64_t{5} << 30);
  fs::create_symlink("/dev/zero", folder / "zero.ini");
  fs::create_directories(folder / "folder.ini");
  int code = -1;
  auto child = ps2host::platform::SpawnProcess({"mkfifo", (folder / "fifo.ini").string()}, {});
  ASSERT_TRUE(child && child->Wait(-1, &code) && code == 0);
  for (const char* name : {"sparse.ini", "zero.ini", "folder.ini", "fifo.ini"}) {
    SCOPED_TRACE(name);
    const fs::path path = folder / name;
    const fs::file_status before = fs::symlink_status(path);
    ps2host::SettingsStore store;
    testing::internal::CaptureStderr();
    store.Load(path.string());
    ASSERT_TRUE(store.Set("disc", "/games/b.iso"));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("[settings] ignored " + path.string()), std::string::npos) << messages;
    EXPECT_NE(messages.find("[settings] cannot write " + path.string() + "\n"), std::string::npos)
        << messages;
    EXPECT_EQ(store.Get("disc", ""), "/games/b.iso");
    EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  }
  EXPECT_EQ(fs::file_size(folder / "sparse.ini"), uint64_t{5} << 30);
  fs::remove_all(folder);
}

TEST_F(SettingsStoreTest, SaveReplacesTheFileWhole) {
  LoadText("a=1\n");
  // A stale temporary file from an interrupted save is simply replaced.
  ks2test::WriteWholeFile(path_ + ".tmp", "garbage");
  ASSERT_TRUE(store_.Set("b", "2"));
  EXPECT_EQ(FileText(), std::string(kHeader) + "a=1\nb=2\n");
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
  // A file that cannot be read loads as empty.
  store_.Load(path_ + ".missing");
  EXPECT_EQ(store_.Get("a", "none"), "none");
}

// A pc_settings.ini that is a link keeps being one, its target updated; a read-only one is left
// as it was, with one line for the save that could not happen.
TEST_F(SettingsStoreTest, LinkedAndReadOnlyFiles) {
  const std::string target = path_ + ".target";
  ks2test::WriteWholeFile(target, "a=1\n");
  std::filesystem::create_symlink(target, path_);
  store_.Load(path_);
  ASSERT_TRUE(store_.Set("b", "2"));
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path_)));
  EXPECT_EQ(ks2test::ReadText(target), std::string(kHeader) + "a=1\nb=2\n");
  std::filesystem::remove(path_);
  std::filesystem::remove(target);

  LoadText("a=1\n");
  std::filesystem::permissions(path_, std::filesystem::perms::owner_read);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store_.Set("b", "2"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[settings] cannot write " + path_ + "\n");
  EXPECT_EQ(FileText(), "a=1\n");
  EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms::owner_read);
  EXPECT_EQ(store_.Get("b", ""), "2");
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

// The static calls and Store() reach one store: what one side sets, the other reads.
TEST(Settings, ProcessWideStoreIsOneObject) {
  ps2host::Settings::SetForRun("one_store_probe", "through Settings");
  EXPECT_EQ(ps2host::Settings::Store().Get("one_store_probe", ""), "through Settings");
  ps2host::Settings::Store().SetForRun("one_store_probe", "through Store");
  EXPECT_EQ(ps2host::Settings::Get("one_store_probe", ""), "through Store");
  ps2host::Settings::Reset("one_store_probe");
  EXPECT_EQ(ps2host::Settings::Get("one_store_probe", "gone"), "gone");
  EXPECT_EQ(ps2host::Settings::Trim("  x \r\n"), "x");
}

}  // namespace

namespace {

// Loading and saving again keeps every key, also one that begins with '#' (loaded from an
// indented line), which written at the start of a line would become a comment.
TEST(SettingsFile, SavedTextLoadsTheSameValues) {
  const auto values = ps2host::ParseSettingsText("  # hash = kept\nplain = 1\nv = a=b\n");
  ASSERT_EQ(values.size(), 3u);
  const std::string text = ps2host::FormatSettingsText(values);
  EXPECT_EQ(
      text,
      "# The PC port's settings (PC SETTINGS in the main menu).\n # hash=kept\nplain=1\nv=a=b\n");
  EXPECT_EQ(ps2host::ParseSettingsText(text), values);
}

}  // namespace
