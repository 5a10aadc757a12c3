// Two consecutive frames of the test title's GS range recorded through the model's recording
// pointer, blended halfway and replayed: the in-between picture is the frame's.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gs/gs_model.h"
#include "gs/gs_recording.h"
#include "gs/picture_blend.h"
#include "gs/repeated_transfers.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "tests/support/title_image.h"

namespace ps2host::gs {
namespace {

constexpr uint32_t kGsDemo = 0x00160000;
constexpr uint32_t kPacket = 0x001E0000;
constexpr uint32_t kPacketQuadwords = 786;

// Runs the title's GS range once into the model, the way the GIF channel hands its packet over.
void TitleFrame(Gs& gs) {
  lifted::Context context = ps2host::testing::TitleContext();
  ps2host::CallGuest(context, kGsDemo);
  EeBus& bus = EeBus::Instance();
  const uint32_t* words = reinterpret_cast<const uint32_t*>(bus.Ram() + kPacket);
  gs.GifRun(3, words, kPacketQuadwords * 4, kPacket);
  for (const uint32_t offset : {0x00u, 0x20u, 0x70u, 0x80u}) {
    gs.WritePrivileged(0x12000000 + offset, bus.Read(0x12000000 + offset, 8));
  }
  gs.FinishJobs();
}

TEST(TitleBlend, TwoRecordedFramesBlendToTheFramesPicture) {
  ps2host::testing::LoadTitle();
  auto gs = std::make_unique<Gs>();
  const std::vector<uint8_t> memoryBefore(gs->localMemory.get(),
                                          gs->localMemory.get() + Gs::kLocalMemoryBytes);
  GsRecording recordings[2];
  std::vector<uint32_t> frame;
  uint32_t width = 0, height = 0;
  for (GsRecording& recording : recordings) {
    gs->recording = &recording;
    TitleFrame(*gs);
    // The frame's own picture: the first frame over the memory it started from.
    if (frame.empty()) {
      ASSERT_TRUE(gs->ReadDisplay(frame, width, height));
    }
  }
  gs->recording = nullptr;
  ASSERT_EQ(recordings[1].records.size(), 1u);
  EXPECT_EQ(recordings[1].path3Words.size(), kPacketQuadwords * 4);

  GsRecording out;
  BlendStats stats;
  BlendPictures(stats, recordings[0], recordings[1], 0.5f, out,
                BlendWindow::FromOffset(gs->contexts[0].xyoffset));
  // Eleven packets, all A+D or IMAGE: matched, none with vertices.
  EXPECT_EQ(stats.packets, 11u);
  EXPECT_EQ(stats.matched, 11u);
  EXPECT_EQ(stats.vertices, 0u);
  EXPECT_EQ(stats.blended, 0u);
  EXPECT_EQ(stats.jumped, 0u);
  EXPECT_EQ(stats.loose, 0u);
  EXPECT_EQ(out.path3Words, recordings[1].path3Words);

  // Replayed between a saved and a restored drawing state, over the memory the frames started
  // from.
  std::memcpy(gs->localMemory.get(), memoryBefore.data(), Gs::kLocalMemoryBytes);
  const std::shared_ptr<Gs::Saved> saved = gs->Save();
  gs->decoder.paths = {};
  uint32_t fbp = 0, fbw = 0, psm = 0;
  ASSERT_TRUE(gs->DisplayBuffer(fbp, fbw, psm));
  // The render-to-texture scene's packet (after the packet's first 744 quadwords) is the first
  // to draw into a buffer that is not the displayed one.
  EXPECT_EQ(FindSplitPosition(out, fbp), (GsRecordingPosition{0, 744 * 4})) << fbp;
  out.ReplayInto(*gs, {0, 0}, out.End());
  gs->FinishJobs();
  gs->Restore(*saved);
  std::vector<uint32_t> between;
  ASSERT_TRUE(gs->ReadDisplay(between, width, height));
  ASSERT_EQ(between.size(), frame.size());
  size_t differ = 0, first = frame.size();
  for (size_t i = 0; i < frame.size(); ++i) {
    if (between[i] == frame[i]) continue;
    if (first == frame.size()) first = i;
    ++differ;
  }
  EXPECT_EQ(differ, 0u) << "first at " << first % width << ", " << first / width;
}

// The in-between recording replayed over the memory the real frame left, as the frame-end step
// does, with its repeated transfers kept and with them dropped: the same picture.
TEST(TitleBlend, DroppingRepeatedTransfersKeepsThePicture) {
  ps2host::testing::LoadTitle();
  auto gs = std::make_unique<Gs>();
  GsRecording recordings[2];
  for (GsRecording& recording : recordings) {
    gs->recording = &recording;
    TitleFrame(*gs);
  }
  gs->recording = nullptr;
  const std::vector<uint8_t> memoryAfter(gs->localMemory.get(),
                                         gs->localMemory.get() + Gs::kLocalMemoryBytes);
  GsRecording kept;
  BlendStats stats;
  BlendPictures(stats, recordings[0], recordings[1], 0.5f, kept,
                BlendWindow::FromOffset(gs->contexts[0].xyoffset));
  GsRecording dropped = kept;
  const uint32_t removed = DropRepeatedImageTransfers(dropped);
  EXPECT_EQ(dropped.path3Words.size() + removed, kept.path3Words.size());
  ASSERT_EQ(dropped.records.size(), 1u);
  EXPECT_EQ(dropped.records[0].count, dropped.path3Words.size());

  std::vector<uint32_t> pictures[2];
  const GsRecording* outs[2] = {&kept, &dropped};
  for (int i = 0; i < 2; ++i) {
    std::memcpy(gs->localMemory.get(), memoryAfter.data(), Gs::kLocalMemoryBytes);
    const std::shared_ptr<Gs::Saved> saved = gs->Save();
    gs->decoder.paths = {};
    outs[i]->ReplayInto(*gs, {0, 0}, outs[i]->End());
    gs->FinishJobs();
    gs->Restore(*saved);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gs->ReadDisplay(pictures[i], width, height));
  }
  EXPECT_EQ(pictures[0], pictures[1]) << removed << " words dropped";
}

}  // namespace
}  // namespace ps2host::gs
