// The texture-pack scan against find(1) on tmpfs trees, its image limit, and a launcher that
// closes in the middle of a long walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "launcher/launcher_state.h"
#include "launcher/texture_pack_scan.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A folder on tmpfs, removed at the end.
class ShmFolder {
 public:
  explicit ShmFolder(const std::string& name)
      : path_(fs::path("/dev/shm") /
              ("ks2-scan-" + std::to_string(ps2host::platform::CurrentProcessId()) + "-" + name)) {
    std::error_code error;
    fs::remove_all(path_, error);
    fs::create_directories(path_, error);
  }
  ~ShmFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& Path() const { return path_; }
  bool Usable() const { return fs::is_directory(path_); }

 private:
  fs::path path_;
};

void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// What find counts: files through links, named *.png or *.dds in any case.
int FindCount(const fs::path& folder) {
  const ks2test::ToolRun run =
      ks2test::RunTool({"find", folder.string(), "-xtype", "f", "(", "-iname", "*.png", "-o",
                        "-iname", "*.dds", ")", "-printf", "."},
                       false);
  return static_cast<int>(std::count(run.output.begin(), run.output.end(), '.'));
}

ks2::PackScan Scan(const fs::path& folder) {
  const std::atomic<bool> stop{false};
  return ks2::ScanTexturePackFolder(folder.string(), stop);
}

TEST(TexturePackScan, CountsWhatFindCounts) {
  ShmFolder tree("find");
  if (!tree.Usable()) GTEST_SKIP() << "no /dev/shm";
  const fs::path& root = tree.Path();
  const ShmFolder outsideFolder("find-outside");
  const fs::path& outside = outsideFolder.Path();
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    int images;  // the scan's count for the tree so far
  } steps[] = {
      {"IMG.PNG and a.Dds",
       [](const fs::path& r) {
         Touch(r / "IMG.PNG");
         Touch(r / "a.Dds");
       },
       2},
      {"not images",
       [](const fs::path& r) {
         Touch(r / "a.png.bak");
         Touch(r / "a.jpeg");
         Touch(r / "a.pngx");
         fs::create_directories(r / "b.png");
       },
       2},
      {"nested", [](const fs::path& r) { Touch(r / "x" / "y" / "z" / "deep.png"); }, 3},
      {"a link to a file",
       [&](const fs::path& r) {
         Touch(outside / "target.png");
         fs::create_symlink(outside / "target.png", r / "linked.png");
       },
       4},
      {"a link to a folder is not entered",
       [&](const fs::path& r) {
         Touch(outside / "folder" / "hidden.png");
         fs::create_directory_symlink(outside / "folder", r / "folder-link");
       },
       4},
      {"a link loop and a dangling link",
       [](const fs::path& r) {
         fs::create_symlink(r / "loop-b.png", r / "loop-a.png");
         fs::create_symlink(r / "loop-a.png", r / "loop-b.png");
         fs::create_symlink(r / "missing.png", r / "dangling.dds");
       },
       4},
      {"a line break in a name, and a file named .png",
       [](const fs::path& r) {
         Touch(r / "line\nbreak.png");
         Touch(r / ".png");
         Touch(r / "x" / ".DDS");
       },
       7},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.make(root);
    const ks2::PackScan found = Scan(root);
    EXPECT_TRUE(found.folderExists);
    EXPECT_EQ(found.imageCount, step.images);
    EXPECT_EQ(found.imageCount, FindCount(root));
  }

  // A missing folder, a file and an empty name are no folder; a link to a folder is walked.
  EXPECT_FALSE(Scan(root / "absent").folderExists);
  EXPECT_FALSE(Scan(root / "IMG.PNG").folderExists);
  EXPECT_FALSE(Scan("").folderExists);
  const ks2::PackScan throughLink = Scan(root / "folder-link");
  EXPECT_TRUE(throughLink.folderExists);
  EXPECT_EQ(throughLink.imageCount, 1);
  // A stop already set ends the walk before its first entry.
  const std::atomic<bool> stop{true};
  const ks2::PackScan stopped = ks2::ScanTexturePackFolder(root.string(), stop);
  EXPECT_TRUE(stopped.folderExists);
  EXPECT_EQ(stopped.imageCount, 0);
}

// Images are counted down to the depth bound and no further, with one line however many folders
// lie deeper; a folder thousands deep no longer costs memory by the square of its depth.
TEST(TexturePackScan, FoldersPastTheDepthBoundAreNotEntered) {
  ShmFolder tree("deep");
  if (!tree.Usable()) GTEST_SKIP() << "no /dev/shm";
  fs::path at = tree.Path();
  for (int level = 1; level <= ks2::kPackFolderDepth + 3; ++level) {
    at /= "d";
    Touch(at / "a.png");        // in `level` levels of sub-folders
    Touch(at / "e" / "b.dds");  // a level deeper, in a side folder
  }
  testing::internal::CaptureStderr();
  const ks2::PackScan found = Scan(tree.Path());
  const std::string printed = testing::internal::GetCapturedStderr();
  // a.png at levels 1..16 and b.dds at levels 2..16.
  EXPECT_EQ(found.imageCount, 2 * ks2::kPackFolderDepth - 1);
  EXPECT_EQ(printed,
            "[launcher] texture pack: folders more than 16 levels deep are not searched\n");
}

TEST(TexturePackScan, AnUnreadableSubfolderIsPassedOver) {
  ShmFolder tree("unreadable");
  if (!tree.Usable()) GTEST_SKIP() << "no /dev/shm";
  Touch(tree.Path() / "a.png");
  Touch(tree.Path() / "locked" / "b.png");
  Touch(tree.Path() / "z" / "c.png");
  fs::permissions(tree.Path() / "locked", fs::perms::none);
  std::error_code denied;
  fs::directory_iterator(tree.Path() / "locked", denied);
  const bool root = !denied;
  const ks2::PackScan found = Scan(tree.Path());
  fs::permissions(tree.Path() / "locked", fs::perms::owner_all);
  EXPECT_TRUE(found.folderExists);
  // The superuser reads every folder; anyone else sees the two images outside the locked one.
  EXPECT_EQ(found.imageCount, root ? 3 : 2);
}

TEST(TexturePackScan, StopsAtTheLimitAndWhenTheLauncherCloses) {
  ShmFolder tree("limit");
  if (!tree.Usable()) GTEST_SKIP() << "no /dev/shm";
  for (int i = 0; i <= ks2::kMostPackImages; ++i) {
    std::ofstream(tree.Path() / (std::to_string(i) + ".png"));
  }
  const ks2::PackScan limited = Scan(tree.Path());
  EXPECT_TRUE(limited.folderExists);
  EXPECT_EQ(limited.imageCount, ks2::kMostPackImages);

  // 150000 files, none an image: only the stop ends the launcher's walk early.
  ShmFolder many("many");
  for (int i = 0; i < 150000; ++i) std::ofstream(many.Path() / (std::to_string(i) + ".txt"));
  const auto fullStart = Clock::now();
  EXPECT_EQ(Scan(many.Path()).imageCount, 0);
  const auto fullWalk = Clock::now() - fullStart;

  ps2host::Settings::Load(::testing::TempDir() + "scan_limit.ini");
  ps2host::Settings::SetForRun("texture_pack_dir", many.Path().string());
  ks2::LaunchRequest request{"/tmp", "/tmp", "", "Kestrune 2", "1.0.0", "SLUS_297.61", ""};
  std::atomic<bool> walking{false};
  std::atomic<bool> finishedWalk{false};
  auto launcher = std::make_unique<ks2::launcher_state::QuenloLauncher>(&request);
  launcher->seams.scanPackFolder = [&](const std::string& folder, const std::atomic<bool>& stop) {
    walking = true;
    const ks2::PackScan found = ks2::ScanTexturePackFolder(folder, stop);
    finishedWalk = !stop.load();
    return found;
  };
  launcher->StartTexturePackScan(true);
  while (!walking) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const auto closeStart = Clock::now();
  launcher.reset();
  const auto closing = Clock::now() - closeStart;
  ps2host::Settings::Reset("texture_pack_dir");
  EXPECT_FALSE(finishedWalk) << "the walk ran to its end";
  // Tolerant of a loaded machine: closing takes a small part of what the whole walk takes.
  EXPECT_LT(closing, fullWalk / 2 + std::chrono::milliseconds(100))
      << std::chrono::duration<double>(closing).count() << " s against "
      << std::chrono::duration<double>(fullWalk).count() << " s";
}

}  // namespace
