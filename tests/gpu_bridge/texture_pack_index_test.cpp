#include "gpu_bridge/texture_pack_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "gpu_bridge/texture_switches.h"
#include "tests/gpu_bridge/pack_test_support.h"

namespace ps2host::texture_pack {
namespace {

using testing::FreshFolder;
using testing::RunTool;
using testing::WriteBytes;

// A stem that does not parse fails the test but does not stop it: the caller goes on with whatever
// the key then holds.
Key KeyOf(const std::string& stem) {
  Key key;
  EXPECT_TRUE(ParseStem(stem, &key)) << stem;
  return key;
}

// Gives a distinct, parseable stem per n: Stem(1) is "101-00000014", which reads as texel hash
// 0x101 and flags 0x14, with no palette or region part.
std::string Stem(int n) { return std::to_string(100 + n) + "-00000014"; }

// One byte is enough, because FakeDecoder looks at the path and leaves the content unread. Such a
// file would not do for a test that uses the real decoder.
void Touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  WriteBytes(path, {1});
}

// A stand-in decoder: counts calls per file, can hold decodes until released, fails for paths
// containing "bad", runs out of memory for paths containing "huge", and makes images of a chosen
// size.
class FakeDecoder {
 public:
  // Runs on the loader threads, while the test thread reads the same counters, so everything here
  // happens under mutex_. The counters rise before the wait, so a held decode already shows in
  // Calls, WaitRunning and WaitStarted.
  std::shared_ptr<Image> operator()(const std::filesystem::path& path) {
    std::unique_lock lock(mutex_);
    ++calls_[path.filename().string()];
    ++running_;
    ++started_;
    changed_.notify_all();
    // The wait gives up mutex_ while it blocks. That lets further loaders enter and be counted as
    // running, and lets the test thread call Hold(false) to end the wait.
    changed_.wait(lock, [this] { return !holding_; });
    --running_;
    // Names are recorded after the hold, so Order lists decodes that were let through, not those
    // merely begun.
    order_.push_back(path.filename().string());
    // The whole path is searched, not just the file name, so a folder called "bad" or "huge" marks
    // all files below it. A test's FreshFolder name must therefore contain neither word unless
    // every file is meant to fail.
    if (path.string().find("bad") != std::string::npos) return {};
    if (path.string().find("huge") != std::string::npos) throw std::bad_alloc();
    auto image = std::make_shared<Image>();
    image->bytes.resize(bytes_);
    return image;
  }

  // Call Hold(true) before the Lookup that queues the key; otherwise the loader may be through the
  // decoder before the hold takes effect.
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    holding_ = hold;
    changed_.notify_all();
  }
  // Waits (up to a generous bound) until n decodes are running at once.
  bool WaitRunning(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return running_ >= n; });
  }
  // Unlike running_, started_ does not fall again, so this also succeeds when the decode has
  // already ended.
  bool WaitStarted(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return started_ >= n; });
  }
  // The map's operator[] adds a zero entry for an unknown name, so a file that was not decoded
  // reads as 0.
  int Calls(const std::string& name) {
    std::lock_guard lock(mutex_);
    return calls_[name];
  }
  std::vector<std::string> Order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  // Size of the images made from now on, which is what the byte budget tests count. Change it
  // while no decode is in progress, since tests write it without taking mutex_.
  size_t bytes_ = 100;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> calls_;
  std::vector<std::string> order_;
  int running_ = 0;
  int started_ = 0;
  bool holding_ = false;
};

class IndexTest : public ::testing::Test {
 protected:
  // The decoder callback captures this fixture, so the index must be gone before the fixture is.
  // Tests meet that by keeping the index in a local variable. The single loader by default makes
  // files decode one after another.
  std::unique_ptr<Index> MakeIndex(uint64_t limit = kLoadedByteLimit, unsigned loaders = 1) {
    return std::make_unique<Index>(
        limit, [this](const std::filesystem::path& path) { return decoder_(path); }, loaders);
  }

  // Looks a key up until it is loaded or failed (bounded).
  static std::shared_ptr<Image> LookUntilDone(Index& index, const Key& key) {
    // The first Lookup queues the key and the later ones poll it, for at least 30 seconds in
    // total. A null image with pending false means failed or unknown and ends the loop at once.
    // Running out of time also returns null, so a caller can't tell the two apart.
    for (int i = 0; i < 30000; ++i) {
      bool pending = false;
      auto image = index.Lookup(key, &pending);
      if (image || !pending) return image;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }

  FakeDecoder decoder_;
};

// Three keys are expected from this mix: 1, 2 and 3. The companion of 2 lies in another folder
// than its main file, so the two are paired by stem, and companions do not add to the count. An
// upper-case extension is accepted, while .jpeg and .png.bak are not.
TEST_F(IndexTest, ScanIndexesMainAndCompanionFiles) {
  const auto folder = FreshFolder("scan");
  Touch(folder / (Stem(1) + ".png"));
  Touch(folder / "sub" / "deeper" / (Stem(2) + ".dds"));
  Touch(folder / (Stem(2) + "_n.png"));
  Touch(folder / (Stem(3) + ".PNG"));
  Touch(folder / (Stem(4) + ".jpeg"));
  Touch(folder / (Stem(5) + ".png.bak"));
  Touch(folder / "zz-bad_n.png");  // stem without its "_n" does not parse: skipped
  Touch(folder / "_n.png");
  Touch(folder / (Stem(6) + "_n.dds"));  // a companion without a main file
  // The link leads back to the scanned folder, so a scan that followed it would enter the same
  // tree again and again.
  std::filesystem::create_directory_symlink(folder, folder / "sub" / "loop");
  std::filesystem::create_directory(folder / (Stem(7) + ".png"));  // a folder, not a file

  auto index = MakeIndex();
  EXPECT_EQ(index->ScanFolder(folder.string()), 3u);
  std::set<uint64_t> ids;
  for (int n : {1, 2, 3}) {
    const auto image = LookUntilDone(*index, KeyOf(Stem(n)));
    ASSERT_TRUE(image) << n;
    ids.insert(image->id);
    if (n == 2) {
      ASSERT_TRUE(image->companion);
      // Companions are numbered from a range of their own, which is why the three main images
      // still get 1, 2 and 3.
      EXPECT_EQ(image->companion->id, kFirstCompanionId);
    } else {
      EXPECT_FALSE(image->companion);
    }
  }
  EXPECT_EQ(ids, (std::set<uint64_t>{1, 2, 3}));
  // Starts as true so that the check below proves Lookup itself wrote false for a key that is not
  // indexed.
  bool pending = true;
  EXPECT_FALSE(index->Lookup(KeyOf(Stem(4)), &pending));
  EXPECT_FALSE(pending);
  EXPECT_EQ(decoder_.Calls("zz-bad_n.png"), 0);

  // A missing folder or a file gives nothing.
  auto other = MakeIndex();
  EXPECT_EQ(other->ScanFolder((folder / "absent").string()), 0u);
  EXPECT_EQ(other->ScanFolder((folder / (Stem(1) + ".png")).string()), 0u);
  // An index that found no files has no loader threads.
  EXPECT_EQ(other->LoaderCount(), 0u);
}

// Files are indexed down to the depth bound and no further, with one line.
TEST_F(IndexTest, FoldersPastTheDepthBoundAreNotIndexed) {
  const auto folder = FreshFolder("deep");
  std::filesystem::path at = folder;
  // Puts one file on each level down to two past the bound. Having two levels too many shows that
  // the message is printed once and not once per level.
  for (int level = 1; level <= kFolderDepth + 2; ++level) {
    at /= "d";
    Touch(at / (Stem(level) + ".png"));
  }
  auto index = MakeIndex();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(index->ScanFolder(folder.string()), static_cast<uint64_t>(kFolderDepth));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "[texture pack] folders more than 16 levels deep are passed over\n");
  bool pending = true;
  EXPECT_FALSE(index->Lookup(KeyOf(Stem(kFolderDepth + 1)), &pending));
  EXPECT_FALSE(pending);
}

TEST_F(IndexTest, KeyLookedUpTwiceIsDecodedOnce) {
  const auto folder = FreshFolder("twice");
  Touch(folder / (Stem(1) + ".png"));
  auto index = MakeIndex();
  ASSERT_EQ(index->ScanFolder(folder.string()), 1u);
  // The hold keeps the first load unfinished, so the second Lookup is certain to meet it.
  // WaitStarted then makes sure that the decode is under way and not merely queued.
  decoder_.Hold(true);
  bool pending = false;
  EXPECT_FALSE(index->Lookup(KeyOf(Stem(1)), &pending));
  EXPECT_TRUE(pending);
  ASSERT_TRUE(decoder_.WaitStarted(1));
  EXPECT_FALSE(index->Lookup(KeyOf(Stem(1)), &pending));
  EXPECT_TRUE(pending);
  decoder_.Hold(false);
  EXPECT_TRUE(LookUntilDone(*index, KeyOf(Stem(1))));
  EXPECT_EQ(decoder_.Calls(Stem(1) + ".png"), 1);
}

TEST_F(IndexTest, ThreeLoadersDecodeThreeFilesAtOnce) {
  const auto folder = FreshFolder("three");
  for (int n : {1, 2, 3}) Touch(folder / (Stem(n) + ".png"));
  auto index = MakeIndex(kLoadedByteLimit, 3);
  ASSERT_EQ(index->ScanFolder(folder.string()), 3u);
  EXPECT_EQ(index->LoaderCount(), 3u);
  decoder_.Hold(true);
  bool pending = false;
  for (int n : {1, 2, 3}) index->Lookup(KeyOf(Stem(n)), &pending);
  // With the decoder held, running_ reaches 3 only if three threads are inside it together.
  // Loaders working in turn would stop at 1 and the wait would time out.
  EXPECT_TRUE(decoder_.WaitRunning(3));
  decoder_.Hold(false);
  for (int n : {1, 2, 3}) EXPECT_TRUE(LookUntilDone(*index, KeyOf(Stem(n))));
}

TEST_F(IndexTest, EvictionDropsTheLeastRecentlyUsed) {
  const auto folder = FreshFolder("evict");
  for (int n : {1, 2, 3}) Touch(folder / (Stem(n) + ".png"));
  decoder_.bytes_ = 100;
  // Two images of 100 bytes fit in 250 and a third does not: loading 3 makes 300, so one is
  // dropped and 200 remain.
  auto index = MakeIndex(250);
  ASSERT_EQ(index->ScanFolder(folder.string()), 3u);
  ASSERT_TRUE(LookUntilDone(*index, KeyOf(Stem(1))));
  ASSERT_TRUE(LookUntilDone(*index, KeyOf(Stem(2))));
  bool pending = false;
  // Without this lookup, 1 would be the oldest and would be dropped in place of 2.
  ASSERT_TRUE(index->Lookup(KeyOf(Stem(1)), &pending));  // 1 becomes the most recent
  ASSERT_TRUE(LookUntilDone(*index, KeyOf(Stem(3))));
  EXPECT_TRUE(index->IsLoaded(KeyOf(Stem(1))));
  EXPECT_FALSE(index->IsLoaded(KeyOf(Stem(2))));
  EXPECT_EQ(index->LoadedBytes(), 200u);
  // The evicted key loads anew.
  ASSERT_TRUE(LookUntilDone(*index, KeyOf(Stem(2))));
  EXPECT_EQ(decoder_.Calls(Stem(2) + ".png"), 2);

  // One image above the whole budget stays: the newest always does.
  decoder_.bytes_ = 1000;
  Touch(folder / (Stem(4) + ".png"));
  // Scanning the same folder again returns 4: the three files already known and the new one.
  ASSERT_EQ(index->ScanFolder(folder.string()), 4u);
  ASSERT_TRUE(LookUntilDone(*index, KeyOf(Stem(4))));
  EXPECT_TRUE(index->IsLoaded(KeyOf(Stem(4))));
  EXPECT_EQ(index->LoadedBytes(), 1000u);
}

TEST_F(IndexTest, FailuresAreReportedOnce) {
  const auto folder = FreshFolder("fail");
  Touch(folder / "bad" / (Stem(1) + ".png"));
  Touch(folder / (Stem(2) + ".png"));
  Touch(folder / "bad" / (Stem(2) + "_n.png"));
  auto index = MakeIndex();
  ASSERT_EQ(index->ScanFolder(folder.string()), 2u);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LookUntilDone(*index, KeyOf(Stem(1))));
  const auto main = LookUntilDone(*index, KeyOf(Stem(2)));
  // A failed key is remembered: further lookups are neither pending nor decoded again, and print
  // nothing. The exact comparison of the log below would catch a repeated line.
  for (int i = 0; i < 5; ++i) {
    bool pending = true;
    EXPECT_FALSE(index->Lookup(KeyOf(Stem(1)), &pending));
    EXPECT_FALSE(pending);
  }
  // The capture ends as soon as the main image is back, so the test needs the companion's failure
  // to be printed before that image is handed out.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->companion);
  const std::string mainLine =
      "[texture pack] could not read " + (folder / "bad" / (Stem(1) + ".png")).string() + "\n";
  const std::string companionLine =
      "[texture pack] could not read " + (folder / "bad" / (Stem(2) + "_n.png")).string() + "\n";
  // Both lines must appear once with nothing else around them, but either may come first.
  EXPECT_EQ(log, log.find(mainLine) == 0 ? mainLine + companionLine : companionLine + mainLine);
  EXPECT_EQ(decoder_.Calls(Stem(1) + ".png"), 1);
}

// A decode that throws (a huge companion under a memory limit) fails that file alone; the loader
// goes on with the next key.
TEST_F(IndexTest, ADecodeThatThrowsIsAnUnreadableFile) {
  const auto folder = FreshFolder("throws");
  Touch(folder / "huge" / (Stem(1) + ".png"));
  Touch(folder / (Stem(2) + ".png"));
  Touch(folder / "huge" / (Stem(2) + "_n.png"));
  auto index = MakeIndex();
  ASSERT_EQ(index->ScanFolder(folder.string()), 2u);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LookUntilDone(*index, KeyOf(Stem(1))));
  // One loader serves both keys, so getting this image shows that the thread outlived the
  // exception thrown for the first key.
  const auto main = LookUntilDone(*index, KeyOf(Stem(2)));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->companion);
  for (const auto& file :
       {folder / "huge" / (Stem(1) + ".png"), folder / "huge" / (Stem(2) + "_n.png")}) {
    EXPECT_NE(log.find("[texture pack] could not read " + file.string() + "\n"), std::string::npos)
        << log;
  }
}

TEST_F(IndexTest, StopLeavesQueuedKeysUnloaded) {
  const auto folder = FreshFolder("stop");
  for (int n : {1, 2, 3, 4}) Touch(folder / (Stem(n) + ".png"));
  auto index = MakeIndex(kLoadedByteLimit, 1);
  ASSERT_EQ(index->ScanFolder(folder.string()), 4u);
  decoder_.Hold(true);
  bool pending = false;
  for (int n : {1, 2, 3, 4}) index->Lookup(KeyOf(Stem(n)), &pending);
  ASSERT_TRUE(decoder_.WaitStarted(1));
  // Stop is called while the single loader is still held in the decoder, so it has to return
  // without waiting for that decode; otherwise Hold(false) would not be reached. The release must
  // come before reset, which lets the loader finish. Order is read after reset, when the one
  // decode has ended and keys 2 to 4 have been left alone.
  index->Stop();
  decoder_.Hold(false);
  index.reset();
  EXPECT_EQ(decoder_.Order().size(), 1u);
}

// packOn belongs to the whole process, so it is put back to false for the tests that run
// afterwards.
class ProcessIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { TheTextureSwitches().packOn = true; }
  void TearDown() override { TheTextureSwitches().packOn = false; }
};

TEST_F(ProcessIndexTest, BuiltinsComeFirstAndIgnoreTheSwitch) {
  const std::string stem = "54d45c3933f86c95-3501a0753e54416f-00001994";
  auto image = ImageFromPixels(std::vector<uint32_t>(512 * 512, 0xFF0000FF), 512, 512);
  ASSERT_TRUE(image);
  // Eight levels, each half the size of the one before, go from 512 x 512 down to 4 x 4, not to 1
  // x 1.
  EXPECT_EQ(image->levels, 8u);
  EXPECT_GE(image->id, kFirstBuiltinId);
  // One row of pixels short of 512 x 512, so no image is made.
  EXPECT_FALSE(ImageFromPixels(std::vector<uint32_t>(512 * 511), 512, 512));
  auto second = ImageFromPixels(std::vector<uint32_t>(16, 0), 4, 4);
  EXPECT_EQ(second->id, image->id + 1);

  EXPECT_FALSE(AddReplacement("not a stem", image));
  EXPECT_FALSE(builtins_present);
  const uint64_t before = generation;
  ASSERT_TRUE(AddReplacement(stem, image));
  EXPECT_TRUE(builtins_present);
  EXPECT_GT(generation, before);
  // builtin_shapes is a bit set indexed by the key's flags: 0x1994 is 6548, so the bit is number
  // 20 of word 102.
  EXPECT_TRUE(builtin_shapes[0x1994 >> 6] & (1ull << (0x1994 & 63)));
  TheTextureSwitches().packOn = false;
  bool pending = true;
  EXPECT_EQ(Find(KeyOf(stem), &pending), image);
  EXPECT_FALSE(pending);
  // A null image takes the replacement out. It was the sole builtin of this shape, so the shape
  // bit and builtins_present are cleared too.
  ASSERT_TRUE(AddReplacement(stem, nullptr));
  EXPECT_FALSE(builtins_present);
  EXPECT_FALSE(builtin_shapes[0x1994 >> 6] & (1ull << (0x1994 & 63)));
  EXPECT_FALSE(Find(KeyOf(stem), &pending));
}

TEST_F(ProcessIndexTest, ScannedPngIsFoundThroughTheLoader) {
  const auto folder = FreshFolder("process_scan");
  ASSERT_EQ(RunTool({"convert", "-size", "8x8", "xc:red", (folder / (Stem(1) + ".png")).string()}),
            0);
  const uint64_t before = generation;
  EXPECT_EQ(Scan(folder.string()), 1u);
  EXPECT_EQ(texture_count, 1u);
  EXPECT_GT(generation, before);
  std::shared_ptr<Image> image;
  for (int i = 0; i < 30000 && !image; ++i) {
    bool pending = false;
    image = Find(KeyOf(Stem(1)), &pending);
    if (!image) {
      // Until the image arrives, each miss must be reported as pending. A miss that is not pending
      // means the load failed, and the test ends there instead of polling on.
      ASSERT_TRUE(pending);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_TRUE(image);
  EXPECT_EQ(image->id, 1u);
  EXPECT_EQ(image->width, 8u);
  // The first byte of a red pixel is 0xFF, so red is stored first.
  EXPECT_EQ(image->bytes[0], 0xFF);
}

}  // namespace
}  // namespace ps2host::texture_pack
