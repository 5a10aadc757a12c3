// The replay tool run as "ks2 --gs-replay" in a fresh process: its answers to valid and damaged
// streams from an independent writer, and its pictures and memory against a live model's.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gs/gs_model.h"
#include "platform/process.h"
#include "tests/gs/gs_scene.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/test_dirs.h"

namespace ps2host::gs {
namespace {

namespace fs = std::filesystem;
using testing::SceneStream;

// Holds what one run of the tool gave. The code starts at -1, so a child that could not be started
// never looks like a run that ended with 0.
struct ToolRun {
  int exitCode = -1;
  std::string output;
};

const std::string kKs2 = std::string(ks2test::BinaryDir()) + "/ks2";

// Runs the tool to its end and returns its exit code with its printed text. The output is read
// before the wait, because a child whose output nobody takes could block on a full pipe and never
// exit.
ToolRun RunReplay(const std::string& stream, const fs::path& out) {
  platform::SpawnOptions options;
  options.captureOutput = true;
  // Error text joins the captured output, so a test can look for a message in one string whichever
  // stream the tool printed it to.
  options.errorsToOutput = true;
  ToolRun run;
  auto child = platform::SpawnProcess({kKs2, "--gs-replay", stream, out.string()}, options);
  if (!child) return run;
  child->ReadOutput(&run.output);
  // A child still running at the limit is killed, and the second wait collects it so that no dead
  // process is left behind. The code is then set to -1, so a hang fails a check against any
  // expected exit code of 0 or more.
  if (!child->Wait(120'000'000'000, &run.exitCode)) {
    child->Kill();
    child->Wait(-1, nullptr);
    run.exitCode = -1;
  }
  return run;
}

// Gives each test an empty folder of its own for streams and pictures, and takes it away again
// after a pass.
class GsReplayTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves folder_ empty, yet TearDown still runs; that is why TearDown tests the
    // path before removing anything.
    if (!fs::exists(kKs2)) GTEST_SKIP() << "ks2 not built";
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folders.
    folder_ = fs::path(testing::TempFolder()) /
              ("gs_replay_" + std::to_string(platform::CurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Several tests check that a file does not exist, so anything left by an earlier failed run
    // must go first.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // After a failure the folder stays, so the pictures and the stream can be looked at.
    if (!HasFailure() && !folder_.empty()) fs::remove_all(folder_);
  }
  fs::path folder_;
};

std::vector<uint8_t> FileBytes(const fs::path& path) {
  return testing::ReadWholeFile(path.string());
}

// Each stream of the Python set gives its exit code and its line; a damaged one writes no
// pictures and reads nothing past the file (the ASan build would say so).
TEST_F(GsReplayTool, AnswersEachStreamOfTheIndependentSet) {
  const fs::path fixtures = fs::path(ks2test::BinaryDir()) / "fixtures" / "gs_replay";
  std::ifstream cases(fixtures / "cases.txt");
  ASSERT_TRUE(cases.good());
  std::string line;
  int count = 0;
  // A line holds a stream's name, its exit code and the text to look for, parted by tabs. The
  // third read has no tab delimiter and takes the rest of the line, so the expected text may
  // itself contain tabs.
  while (std::getline(cases, line)) {
    std::istringstream fields(line);
    std::string name, code, expected;
    std::getline(fields, name, '\t');
    std::getline(fields, code, '\t');
    std::getline(fields, expected);
    const fs::path out = folder_ / name;
    const ToolRun run = RunReplay((fixtures / (name + ".gsrp")).string(), out);
    EXPECT_EQ(run.exitCode, std::stoi(code)) << name << "\n" << run.output;
    EXPECT_NE(run.output.find(expected), std::string::npos) << name << "\n" << run.output;
    // Picture numbers start at 0, so looking for the first picture is enough to see whether
    // writing began.
    if (run.exitCode != 0) {
      EXPECT_FALSE(fs::exists(out / "replay_0.bmp")) << name;
    }
    ++count;
  }
  // Without a lower bound, an empty or cut-off list of cases would pass with little or nothing
  // checked.
  EXPECT_GE(count, 15);
}

TEST_F(GsReplayTool, AStreamWithNoRecordsKeepsItsMemory) {
  const fs::path fixtures = fs::path(ks2test::BinaryDir()) / "fixtures" / "gs_replay";
  const std::vector<uint8_t> stream = FileBytes(fixtures / "head_only.gsrp");
  // 0x400005 is 5 bytes of head plus 0x400000 bytes of local memory. With no record to change it,
  // that memory must come out in gsmem.bin exactly as it stands from byte 5 on.
  ASSERT_EQ(stream.size(), 0x400005u);
  const ToolRun run = RunReplay((fixtures / "head_only.gsrp").string(), folder_ / "out");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("gs-replay: 0 pictures to "), std::string::npos);
  EXPECT_EQ(FileBytes(folder_ / "out" / "gsmem.bin"),
            std::vector<uint8_t>(stream.begin() + 5, stream.end()));
  EXPECT_TRUE(fs::exists(folder_ / "out" / "trace.txt"));
  EXPECT_EQ(fs::file_size(folder_ / "out" / "trace.txt"), 0u);
}

TEST_F(GsReplayTool, FailuresOfItsSurroundings) {
  const fs::path fixtures = fs::path(ks2test::BinaryDir()) / "fixtures" / "gs_replay";
  const std::string valid = (fixtures / "valid.gsrp").string();
  ToolRun run = RunReplay((folder_ / "missing.gsrp").string(), folder_ / "out");
  EXPECT_EQ(run.exitCode, 66);
  EXPECT_NE(run.output.find("gs-replay: cannot open "), std::string::npos) << run.output;

  // A folder under a plain file cannot be made: said, not thrown.
  std::ofstream(folder_ / "plain") << "x";
  // The unnamed ofstream closes at the end of its own statement, so the plain file is on disk
  // before the tool starts.
  run = RunReplay(valid, folder_ / "plain" / "out");
  EXPECT_EQ(run.exitCode, 73) << run.output;
  EXPECT_NE(run.output.find("gs-replay: cannot create "), std::string::npos) << run.output;

  // No GPU renderer can be made: there is no Direct3D 11 here.
  const ScopedEnvironment gpu("PS2HOST_REPLAY_GPU", "");
  // Set this late so that the two runs above are made without it; the tool gets it through the
  // environment it inherits.
  const ScopedEnvironment renderer("PS2HOST_RENDERER", "d3d11");
  run = RunReplay(valid, folder_ / "gpu");
  EXPECT_EQ(run.exitCode, 69) << run.output;
  EXPECT_NE(run.output.find("gs-replay: no GPU ("), std::string::npos) << run.output;
}

// Only a regular file within the tool's bound is read: a FIFO would block it, a device would
// never end, a sparse giant would be read to its end. Each is refused with a line and code 66.
TEST_F(GsReplayTool, ReadsOnlyRegularFilesOfABoundedSize) {
  const fs::path fixtures = fs::path(ks2test::BinaryDir()) / "fixtures" / "gs_replay";
  const fs::path fifo = folder_ / "stream.fifo";
  auto mkfifo = platform::SpawnProcess({"mkfifo", fifo.string()}, {});
  int code = -1;
  // The pipe must exist before the first case runs, or that run would fail for a missing file
  // instead of for its type. The && order keeps a failed spawn from being dereferenced.
  ASSERT_TRUE(mkfifo && mkfifo->Wait(-1, &code) && code == 0);
  const fs::path sparse = folder_ / "sparse.gsrp";
  fs::copy_file(fixtures / "head_only.gsrp", sparse);
  // One byte over the bound of 1073741824, so this is the smallest size to be refused. The file
  // begins as a valid stream, which leaves its size as the reason for refusal.
  fs::resize_file(sparse, (uint64_t{1} << 30) + 1);
  const std::pair<fs::path, const char*> cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {folder_, "not a regular file"},
      {sparse, "larger than 1073741824 bytes"},
  };
  for (const auto& [path, words] : cases) {
    SCOPED_TRACE(path.string());
    const ToolRun run = RunReplay(path.string(), folder_ / "out");
    EXPECT_EQ(run.exitCode, 66) << run.output;
    EXPECT_NE(run.output.find("gs-replay: cannot read " + path.string() + ": " + words + "\n"),
              std::string::npos)
        << run.output;
    // The cases share this output folder, so its absence after each run shows that the input is
    // refused before any output is made.
    EXPECT_FALSE(fs::exists(folder_ / "out"));
  }
}

// Every 'V' would write a whole picture: past the cap, frames are drawn but not written, said
// once.
TEST_F(GsReplayTool, WritesAtMostTheCappedNumberOfPictures) {
  SceneStream stream;
  stream.StandardSetUp();
  for (int i = 0; i < 260; ++i) stream.FrameEnd();
  const fs::path path = folder_ / "many.gsrp";
  testing::WriteStreamFile(path, stream.Bytes());
  const ToolRun run = RunReplay(path.string(), folder_ / "out");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // This total counts frames drawn, 260, not files written, 256.
  EXPECT_NE(run.output.find("gs-replay: 260 pictures to "), std::string::npos) << run.output;
  const std::string line =
      "gs-replay: 256 pictures written, the most one run writes; later frames are drawn but not "
      "written\n";
  const size_t at = run.output.find(line);
  EXPECT_NE(at, std::string::npos) << run.output;
  // The search resumes one character past the first match, so it can find only a second copy of
  // the line.
  EXPECT_EQ(run.output.find(line, at + 1), std::string::npos) << "said once";
  EXPECT_TRUE(fs::exists(folder_ / "out" / "replay_255.bmp"));
  EXPECT_FALSE(fs::exists(folder_ / "out" / "replay_256.bmp"));
}

// Sprite words of one frame: the whole frame cleared, then a 16 x 16 sprite at x in a PACKED
// packet, whose vertices the in-between pictures move.
std::vector<uint32_t> FrameWords(uint32_t x) {
  using namespace testing;
  GifWords gif;
  // The clear covers the whole frame and wipes the previous sprite, so a picture depends on x
  // alone and not on the frames before it.
  gif.RegistersAd({{kPrim, 6},
                   {kRgbaq, Rgba(0, 0, 64, 128)},
                   {kXyz2, Xyz(0, 0, 0)},
                   {kXyz2, Xyz(SceneStream::kFrameWidth * 16, SceneStream::kFrameHeight * 16, 0)}});
  // Two loops of two registers. The list is read from its low nibble, so 0x51 means 1 (colour),
  // then 5 (position), and the loop below must push its quadwords in that order.
  gif.Tag(GifTag(2, true, 0, 2, true, 6), 0x51);  // RGBA, XYZ2
  for (const uint32_t corner : {0u, 16u}) {
    gif.Quadword(255 | uint64_t{200} << 32, 0 | uint64_t{128} << 32);
    // Positions are in sixteenths of a pixel. For x = 20 the corners are (320, 512) and (576,
    // 768), which is pixels (20, 32) to (36, 48).
    gif.Quadword((x + corner) * 16 | uint64_t{(32 + corner) * 16} << 32, 0);
  }
  return gif.words;
}

// A live model records three frames with its own writer and saves each picture.
struct Recording {
  // The path of the recorded file, not its bytes.
  std::string stream;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> memory;
};

// Draws one frame per entry of positions, so the count follows the caller. File names are fixed
// within folder: a second recording in the same folder would overwrite the first.
Recording RecordThreeFrames(const fs::path& folder, const std::vector<uint32_t>& positions) {
  Recording recording;
  auto gs = std::make_unique<Gs>();
  SceneStream setUp;
  setUp.StandardSetUp();
  EXPECT_TRUE(testing::ApplyStream(*gs, setUp.Bytes()));
  // The set-up is finished before recording opens, so the recording starts from a model that is
  // already prepared.
  gs->FinishJobs();
  recording.stream = (folder / "replay.bin").string();
  std::FILE* file = std::fopen(recording.stream.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  gs->WriteReplay(file);
  for (size_t i = 0; i < positions.size(); ++i) {
    const std::vector<uint32_t> words = FrameWords(positions[i]);
    gs->GifRun(2, words.data(), static_cast<uint32_t>(words.size()), 0xFFFFFFFF);
    // Drawing must be complete before the picture is saved. The 'V' that ends the frame is written
    // here by hand, into the same file and after the frame's packets.
    gs->FinishJobs();
    std::fputc('V', file);
    const fs::path bmp = folder / ("live_" + std::to_string(i) + ".bmp");
    EXPECT_TRUE(gs->SaveBmp(bmp.string()));
    recording.pictures.push_back(FileBytes(bmp));
  }
  // The model lets go of the file before it is closed, so it never holds a dead handle.
  gs->WriteReplay(nullptr);
  std::fclose(file);
  recording.memory.assign(gs->localMemory.get(), gs->localMemory.get() + Gs::kLocalMemoryBytes);
  return recording;
}

TEST_F(GsReplayTool, RedrawsTheRecordedFramesAsTheyWereDrawn) {
  const Recording live = RecordThreeFrames(folder_, {20, 50, 80});
  // The cast gives both entries one type; a bare nullptr beside a string literal would not compile
  // in this list. Both modes must match the live model byte for byte.
  for (const char* split : {static_cast<const char*>(nullptr), "1"}) {
    const ScopedEnvironment mode("PS2HOST_GS_SPLIT", split);
    const fs::path out = folder_ / (split ? "split" : "direct");
    const ToolRun run = RunReplay(live.stream, out);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("gs-replay: 3 pictures to "), std::string::npos) << run.output;
    for (size_t i = 0; i < 3; ++i) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole pictures.
      EXPECT_TRUE(FileBytes(out / ("replay_" + std::to_string(i) + ".bmp")) == live.pictures[i])
          << (split ? "split " : "") << "picture " << i;
    }
    EXPECT_FALSE(fs::exists(out / "replay_3.bmp"));
    EXPECT_TRUE(FileBytes(out / "gsmem.bin") == live.memory);
    EXPECT_GT(fs::file_size(out / "trace.txt"), 0u);
  }
}

TEST_F(GsReplayTool, StopsAtThePrimitiveCount) {
  const Recording live = RecordThreeFrames(folder_, {20, 50, 80});
  // Two primitives a frame: the fourth ends the pass inside the second frame.
  const ScopedEnvironment stop("PS2HOST_REPLAY_STOP_PRIM", "4");
  const ToolRun run = RunReplay(live.stream, folder_ / "out");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Primitives 1 and 2 complete frame 0; 3 is the clear of frame 1 and 4 its sprite. The pass
  // stops before that frame's 'V', so one picture is counted.
  EXPECT_NE(run.output.find("gs-replay: 1 pictures to "), std::string::npos) << run.output;
  EXPECT_TRUE(FileBytes(folder_ / "out" / "replay_0.bmp") == live.pictures[0]);
  EXPECT_FALSE(fs::exists(folder_ / "out" / "replay_1.bmp"));
}

TEST_F(GsReplayTool, MakesInBetweenPicturesWithTheSpriteHalfway) {
  const Recording live = RecordThreeFrames(folder_, {20, 50, 80});
  const fs::path halfway = folder_ / "halfway";
  fs::create_directories(halfway);
  // The reference is drawn live with the sprite already at the midpoints: (20 + 50) / 2 = 35 and
  // (50 + 80) / 2 = 65. It has its own folder so that the three-frame recording survives.
  const Recording expected = RecordThreeFrames(halfway, {20, 35, 50, 65, 80});
  const ScopedEnvironment blend("PS2HOST_REPLAY_BLEND", "0.5");
  const ToolRun run = RunReplay(live.stream, folder_ / "out");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("gs-replay: 5 pictures to "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("gs-replay: picture 1 made between: "), std::string::npos);
  // These messages count 1 and 2, while the in-between pictures land in files replay_1 and
  // replay_3.
  EXPECT_NE(run.output.find("gs-replay: picture 2 made between: "), std::string::npos);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(FileBytes(folder_ / "out" / ("replay_" + std::to_string(i) + ".bmp")) ==
                expected.pictures[i])
        << "picture " << i;
  }
}

TEST_F(GsReplayTool, RepeatsWithoutWritingPicturesAgain) {
  const Recording live = RecordThreeFrames(folder_, {20, 50, 80});
  const ScopedEnvironment repeat("PS2HOST_REPLAY_REPEAT", "3");
  const ToolRun run = RunReplay(live.stream, folder_ / "out");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("gs-replay: 3 passes, "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ms a pass (3 pictures each), this thread's CPU "), std::string::npos);
  EXPECT_NE(run.output.find("gs-replay: 3 pictures to "), std::string::npos);
  // Repeated passes that went on numbering their pictures would leave a replay_3 here.
  EXPECT_FALSE(fs::exists(folder_ / "out" / "replay_3.bmp"));
  // The same frames drawn four times over end in the same memory.
  EXPECT_TRUE(FileBytes(folder_ / "out" / "gsmem.bin") == live.memory);
}

}  // namespace
}  // namespace ps2host::gs
