/*
 * Checks that work done through an opened folder stays with that folder, whatever happens to its
 * path, and that links are treated as entries and not followed. The fixture builds a small tree
 * with a folder named outside as the decoy: its a.txt must still read "outside" after the
 * operations. Subfolders are opened from an opened parent, and files are then copied, renamed and
 * removed by plain name within them.
 */
#include "platform/opened_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using ps2host::platform::OpenedFolder;

// Makes the parent folders first, so the fixture can name nested files directly.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, which differs from each content expected here.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class OpenedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) /
              ("opened_folder_" + std::to_string(ps2host::platform::CurrentProcessId()));
    fs::remove_all(folder_);
    Write(folder_ / "sub" / "a.txt", "old");
    Write(folder_ / "source.txt", "new");
    Write(folder_ / "outside" / "a.txt", "outside");
    // Both links lead to the decoy, one to the folder and one to the file in it, so following
    // either would show in the decoy's content.
    fs::create_directory_symlink(folder_ / "outside", folder_ / "link");
    fs::create_symlink(folder_ / "outside" / "a.txt", folder_ / "sub" / "file link");
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// The held folder moved away and a link to another put at its name: every step done by name
// stays in the held folder.
TEST_F(OpenedFolderTest, StepsStayInTheFolderItOpened) {
  std::string reason;
  OpenedFolder top;
  OpenedFolder sub;
  ASSERT_TRUE(top.Open(folder_, &reason)) << reason;
  ASSERT_TRUE(top.OpenFolder("sub", false, &sub, &reason)) << reason;
  // From here on the path sub leads to the decoy, while the object opened before still holds the
  // folder now named moved. Code that resolved the path again would work in the wrong place.
  fs::rename(folder_ / "sub", folder_ / "moved");
  fs::create_directory_symlink(folder_ / "outside", folder_ / "sub");
  // The usual order of an update: the new file arrives under a side name, the old one steps aside,
  // the new one takes its name, and the old one goes. The third step may not replace, so it
  // depends on the second having freed the name.
  ASSERT_TRUE(sub.CopyFileIn(folder_ / "source.txt", "a.txt.new", ".tmp", &reason)) << reason;
  ASSERT_TRUE(sub.Rename("a.txt", "a.txt.old", false, &reason)) << reason;
  ASSERT_TRUE(sub.Rename("a.txt.new", "a.txt", false, &reason)) << reason;
  ASSERT_TRUE(sub.Remove("a.txt.old", &reason)) << reason;
  EXPECT_EQ(Read(folder_ / "moved" / "a.txt"), "new");
  EXPECT_FALSE(fs::exists(folder_ / "moved" / "a.txt.old"));
  EXPECT_EQ(Read(folder_ / "outside" / "a.txt"), "outside");
  // Counting the entries also catches a stray file that left a.txt in the decoy unchanged.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "outside"), fs::directory_iterator()),
            1);
}

// Links are things of their own at a name: never opened as folders, never written through, and
// removing one leaves what it leads to. A rename without replacing refuses a taken name.
TEST_F(OpenedFolderTest, LinksAreNotFollowedAndTakenNamesNotReplaced) {
  std::string reason;
  OpenedFolder top;
  OpenedFolder sub;
  OpenedFolder child;
  ASSERT_TRUE(top.Open(folder_, &reason)) << reason;
  EXPECT_FALSE(OpenedFolder().Open(folder_ / "link", &reason));
  // The link is refused with the flag either way, so the flag does not open a path through it.
  EXPECT_FALSE(top.OpenFolder("link", false, &child, &reason));
  EXPECT_FALSE(top.OpenFolder("link", true, &child, &reason));
  EXPECT_FALSE(top.OpenFolder("source.txt", false, &child, &reason));
  EXPECT_FALSE(top.OpenFolder("../sub", false, &child, &reason));
  EXPECT_FALSE(top.OpenFolder("missing", false, &child, &reason));
  ASSERT_TRUE(top.OpenFolder("sub", false, &sub, &reason)) << reason;
  EXPECT_EQ(top.KindOf("link"), OpenedFolder::Kind::kLink);
  EXPECT_EQ(top.KindOf("sub"), OpenedFolder::Kind::kFolder);
  EXPECT_EQ(sub.KindOf("a.txt"), OpenedFolder::Kind::kFile);
  EXPECT_EQ(sub.KindOf("none"), OpenedFolder::Kind::kMissing);

  // A link at the temporary's name is removed, not written through.
  fs::create_symlink(folder_ / "outside" / "a.txt", folder_ / "sub" / "b.txt.tmp");
  ASSERT_TRUE(sub.CopyFileIn(folder_ / "source.txt", "b.txt", ".tmp", &reason)) << reason;
  EXPECT_EQ(Read(folder_ / "sub" / "b.txt"), "new");
  // The source may not be a link either.
  EXPECT_FALSE(sub.CopyFileIn(folder_ / "link", "c.txt", ".tmp", &reason));

  EXPECT_FALSE(sub.Rename("b.txt", "a.txt", false, &reason));
  EXPECT_EQ(Read(folder_ / "sub" / "a.txt"), "old");
  // A link counts as taking the name, just as a file does.
  EXPECT_FALSE(sub.Rename("b.txt", "file link", false, &reason));
  ASSERT_TRUE(sub.Rename("b.txt", "a.txt", true, &reason)) << reason;
  EXPECT_EQ(Read(folder_ / "sub" / "a.txt"), "new");

  ASSERT_TRUE(sub.Remove("file link", &reason)) << reason;
  EXPECT_EQ(Read(folder_ / "outside" / "a.txt"), "outside");
  // A name that is already absent counts as removed, so a cleanup can be repeated. A folder, in
  // contrast, is refused and stays.
  EXPECT_TRUE(top.Remove("nothing here", &reason));
  EXPECT_FALSE(top.Remove("sub", &reason));
  EXPECT_TRUE(fs::is_directory(folder_ / "sub"));
}

}  // namespace
