#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ee_devices/vif1_worker.h"
#include "gs/gif_appliers.h"
#include "gs/gs_decode.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_model.h"
#include "gs/gs_recording.h"
#include "gs/gs_thread.h"
#include "guest/vblank.h"
#include "guest/vu0_macro_float_mode.h"
#include "tests/gs/gs_test_support.h"

// The producers with and without the EE ring: the same GIF streams give the same model, the
// ring's records have the form the GS thread expects, frames end behind their records.
namespace ps2host {
namespace {

using gs::Gs;
using gs::testing::GifTag;
using gs::testing::GifWords;

constexpr uint32_t kNoSource = 0xFFFFFFFF;

// A ring whose consumer only keeps copies of the records it sees.
std::vector<std::vector<uint32_t>>* captured = nullptr;

uint32_t CapturingHandler(const uint32_t* record, uint32_t index) {
  const uint32_t header = record[0];
  uint32_t size = 1;
  switch (GsCommand::Kind(header)) {
    case GsCommand::kGifQuadword:
      size = 5;
      break;
    case GsCommand::kGifWord:
      size = 2;
      break;
    case GsCommand::kGifData:
      size = GsCommand::Count(header) + 2;
      break;
    case GsCommand::kPrivileged:
    case GsCommand::kRegister:
      size = 4;
      break;
    case GsCommand::kWrap:
      return GsThread::kRingWords - index;
    case GsCommand::kFrameEnd:
      size = 3;
      break;
    case GsCommand::kDecoded:
      size = GsCommand::Count(header) + 1;
      break;
    default:
      break;
  }
  captured->emplace_back(record, record + size);
  return size;
}

// A ring of the test's own made the EE ring; Stop uninstalls it.
class InstalledRing {
 public:
  explicit InstalledRing(GsThread::Handler handler) : ring_(std::make_unique<GsThread>()) {
    GsThread* raw = ring_.get();
    raw->StartThread([raw, handler] { raw->Consume(handler, 1); });
    GsThread::Install(raw);
  }
  ~InstalledRing() { GsThread::Stop(); }
  GsThread& ring() { return *ring_; }

 private:
  std::unique_ptr<GsThread> ring_;
};

TEST(GsProducers, ALongGifRunIsPostedInChunksWithTheirSourceAddresses) {
  std::vector<std::vector<uint32_t>> records;
  captured = &records;
  std::vector<uint32_t> words(0x80001);
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = i;
  {
    InstalledRing ring(&CapturingHandler);
    GsPostGif(3, words.data(), 0x80001, 0x00100000);
    GsPostGif(2, words.data(), 0x80001, kNoSource);
    GsPostGif(2, words.data(), 0, 0x00100000);  // nothing
  }
  captured = nullptr;
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0][0], 0x33080000u);
  EXPECT_EQ(records[0][1], 0x00100000u);
  EXPECT_EQ(records[0][2 + 0x7FFFF], 0x7FFFFu);
  EXPECT_EQ(records[1][0], 0x33000001u);
  EXPECT_EQ(records[1][1], 0x00300000u);
  EXPECT_EQ(records[1][2], 0x80000u);
  EXPECT_EQ(records[2][1], kNoSource);
  EXPECT_EQ(records[3][1], kNoSource);
  EXPECT_EQ(records[3][0], 0x32000001u);
}

TEST(GsProducers, EachProducerPostsItsRecord) {
  std::vector<std::vector<uint32_t>> records;
  captured = &records;
  {
    InstalledRing ring(&CapturingHandler);
    GsPostQuadword(1, 0x1111111122222222, 0x3333333344444444);
    GsPostWord(2, 0xABCD);
    GsPostRegisterById(0x3B, 0x0000000100000002);
    GsPrivileged(0x12000090, 0x0000000500000006);
    const uint32_t decoded[3] = {7, 8, 9};
    GsPostDecoded(decoded, 3);
  }
  captured = nullptr;
  const std::vector<std::vector<uint32_t>> expected = {
      {0x11000000, 0x22222222, 0x11111111, 0x44444444, 0x33333333},
      {0x22000000, 0xABCD},
      {0x70000000, 0x3B, 2, 1},
      {0x40000000, 0x12000090, 6, 5},
      {0xC1000003, 7, 8, 9},
  };
  EXPECT_EQ(records, expected);
}

// The applier's answer is the record's length; unknown kinds are one word, a wrap the rest of the
// ring.
TEST(GsProducers, TheApplierAnswersEachRecordsLength) {
  Gs model;
  const struct {
    std::vector<uint32_t> record;
    uint32_t index;
    uint32_t words;
  } cases[] = {
      {{0x00000000, 0x70000000}, 9, 1},
      {{0x80000000, 0x70000000}, 9, 1},
      {{0xD0000000}, 9, 1},
      {{0x50000000}, 0x3FFFF0, 0x10},
      {{0x50000000}, 0, GsThread::kRingWords},
      {{0x70000000, 0x3B, 0x42, 0}, 9, 4},
      {{0x40000000, 0x12000090, 0x77, 0}, 9, 4},
      {{0x31000002, kNoSource, 0, 0}, 9, 4},
      {{0xC1000003, 1, 2, 3}, 9, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyGsRecord(model, c.record.data(), c.index), c.words) << std::hex << c.record[0];
  }
  EXPECT_EQ(model.texa, 0x42u);
  EXPECT_EQ(model.dispfb2, 0x77u);
}

// A single word and a single quadword reach the replay stream and the recording as 1- and 4-word
// 'W' records before they are decoded, so a replay sees the path without holes.
TEST(GsProducers, SingleWordsAndQuadwordsAreRecorded) {
  Gs model;
  GsRecording recording;
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  model.replayStream = stream;
  model.recording = &recording;
  ApplyGifWord(model, 2, 0xA1B2C3D4);
  const uint32_t quadword[4] = {1, 2, 3, 4};
  ApplyGifQuadword(model, 1, quadword);
  model.replayStream = nullptr;
  model.recording = nullptr;
  std::rewind(stream);
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(stream)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(stream);
  const std::vector<uint8_t> expected = {'W', 2,  4, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 'W',
                                         1,   16, 0, 0, 0, 1, 0,    0,    0,    2,    0,
                                         0,   0,  3, 0, 0, 0, 4,    0,    0,    0};
  EXPECT_EQ(bytes, expected);
  ASSERT_EQ(recording.records.size(), 2u);
  EXPECT_EQ(recording.records[0].count, 1u);
  EXPECT_EQ(recording.records[1].count, 4u);
  EXPECT_EQ(recording.path2Words, std::vector<uint32_t>{0xA1B2C3D4});
  EXPECT_EQ(recording.path1Words, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(model.decoder.paths[2].partialCount, 1u);
}

// Without a frame handler GsFrame does nothing at all, ring or not.
TEST(GsProducers, GsFrameWithoutAHandlerReturnsFalseAndPostsNothing) {
  GsFrameHandler = nullptr;
  const uint64_t handed = GsFrameCounts.handed.load();
  EXPECT_FALSE(GsFrame(3));
  InstalledRing ring(&CapturingHandler);
  const uint64_t written = ring.ring().Written();
  EXPECT_FALSE(GsFrame(4));
  EXPECT_EQ(ring.ring().Written(), written);
  EXPECT_EQ(GsFrameCounts.handed.load(), handed);
}

// One draw of 0x80000 decoded words is too long for a record: on the ring path it is drawn by
// the producer once the GS thread is idle, as the direct path draws it, and not dropped.
TEST(GsProducers, ADecodedDrawTooLongForARecordIsStillDrawn) {
  Gs& gs = gs::GetGs();
  std::vector<uint32_t> words(0x80000, 0);
  words[3] = words[4] = 0xFFFFFFFF;
  std::vector<std::pair<uint32_t, std::thread::id>> calls;
  gs.nativeHook = [&calls](const Gs::NativeCall& call) {
    calls.emplace_back(call.wordCount, std::this_thread::get_id());
    return false;
  };
  GsPostDecoded(words.data(), 0x80000);  // direct
  StartGsThread();
  GsPostDecoded(words.data(), 0x80000);
  GsPostDecoded(words.data(), 0x7FFFF);
  GsThread::DrainAll();
  GsThread::Stop();
  gs.nativeHook = nullptr;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], std::make_pair(0x80000u, std::this_thread::get_id()));
  EXPECT_EQ(calls[1], std::make_pair(0x80000u, std::this_thread::get_id()));
  EXPECT_EQ(calls[2].first, 0x7FFFFu);
  EXPECT_NE(calls[2].second, std::this_thread::get_id());
}

// With a fake handler: the handler runs on the GS thread after the frame's records, the frame is
// counted handed and done, the scheduler's word moves, and 'V' follows the frame's 'W'.
TEST(GsProducers, AFrameEndsOnTheGsThreadBehindItsRecords) {
  Gs& gs = gs::GetGs();
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  std::vector<std::pair<uint64_t, std::thread::id>> frames;
  uint32_t texaSeen = 0;
  GsFrameHandler = [&](uint64_t frame) {
    frames.emplace_back(frame, std::this_thread::get_id());
    texaSeen = static_cast<uint32_t>(gs::GetGs().texa);
  };
  StartGsThread();
  StartGsThread();  // a second call starts nothing
  GifWords gif;
  gif.RegistersAd({{0x3B, 0x42}});
  gs.replayStream = stream;
  const uint64_t handed = GsFrameCounts.handed.load();
  const uint64_t finished = GsFrameCounts.finished.load();
  const uint32_t wake = Vblank().blankCounter.load();
  GsPostGif(2, gif.words.data(), static_cast<uint32_t>(gif.words.size()), kNoSource);
  EXPECT_TRUE(GsFrame(9));
  GsThread::DrainAll();
  GsThread::Stop();
  // Without a ring the frame ends on the calling thread.
  EXPECT_TRUE(GsFrame(10));
  gs.replayStream = nullptr;
  GsFrameHandler = nullptr;

  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].first, 9u);
  EXPECT_NE(frames[0].second, std::this_thread::get_id());
  EXPECT_EQ(frames[1], std::make_pair(uint64_t{10}, std::this_thread::get_id()));
  EXPECT_EQ(texaSeen, 0x42u);
  EXPECT_EQ(GsFrameCounts.handed.load(), handed + 2);
  EXPECT_EQ(GsFrameCounts.finished.load(), finished + 2);
  EXPECT_EQ(Vblank().blankCounter.load(), wake + 2);

  std::rewind(stream);
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(stream)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(stream);
  const size_t runBytes = 6 + 4 * gif.words.size();
  ASSERT_EQ(bytes.size(), runBytes + 2);
  EXPECT_EQ(bytes[0], 'W');
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(bytes[runBytes], 'V');
  EXPECT_EQ(bytes[runBytes + 1], 'V');
}

// ---- The ring against the direct path.

// One producer call of a stream.
struct Post {
  enum Kind { kGif, kWord, kQuadword, kDecoded, kRegister, kPrivileged } kind;
  int path = 0;
  std::vector<uint32_t> words;
  uint32_t source = kNoSource;
  uint64_t id = 0, value = 0;
};

Post Gif(int path, std::vector<uint32_t> words, uint32_t source = kNoSource) {
  return {Post::kGif, path, std::move(words), source};
}

// What a model shows after a stream: its counters, registers, local memory, replay stream,
// recording and hook calls.
struct Observer {
  std::ostringstream hooks;
  std::FILE* stream = std::tmpfile();
  GsRecording recording;

  void Attach(Gs& gs) {
    gs.drawHook = [this](const Gs::DrawCall& call) {
      hooks << "draw " << call.prim << ' ' << call.vertexCount;
      for (uint32_t i = 0; i < call.vertexCount; ++i) {
        hooks << ' ' << call.vertices[i].x << ',' << call.vertices[i].y;
      }
      hooks << '\n';
    };
    gs.nativeHook = [this](const Gs::NativeCall& call) {
      hooks << "native " << call.prim << ' ' << call.wordCount << ' ' << call.offsetX << '\n';
      return call.words[0] == 0;
    };
    gs.nativePacketDrawHook = [this](const Gs::DrawCall& call) {
      hooks << "native packet " << call.prim << '\n';
    };
    gs.afterPath1Hook = [this] { hooks << "after PATH1\n"; };
    gs.replayStream = stream;
    gs.recording = &recording;
  }

  // Takes the hooks away again, so that a model that outlives the view (the process's) calls
  // none of them.
  static void Detach(Gs& gs) {
    gs.drawHook = nullptr;
    gs.nativeHook = nullptr;
    gs.nativePacketDrawHook = nullptr;
    gs.afterPath1Hook = nullptr;
    gs.replayStream = nullptr;
    gs.recording = nullptr;
  }

  static uint64_t Hash(const std::vector<uint32_t>& words) {
    uint64_t hash = 14695981039346656037u;
    for (const uint32_t word : words) hash = (hash ^ word) * 1099511628211u;
    return hash;
  }

  // The stream's records, with the words of consecutive 'W' records of a path joined.
  std::string StreamRecords() {
    std::fflush(stream);
    std::rewind(stream);
    const auto u32 = [this] {
      uint32_t value = 0;
      for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(std::fgetc(stream)) << (8 * i);
      return value;
    };
    std::ostringstream out;
    std::vector<uint32_t> run;
    int runPath = 0;
    const auto endRun = [&] {
      if (runPath != 0) out << " W" << runPath << ':' << run.size() << ':' << Hash(run);
      run.clear();
      runPath = 0;
    };
    for (int kind; (kind = std::fgetc(stream)) != EOF;) {
      if (kind == 'W') {
        const int path = std::fgetc(stream);
        if (path != runPath) endRun();
        runPath = path;
        for (uint32_t n = u32() / 4; n != 0; --n) run.push_back(u32());
        continue;
      }
      endRun();
      out << ' ' << static_cast<char>(kind);
      if (kind == 'P' || kind == 'R') {
        const uint32_t id = u32();
        const uint32_t low = u32();
        out << std::hex << id << '=' << u32() << ':' << low << std::dec;
      } else if (kind == 'N') {
        std::vector<uint32_t> words(u32());
        for (uint32_t& word : words) word = u32();
        out << words.size() << ':' << Hash(words);
      }
    }
    endRun();
    return out.str();
  }

  std::string Describe(Gs& gs) {
    gs.FinishJobs();
    std::ostringstream out;
    uint64_t hash = 14695981039346656037u;
    for (uint32_t i = 0; i < Gs::kLocalMemoryBytes; ++i) {
      hash = (hash ^ gs.localMemory[i]) * 1099511628211u;
    }
    out << "memory " << std::hex << hash << std::dec << '\n'
        << gs.Stats() << "\nprim " << gs.prim << " texa " << gs.texa << " dispfb2 " << gs.dispfb2
        << " pmode " << gs.pmode << '\n';
    out << "stream:" << StreamRecords() << "\nrecording:";
    // The ring cuts runs longer than 0x80000 words in two: consecutive 'W' records of a path
    // count as one.
    int lastPath = 0;
    for (const GsRecord& record : recording.records) {
      if (record.kind != 'W' || record.path != lastPath) out << ' ' << record.kind << +record.path;
      lastPath = record.kind == 'W' ? record.path : 0;
    }
    out << ", words " << Hash(recording.path1Words) << ' ' << Hash(recording.path2Words) << ' '
        << Hash(recording.path3Words) << '\n'
        << hooks.str();
    gs.replayStream = nullptr;
    gs.recording = nullptr;
    std::fclose(stream);
    return out.str();
  }
};

void PostDirect(Gs& gs, const Post& post) {
  switch (post.kind) {
    case Post::kGif:
      ApplyGifRun(gs, post.path, post.words.data(), static_cast<uint32_t>(post.words.size()),
                  post.source);
      return;
    case Post::kWord:
      for (const uint32_t word : post.words) ApplyGifWord(gs, post.path, word);
      return;
    case Post::kQuadword:
      for (size_t i = 0; i + 4 <= post.words.size(); i += 4) {
        ApplyGifQuadword(gs, post.path, post.words.data() + i);
      }
      return;
    case Post::kDecoded:
      gs.NativeDraw(post.words.data(), static_cast<uint32_t>(post.words.size()));
      return;
    case Post::kRegister:
      gs.WriteRegister(static_cast<uint32_t>(post.id), post.value);
      return;
    case Post::kPrivileged:
      gs.WritePrivileged(static_cast<uint32_t>(post.id), post.value);
      return;
  }
}

void PostToRing(const Post& post) {
  switch (post.kind) {
    case Post::kGif:
      GsPostGif(post.path, post.words.data(), static_cast<uint32_t>(post.words.size()),
                post.source);
      return;
    case Post::kWord:
      for (const uint32_t word : post.words) GsPostWord(post.path, word);
      return;
    case Post::kQuadword:
      for (size_t i = 0; i + 4 <= post.words.size(); i += 4) {
        const uint32_t* q = post.words.data() + i;
        GsPostQuadword(post.path, q[0] | uint64_t{q[1]} << 32, q[2] | uint64_t{q[3]} << 32);
      }
      return;
    case Post::kDecoded:
      GsPostDecoded(post.words.data(), static_cast<uint32_t>(post.words.size()));
      return;
    case Post::kRegister:
      GsPostRegisterById(static_cast<uint32_t>(post.id), post.value);
      return;
    case Post::kPrivileged:
      GsPrivileged(static_cast<uint32_t>(post.id), post.value);
      return;
  }
}

Gs* ringModel = nullptr;
uint32_t ApplyToRingModel(const uint32_t* record, uint32_t index) {
  return ApplyGsRecord(*ringModel, record, index);
}

constexpr uint64_t kFrame = uint64_t{10} << 16;  // FBP 0, FBW 10, PSMCT32
constexpr uint64_t kScissor = uint64_t{639} << 16 | uint64_t{447} << 48;

std::vector<Post> FrameSetUp() {
  GifWords gif;
  gif.RegistersAd({{0x4C, kFrame}, {0x40, kScissor}, {0x4E, uint64_t{1} << 32}, {0x47, 0}});
  return {Gif(2, gif.words)};
}

// An XYZ2 register value, and the same as a PACKED quadword (ADC in bit 111).
uint64_t Xyz(uint32_t x, uint32_t y) { return (x * 16) | (uint64_t{y * 16} << 16); }
void PackedXyz(GifWords& gif, uint32_t x, uint32_t y, bool adc = false) {
  gif.Quadword(uint64_t{x * 16} | uint64_t{y * 16} << 32, uint64_t{adc} << 47);
}
void PackedColour(GifWords& gif, uint32_t r, uint32_t g, uint32_t b) {
  gif.Quadword(r | uint64_t{g} << 32, b | uint64_t{0x80} << 32);
}

std::vector<Post> PackedSpritesWithAdc() {
  GifWords gif;
  // PACKED, PRIM sprite, registers RGBAQ, XYZ2, XYZ2: the middle vertex of the second loop has
  // ADC set, so it does not kick.
  gif.Tag(GifTag(3, true, 0, 3, true, 6), 0x551);
  for (uint32_t i = 0; i < 3; ++i) {
    PackedColour(gif, 0x40 + i * 0x30, 0x80, 0x20 + i);
    PackedXyz(gif, 10 + 50 * i, 20, i == 1);
    PackedXyz(gif, 40 + 50 * i, 60);
  }
  return {Gif(1, gif.words, 0x00120000)};
}

std::vector<Post> LongImage() {
  // 640 x 840 PSMCT32: more than 0x80000 words in one run.
  std::vector<uint8_t> bytes(640 * 840 * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  std::vector<uint32_t> words =
      gs::testing::UploadWords(0x1000, 10, gs::kPsmCt32, 0, 0, 640, 840, bytes);
  return {Gif(3, std::move(words), 0x00200000)};
}

std::vector<Post> OddReglist() {
  GifWords gif;
  // REGLIST of three registers, three loops: nine values, the last quadword half padding.
  gif.Tag(GifTag(3, true, 1, 3, true, 6), 0x551);
  gif.Quadword(0x80102030, Xyz(5, 5));
  gif.Quadword(Xyz(90, 40), 0x80405060);
  gif.Quadword(Xyz(130, 80), Xyz(200, 100));
  gif.Quadword(0x80706050, Xyz(300, 300));
  gif.Quadword(Xyz(330, 340), 0xDEADBEEF);
  return {Gif(2, gif.words)};
}

std::vector<Post> WordsAndQuadwords() {
  GifWords gif;
  gif.Tag(GifTag(1, true, 0, 3, true, 6), 0x551);
  PackedColour(gif, 0x80, 0x80, 0x80);
  PackedXyz(gif, 200, 200);
  PackedXyz(gif, 260, 230);
  Post words{Post::kWord, 2, std::vector<uint32_t>(gif.words.begin(), gif.words.begin() + 10)};
  Post rest{Post::kWord, 2, std::vector<uint32_t>(gif.words.begin() + 10, gif.words.end())};
  GifWords more;
  more.RegistersAd({{0x3B, 0x77}, {0x3D, 0x55}});
  return {words, rest, {Post::kQuadword, 1, more.words}};
}

std::vector<Post> PrivilegedAndRegisters() {
  return {{Post::kPrivileged, 0, {}, kNoSource, 0x12000090, 0x1234},
          {Post::kPrivileged, 0, {}, kNoSource, 0x12000000, 0x66},
          {Post::kRegister, 0, {}, kNoSource, 0x3B, 0x99},
          {Post::kRegister, 0, {}, kNoSource, 0x00, 3}};
}

std::vector<Post> NativeDraws() {
  // A taken native draw arms the PATH1 bracket: the PATH1 packet after it sets its registers
  // without drawing again; one refused by the hook (word 0 not 0) does not.
  std::vector<uint32_t> taken = {0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 1, 2};
  std::vector<uint32_t> refused = {1, 0, 0, 0x00000006, 0, 1, 2};
  GifWords packet;
  packet.Tag(GifTag(1, true, 0, 3, true, 6), 0x551);
  PackedColour(packet, 0xFF, 0, 0);
  PackedXyz(packet, 300, 10);
  PackedXyz(packet, 340, 50);
  return {{Post::kDecoded, 0, taken},
          Gif(1, packet.words),
          {Post::kDecoded, 0, refused},
          Gif(1, packet.words)};
}

struct StreamCase {
  const char* name;
  std::vector<Post> posts;
};

// A table of GIF streams through the ring and through the direct path: the same local memory,
// registers, counters, replay stream, recording and hook calls.
TEST(GsProducers, TheRingAndTheDirectPathGiveTheSameModel) {
  const std::vector<StreamCase> cases = {
      {"PACKED with ADC", PackedSpritesWithAdc()},
      {"an IMAGE run over 0x80000 words", LongImage()},
      {"an odd REGLIST count", OddReglist()},
      {"single words and quadwords", WordsAndQuadwords()},
      {"privileged and register writes", PrivilegedAndRegisters()},
      {"native draws", NativeDraws()},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Post> posts = FrameSetUp();
    posts.insert(posts.end(), c.posts.begin(), c.posts.end());

    auto direct = std::make_unique<Gs>();
    Observer directView;
    directView.Attach(*direct);
    for (const Post& post : posts) PostDirect(*direct, post);

    auto ringed = std::make_unique<Gs>();
    Observer ringView;
    ringView.Attach(*ringed);
    ringModel = ringed.get();
    {
      InstalledRing ring(&ApplyToRingModel);
      for (const Post& post : posts) PostToRing(post);
    }
    ringModel = nullptr;

    const std::string expected = directView.Describe(*direct);
    EXPECT_EQ(ringView.Describe(*ringed), expected);
  }
}

// The split road as StartGsThread builds it: "GS decode" consumes an EE ring of its own and posts
// into a decoded ring that "GS" applies to the process's model.
class InstalledSplit {
 public:
  InstalledSplit() : ee_(std::make_unique<GsThread>()), decoded_(std::make_unique<GsThread>()) {
    GsThread* decoded = decoded_.get();
    decoded->StartThread([decoded] { decoded->Consume(&GsApplyDecoded, 1); });
    InstallDecodedRing(decoded);
    GsThread::InstallDecoded(decoded);
    GsThread* ee = ee_.get();
    ee->StartThread([ee] { ee->Consume(&GsDecode, 0); });
    GsThread::Install(ee);
  }
  ~InstalledSplit() {
    GsThread::Stop();
    InstallDecodedRing(nullptr);
  }

 private:
  std::unique_ptr<GsThread> ee_;
  std::unique_ptr<GsThread> decoded_;
};

// The same streams decoded on one thread and drawn on another: the same local memory, registers,
// counters, replay stream and draw calls as the direct path. (The in-between recording stays with
// the one-thread road, and the PATH1 bracket of native draws with it.)
TEST(GsProducers, SplitDecodingGivesTheSameModel) {
  const std::vector<StreamCase> cases = {
      {"PACKED with ADC", PackedSpritesWithAdc()},
      {"an IMAGE run over 0x80000 words", LongImage()},
      {"an odd REGLIST count", OddReglist()},
      {"single words and quadwords", WordsAndQuadwords()},
      {"privileged and register writes", PrivilegedAndRegisters()},
  };
  Gs& split = gs::GetGs();
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Post> posts = FrameSetUp();
    posts.insert(posts.end(), c.posts.begin(), c.posts.end());

    auto direct = std::make_unique<Gs>();
    Observer directView;
    directView.Attach(*direct);
    direct->recording = nullptr;
    for (const Post& post : posts) PostDirect(*direct, post);
    std::fputc('V', direct->replayStream);

    split.Restore(*std::make_unique<Gs>()->Save());
    std::fill(split.localMemory.get(), split.localMemory.get() + Gs::kLocalMemoryBytes, 0);
    split.decoder = gs::GifDecoder{};
    split.pmode = split.dispfb2 = 0;
    Observer splitView;
    splitView.Attach(split);
    split.recording = nullptr;
    {
      const std::function<void(uint64_t)> handler = GsFrameHandler;
      GsFrameHandler = [](uint64_t) {};
      InstalledSplit threads;
      for (const Post& post : posts) PostToRing(post);
      GsFrame(1);
      GsThread::DrainAll();
      GsFrameHandler = handler;
    }
    const std::string expected = directView.Describe(*direct);
    EXPECT_EQ(splitView.Describe(split), expected);
    Observer::Detach(split);
  }
}

// An error while drawing on "GS" reaches the producers through "GS decode", and Stop ends both
// threads even then; the next split road applies records as before.
TEST(GsProducers, SplitDecodingHandsBackTheDrawingThreadsError) {
  Gs& gs = gs::GetGs();
  gs.nativeHook = [](const Gs::NativeCall&) -> bool { throw std::runtime_error("hook failed"); };
  {
    InstalledSplit threads;
    const std::vector<uint32_t> words = {0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0};
    GsPostDecoded(words.data(), static_cast<uint32_t>(words.size()));
    EXPECT_THROW(GsThread::Stop(), std::runtime_error);
    EXPECT_EQ(GsThread::Running(), nullptr);
    EXPECT_EQ(GsThread::RunningDecoded(), nullptr);
  }
  gs.nativeHook = nullptr;
  {
    InstalledSplit threads;
    GsPostRegisterById(0x3B, 0x5A);
    GsThread::DrainAll();
    EXPECT_EQ(gs.texa, 0x5Au);
  }
}

// The EE thread, the VIF1 worker and the GS thread at once: privileged writes handed to the
// worker keep their place behind the worker's GIF data, drains see everything posted before
// them, and Stop in the middle of traffic loses nothing.
TEST(GsProducers, DrainAndStopDuringTrafficWithTheVif1Worker) {
  Gs& gs = gs::GetGs();
  StartVif1Worker();
  StartGsThread();
  for (uint64_t round = 1; round <= 200; ++round) {
    GifWords gif;
    gif.RegistersAd({{0x3B, round}});
    Vif1Post([gif] {
      GsPostGif(1, gif.words.data(), static_cast<uint32_t>(gif.words.size()), kNoSource);
    });
    GsPrivileged(0x12000090, round);
    // GIF data from the EE thread joins the worker first, so it lands behind the worker's.
    GifWords fog;
    fog.RegistersAd({{0x3D, round}});
    GsPostGif(2, fog.words.data(), static_cast<uint32_t>(fog.words.size()), kNoSource);
    if (round % 50 == 0) {
      Vif1Join("syncgs", 0);
      GsThread::DrainAll();
      EXPECT_EQ(gs.texa, round);
      EXPECT_EQ(gs.dispfb2, round);
      EXPECT_EQ(gs.fogcol, round);
    }
  }
  GifWords last;
  last.RegistersAd({{0x3B, 999}});
  Vif1Post([last] {
    GsPostGif(1, last.words.data(), static_cast<uint32_t>(last.words.size()), kNoSource);
  });
  GsPrivileged(0x12000090, 1000);
  GsThread::Stop();
  EXPECT_EQ(GsThread::Running(), nullptr);
  StopVif1Worker();
  EXPECT_EQ(gs.texa, 999u);
  EXPECT_EQ(gs.dispfb2, 1000u);
}

// An error on the GS thread reaches the producer, and Stop ends the thread even then.
TEST(GsProducers, StopHandsBackTheGsThreadsErrorAfterEndingIt) {
  Gs& gs = gs::GetGs();
  gs.nativeHook = [](const Gs::NativeCall&) -> bool { throw std::runtime_error("hook failed"); };
  StartGsThread();
  const std::vector<uint32_t> words = {0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0};
  GsPostDecoded(words.data(), static_cast<uint32_t>(words.size()));
  EXPECT_THROW(GsThread::Stop(), std::runtime_error);
  EXPECT_EQ(GsThread::Running(), nullptr);
  gs.nativeHook = nullptr;
  EXPECT_NO_THROW(GsThread::Stop());  // no ring: nothing to do
  // Started again, it applies records as before.
  StartGsThread();
  GsPostRegisterById(0x3B, 0x5A);
  GsThread::Stop();
  EXPECT_EQ(gs.texa, 0x5Au);
}

// A packet drawn at once on the caller's thread is drawn under the host's float mode, even when
// the caller is a VU run (an XGKICK with the GS on the EE thread), and the caller's mode is back
// after it: a Gouraud strip kicked under the VU's mode has the pixels of the same strip drawn
// under the host's, where the weights rounded toward zero gave some colours and alphas one less.
TEST(GsProducers, ADirectDrawIgnoresTheVuFloatModeOfItsCaller) {
  ASSERT_EQ(GsThread::Running(), nullptr);
  Gs& gs = gs::GetGs();
  const auto strip = [](uint32_t fbp) {
    GifWords gif;
    gif.RegistersAd({{0x4C, fbp | 10 << 16},
                     {0x40, 639ull << 16 | 447ull << 48},
                     {0x18, 0},
                     {0x47, 0x30000},
                     {0x4E, 1ull << 32},
                     {0x45, 0},
                     {0x1A, 1}});
    gif.Tag(GifTag(4, true, 0, 2, true, 0x0C), 0x51);
    const uint32_t points[4][5] = {{3708, 1800, 0xFF, 0x20, 0x20},
                                   {3524, 2404, 0xFF, 0xA0, 0x20},
                                   {3062, 1584, 0xA0, 0xFF, 0x20},
                                   {2878, 2188, 0x20, 0xFF, 0x40}};
    for (const auto& p : points) {
      gif.Quadword(p[2] | uint64_t{p[3]} << 32, p[4] | uint64_t{0x80} << 32);
      gif.Quadword(p[0] | uint64_t{p[1]} << 32, 0);
    }
    return gif.words;
  };
  const std::vector<uint32_t> host = strip(0x100);
  const std::vector<uint32_t> kicked = strip(0x180);
  GsPostGif(1, host.data(), static_cast<uint32_t>(host.size()), kNoSource);
  {
    const VuFloatMode vu(false);
    GsPostGif(1, kicked.data(), static_cast<uint32_t>(kicked.size()), kNoSource);
    EXPECT_EQ(_mm_getcsr() & kVuFloatModeBits, kVuFloatModeBits);
  }
  gs.FinishJobs();
  uint32_t drawn = 0;
  for (uint32_t y = 95; y < 155; ++y) {
    for (uint32_t x = 175; x < 235; ++x) {
      const uint32_t pixel = gs::ReadPixel(gs, 0x100 * 32, 10, x, y, 0);
      ASSERT_EQ(gs::ReadPixel(gs, 0x180 * 32, 10, x, y, 0), pixel) << x << "," << y;
      if (pixel != 0) ++drawn;
    }
  }
  EXPECT_GT(drawn, 1000u);
}

}  // namespace
}  // namespace ps2host
