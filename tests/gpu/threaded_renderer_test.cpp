/*
 * Checks the wrapper that records renderer calls into a byte stream and replays them on a worker
 * thread. A mock renderer writes each replayed call to a shared log as text, with hashes in place
 * of array contents, so a recorded sequence can be compared with the same calls made directly.
 * Other tests read the stream before it is handed over, or look at the answers the wrapper gives
 * without waiting. The log is shared with the worker, so tests read it after destroying the
 * wrapper, which first replays what is left. The last test compares real pictures.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/threaded_renderer.h"
#include "tests/gpu/draw_fixture.h"

namespace {

using ps2gpu::GsDrawState;
using ps2gpu::GsVertex;
using ps2gpu::ThreadedGsRenderer;

// FNV-1a over the bytes. A length of zero returns the start value without touching the pointer, so
// null data is allowed then.
uint64_t Hash(const void* data, uint64_t bytes) {
  uint64_t h = 1469598103934665603ull;
  const auto* p = static_cast<const uint8_t*>(data);
  for (uint64_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// What the mock saw, shared so that it outlives the mock.
struct CallLog {
  // Guards the calls and the gate's flags, since the mock runs on the worker while the test thread
  // watches.
  std::mutex mutex;
  std::vector<std::string> calls;
  // The mock's EndFrame waits while the gate is shut.
  std::condition_variable gate;
  bool shut = false;
  // Set by the mock on entering EndFrame, so a test can tell that the worker is being held there.
  bool inEndFrame = false;
  bool answer = false;  // what TargetToMemory and DepthToMemory answer
  void Add(std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(text));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    // Moves the log out. The tests destroy the wrapper first, so that no call can still arrive.
    return std::move(calls);
  }
};

std::string Text(const char* name, std::initializer_list<uint64_t> values) {
  // The name is followed by a space before the first value, which lets a test tell "Draw " from
  // "DrawRun ".
  std::string out = name;
  for (uint64_t v : values) out += " " + std::to_string(v);
  return out;
}

// Records every call with its arguments and a hash of the arrays and records it was given.
class RecordingRenderer final : public ps2gpu::GsRenderer {
 public:
  // The log is borrowed and must outlive the mock.
  explicit RecordingRenderer(CallLog* log) : log_(log) {}
  uint32_t Scale() override { return scale_; }
  void SetScale(uint32_t scale) override {
    scale_ = scale;
    log_->Add(Text("SetScale", {scale}));
  }
  void SetScaleRange(uint32_t a, uint32_t b, uint32_t c) override {
    log_->Add(Text("SetScaleRange", {a, b, c}));
  }
  void UploadTexture(uint64_t key, const uint32_t* p, uint32_t w, uint32_t h) override {
    log_->Add(Text("UploadTexture", {key, w, h, Hash(p, uint64_t{w} * h * 4)}));
  }
  bool UploadReplacement(uint64_t key, uint32_t f, uint32_t w, uint32_t h, uint32_t l,
                         const void* d, size_t size) override {
    log_->Add(Text("UploadReplacement", {key, f, w, h, l, size, Hash(d, size)}));
    return true;
  }
  bool HasReplacement(uint64_t) override { return false; }
  void BindReplacement(uint64_t a, uint64_t b) override { log_->Add(Text("Bind", {a, b})); }
  void LinkReplacement(uint64_t a, uint64_t b) override { log_->Add(Text("Link", {a, b})); }
  bool BlockCompression() override {
    log_->Add("BlockCompression");
    return true;
  }
  void WriteDepth(uint32_t z, uint32_t w, uint32_t h, const uint32_t* v) override {
    log_->Add(Text("WriteDepth", {z, w, h, Hash(v, uint64_t{w} * h * 4)}));
  }
  void WriteTarget(uint32_t a, uint32_t b, uint32_t c, const uint32_t* p, uint32_t w,
                   uint32_t h) override {
    log_->Add(Text("WriteTarget", {a, b, c, w, h, Hash(p, uint64_t{w} * h * 4)}));
  }
  void RemoveTexture(uint64_t key) override { log_->Add(Text("RemoveTexture", {key})); }
  bool HasTarget(uint32_t a, uint32_t b, uint32_t c) override {
    log_->Add(Text("HasTarget", {a, b, c}));
    return true;
  }
  void Draw(const GsDrawState& s, const GsVertex* v, uint32_t n) override {
    // A vertex is 32 bytes, the same size that the stream checks below rely on: three make 96.
    log_->Add(Text("Draw", {Hash(&s, sizeof s), n, Hash(v, uint64_t{n} * 32)}));
  }
  void DrawRepeat(const GsDrawState& s, const GsVertex* v, uint32_t n) override {
    log_->Add(Text("DrawRepeat", {Hash(&s, sizeof s), n, Hash(v, uint64_t{n} * 32)}));
  }
  void DrawRun(const GsDrawState& s, const GsVertex* v, uint32_t per, uint32_t n) override {
    log_->Add(Text("DrawRun", {Hash(&s, sizeof s), per, n, Hash(v, uint64_t{per} * n * 32)}));
  }
  // Plain capability answers stay out of the log, so the wrapper may ask them at any time without
  // upsetting the comparison of calls.
  bool HasMeshes() override { return true; }
  bool HasMipmaps() override { return true; }
  bool HasUpscaler() override { return true; }
  uint64_t TextureBudget() override { return 7; }
  bool HasMeshVariants() override { return false; }
  bool CanDrawMesh(const GsDrawState&) override { return true; }
  void UploadMesh(uint64_t key, const ps2gpu::GsMeshVertex* v, size_t n, const uint32_t* i,
                  size_t m) override {
    // Missing indices log as 0, which keeps them apart from an empty array, whose hash is the
    // start value.
    log_->Add(Text("UploadMesh", {key, n, m, Hash(v, n * 16), i == nullptr ? 0 : Hash(i, m * 4)}));
  }
  void RemoveMesh(uint64_t key) override { log_->Add(Text("RemoveMesh", {key})); }
  // The one mesh this renderer holds whatever was uploaded.
  bool HasMesh(uint64_t key) override { return key == 7; }
  void DrawMesh(const GsDrawState& s, uint64_t key, const uint32_t w[200]) override {
    log_->Add(Text("DrawMesh", {Hash(&s, sizeof s), key, Hash(w, 800)}));
  }
  void DrawMeshParams(const GsDrawState& s, uint64_t key, const ps2gpu::GsMeshParams* p) override {
    // Pointers are logged as null or not, because a recorded call may hand over a copy at another
    // address; the contents are compared by hash.
    log_->Add(
        Text("DrawMeshParams", {Hash(&s, sizeof s), key, p->kind, p->words != nullptr, p->wordCount,
                                Hash(p->words, p->wordCount * 4), p->extra != nullptr,
                                p->extraCount, Hash(p->extra, p->extraCount * 4)}));
  }
  void FlushBatch() override { log_->Add("FlushBatch"); }
  void EndFrame() override {
    // Reports that it has arrived and then sleeps until the gate opens. The wait releases the
    // mutex, so the test can take it to open the gate. The call is pushed directly, as Add would
    // lock the same mutex again and deadlock.
    std::unique_lock<std::mutex> lock(log_->mutex);
    log_->inEndFrame = true;
    log_->gate.notify_all();
    log_->gate.wait(lock, [this] { return !log_->shut; });
    log_->calls.push_back("EndFrame");
  }
  void MemoryWrite(uint32_t a, uint32_t b, const void* d) override {
    // The range counts blocks of 256 bytes with the end left out: 4 to 6 hashes 512 bytes, and an
    // empty range hashes none, so its data may be null.
    log_->Add(Text("MemoryWrite", {a, b, Hash(d, a < b ? uint64_t{b - a} * 256 : 0)}));
  }
  void MemoryRead(uint32_t a, uint32_t b, void*) override { log_->Add(Text("MemoryRead", {a, b})); }
  void PatchMemory(const ps2gpu::GsWordPatch* p, size_t n) override {
    log_->Add(Text("PatchMemory", {n, Hash(p, n * 12)}));
  }
  bool TargetToMemory(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                      uint32_t g) override {
    log_->Add(Text("TargetToMemory", {a, b, c, d, e, f, g}));
    return log_->answer;
  }
  void MemoryToTarget(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override {
    log_->Add(Text("MemoryToTarget", {a, b, c, d, e}));
  }
  bool DepthToMemory(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                     uint32_t g, uint32_t h, uint32_t i) override {
    log_->Add(Text("DepthToMemory", {a, b, c, d, e, f, g, h, i}));
    return log_->answer;
  }
  void MemoryToDepth(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override {
    log_->Add(Text("MemoryToDepth", {a, b, c, d, e}));
  }
  void DecodeTexture(uint64_t key, const ps2gpu::GsDecodeRequest* r) override {
    ps2gpu::GsDecodeRequest copy = *r;
    // The pointer is cleared in a copy before hashing, since its value may differ between a direct
    // and a replayed call. The 1024 bytes it points at, 256 entries of 4, are hashed apart.
    copy.clut = nullptr;
    log_->Add(Text("DecodeTexture", {key, Hash(&copy, sizeof copy), r->clut != nullptr,
                                     r->clut != nullptr ? Hash(r->clut, 1024) : 0}));
  }
  void LoadClut(const ps2gpu::GsClutLoad* l) override {
    log_->Add(Text("LoadClut", {Hash(l, sizeof *l)}));
  }
  void UploadClut(const void* c, uint32_t mask) override {
    log_->Add(Text("UploadClut", {mask, Hash(c, 1024)}));
  }
  bool HasShuffle() override { return true; }
  void Shuffle(const ps2gpu::GsShuffle* s) override {
    log_->Add(Text("Shuffle", {Hash(s, sizeof *s)}));
  }
  bool HasLocalCopy() override { return true; }
  void LocalCopy(const ps2gpu::GsLocalCopy* c) override {
    log_->Add(Text("LocalCopy", {Hash(c, sizeof *c)}));
  }
  bool HasEffects() override { return false; }
  void ApplyEffect(const ps2gpu::GsEffect* e) override {
    log_->Add(Text("ApplyEffect", {Hash(e, sizeof *e)}));
  }
  bool ReadDepth(uint32_t a, uint32_t b, uint32_t c, std::vector<uint32_t>*) override {
    log_->Add(Text("ReadDepth", {a, b, c}));
    return true;
  }
  bool ReadTexture(uint64_t key, std::vector<uint32_t>*, uint32_t*, uint32_t*) override {
    log_->Add(Text("ReadTexture", {key}));
    return true;
  }
  void SetReloadMode(bool mode) override { log_->Add(Text("SetReloadMode", {mode})); }
  void MemoryToTargetRows(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                          uint32_t g, uint32_t h, uint32_t i) override {
    log_->Add(Text("MemoryToTargetRows", {a, b, c, d, e, f, g, h, i}));
  }
  void MemoryToDepthRows(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                         uint32_t g) override {
    log_->Add(Text("MemoryToDepthRows", {a, b, c, d, e, f, g}));
  }
  bool DisplayTarget(uint32_t a, uint32_t b, uint32_t c, VkImage*, VkImageLayout*, uint32_t*,
                     uint32_t*) override {
    log_->Add(Text("DisplayTarget", {a, b, c}));
    return false;
  }
  bool ReadTarget(uint32_t a, uint32_t b, uint32_t c, std::vector<uint32_t>*, uint32_t*,
                  uint32_t*) override {
    log_->Add(Text("ReadTarget", {a, b, c}));
    return true;
  }
  bool ReadTargetFull(uint32_t a, uint32_t b, uint32_t c, std::vector<uint32_t>*, uint32_t*,
                      uint32_t*) override {
    log_->Add(Text("ReadTargetFull", {a, b, c}));
    return true;
  }

 private:
  CallLog* log_;
  uint32_t scale_ = 1;
};

std::vector<GsVertex> Vertices(uint32_t count, uint32_t seed) {
  // The seed makes the arrays of different calls differ, so mixed-up payloads change the hashes.
  std::vector<GsVertex> v(count);
  for (uint32_t i = 0; i < count; ++i) {
    v[i].x = static_cast<float>(seed + i);
    v[i].y = static_cast<float>(seed * 3 + i);
    v[i].z = seed ^ i;
    v[i].r = static_cast<uint8_t>(seed + i);
  }
  return v;
}

GsDrawState State(uint32_t fbp, uint8_t gouraud = 1) {
  GsDrawState s;
  s.fbp = fbp;
  s.gouraud = gouraud;
  return s;
}

// One call of every command that needs no answer, then the synchronous ones, with states that
// never let the wrapper merge draws.
void CallEverything(ps2gpu::GsRenderer* r) {
  const auto v3 = Vertices(3, 1), v6 = Vertices(6, 2), v4 = Vertices(4, 9);
  // Each draw has its own frame base, so no two of them can join a run and the log keeps one line
  // per call.
  r->Draw(State(1), v3.data(), 3);
  r->Draw(State(2), v6.data(), 6);
  r->DrawRun(State(3), v6.data(), 3, 2);
  r->Draw(State(33), v4.data(), 4);
  const std::vector<uint32_t> pixels = {1, 2, 3, 4, 5, 6};
  r->UploadTexture(7, pixels.data(), 3, 2);
  const uint8_t bc[24] = {1, 2, 3};
  r->UploadReplacement(8, 1, 4, 4, 1, bc, sizeof bc);
  r->BindReplacement(7, 8);
  r->LinkReplacement(8, 9);
  r->WriteDepth(0x20, 2, 3, pixels.data());
  r->WriteTarget(0x40, 1, 0, pixels.data(), 3, 2);
  r->RemoveTexture(7);
  std::vector<uint8_t> blocks(512, 0x3C);
  r->MemoryWrite(4, 6, blocks.data());
  // An empty range without data must pass through too.
  r->MemoryWrite(6, 6, nullptr);
  const ps2gpu::GsWordPatch patches[2] = {{1, 2, 3}, {4, 5, 6}};
  r->PatchMemory(patches, 2);
  r->MemoryToTarget(1, 2, 3, 4, 5);
  r->MemoryToDepth(6, 7, 8, 9, 10);
  ps2gpu::GsDecodeRequest d;
  d.tbp = 5;
  d.levels = 3;
  r->DecodeTexture(11, &d);
  std::vector<uint8_t> clut(1024);
  for (size_t i = 0; i < clut.size(); ++i) clut[i] = static_cast<uint8_t>(i * 7);
  // The request is used again with a CLUT, so one decode is recorded without entries and one with
  // them.
  d.clut = clut.data();
  r->DecodeTexture(12, &d);
  ps2gpu::GsClutLoad load;
  load.cbp = 3;
  r->LoadClut(&load);
  r->UploadClut(clut.data(), 0x8001);
  r->SetReloadMode(true);
  r->MemoryToTargetRows(1, 2, 3, 4, 5, 6, 7, 8, 9);
  r->MemoryToDepthRows(1, 2, 3, 4, 5, 6, 7);
  r->TargetToMemory(1, 2, 3, 4, 5, 6, 7);
  r->DepthToMemory(1, 2, 3, 4, 5, 6, 7, 8, 9);
  ps2gpu::GsShuffle shuffle{};
  shuffle.words[3] = 9;
  r->Shuffle(&shuffle);
  const ps2gpu::GsLocalCopy copy{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  r->LocalCopy(&copy);
  ps2gpu::GsEffect effect{};
  effect.words[34] = 1;
  r->ApplyEffect(&effect);
  const ps2gpu::GsMeshVertex mesh[2] = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}};
  const uint32_t indices[3] = {0, 1, 1};
  r->UploadMesh(13, mesh, 2, indices, 3);
  r->UploadMesh(14, mesh, 1, nullptr, 0);
  uint32_t words[200];
  for (uint32_t i = 0; i < 200; ++i) words[i] = i * 5;
  r->DrawMesh(State(4), 13, words);
  const ps2gpu::GsMeshParams withExtra{2, words, 201 - 1, indices, 3};
  r->DrawMeshParams(State(5), 13, &withExtra);
  // The extra pointer is set but its count is 0. The mock logs both, so replay must not turn it
  // into null.
  const ps2gpu::GsMeshParams emptyExtra{1, words, 7, indices, 0};
  r->DrawMeshParams(State(6), 13, &emptyExtra);
  r->RemoveMesh(13);
  r->FlushBatch();
  r->EndFrame();
  r->SetScale(2);
  r->SetScaleRange(1, 2, 3);
  // From here on most calls return something, so the wrapper has to let the worker catch up first.
  r->HasTarget(1, 2, 3);
  uint8_t out[256];
  r->MemoryRead(0, 1, out);
  std::vector<uint32_t> values;
  uint32_t w, h;
  r->ReadDepth(1, 2, 3, &values);
  r->ReadTexture(4, &values, &w, &h);
  VkImage image;
  VkImageLayout layout;
  r->DisplayTarget(1, 2, 3, &image, &layout, &w, &h);
  r->ReadTarget(1, 2, 3, &values, &w, &h);
  r->ReadTargetFull(1, 2, 3, &values, &w, &h);
}

class ThreadedRendererTest : public testing::Test {
 protected:
  void SetUp() override {
    // The wrapper takes the mock over; the test keeps only the log to see what reached it.
    auto mock = ps2gpu::GsRendererPointer(new RecordingRenderer(&log_));
    threaded_ = ps2gpu::MakeThreadedGsRenderer(std::move(mock));
    ASSERT_NE(threaded_, nullptr);
  }
  ThreadedGsRenderer* T() { return static_cast<ThreadedGsRenderer*>(threaded_.get()); }
  // The commands of the stream not yet handed over: (code, payload size).
  std::vector<std::pair<uint32_t, uint32_t>> Commands() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Each command is an 8-byte header, code then payload size, followed by the payload. With a
    // first payload of 308 bytes the next header is at 316. The fields are copied out because a
    // payload's length need not keep them aligned.
    const uint8_t* data = T()->StreamBytes();
    for (uint64_t at = 0; at + 8 <= T()->StreamLength();) {
      uint32_t code, size;
      std::memcpy(&code, data + at, 4);
      std::memcpy(&size, data + at + 4, 4);
      out.emplace_back(code, size);
      at += 8 + uint64_t{size};
    }
    return out;
  }
  // Declared before the wrapper, so it is destroyed after it: the worker may still write to the
  // log while the wrapper shuts down.
  CallLog log_;
  ps2gpu::GsRendererPointer threaded_;
};

TEST_F(ThreadedRendererTest, CallsReachTheRendererAsIfMadeDirectly) {
  CallLog direct;
  RecordingRenderer mock(&direct);
  CallEverything(&mock);
  CallEverything(threaded_.get());
  // Destroying the wrapper replays the rest of the stream, so the log is complete when it is
  // taken.
  threaded_.reset();
  const std::vector<std::string> want = direct.Take();
  const std::vector<std::string> got = log_.Take();
  // The wrapper asks block compression once for the replacement, before the draws reach it.
  std::vector<std::string> filtered;
  for (const std::string& call : got) {
    if (call != "BlockCompression") filtered.push_back(call);
  }
  // Compares order as well as content, so a call that overtakes another fails here.
  EXPECT_EQ(filtered, want);
}

TEST_F(ThreadedRendererTest, EqualStatesGrowOneRunInPlace) {
  const auto v = Vertices(3, 4);
  // The first draw is stored with its state, 212 bytes and 3 vertices of 32. The other two match
  // that state and share one run command, 8 bytes and 6 vertices, which grows in place.
  for (int i = 0; i < 3; ++i) threaded_->Draw(State(1), v.data(), 3);
  using Command = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(Commands(), (std::vector<Command>{{2, 212 + 96}, {0, 8 + 192}}));
  uint32_t count;
  // Skips the first command (8 + 212 + 96) and the run's header (8) to reach the second word of
  // its payload, the number of draws in it.
  std::memcpy(&count, T()->StreamBytes() + 8 + 212 + 96 + 8 + 4, 4);
  EXPECT_EQ(count, 2u);
  // Only gouraud differs: a new state; DrawRepeat then behaves as Draw, and with the same
  // gouraud it joins the run.
  threaded_->Draw(State(1, 0), v.data(), 3);
  // The frame base 9 is ignored, but gouraud differs from the draw before, so a full command is
  // written. The next call has the same gouraud and becomes a run even with base 10.
  threaded_->DrawRepeat(State(9, 1), v.data(), 3);
  threaded_->DrawRepeat(State(10, 1), v.data(), 3);
  EXPECT_EQ(Commands(),
            (std::vector<Command>{{2, 308}, {0, 200}, {2, 308}, {2, 308}, {0, 8 + 96}}));
  // Nothing for empty runs; a state then its run.
  threaded_->DrawRun(State(2), v.data(), 0, 4);
  threaded_->DrawRun(State(2), v.data(), 3, 0);
  EXPECT_EQ(Commands().size(), 5u);
  threaded_->DrawRun(State(2), v.data(), 3, 1);
  EXPECT_EQ(Commands().back(), (Command{0, 8 + 96}));
  // DrawRun with a new state writes the state alone first, 208 bytes, and its vertices in a run of
  // their own.
  EXPECT_EQ(Commands()[5], (Command{1, 208}));
  // Never across a hand-over.
  threaded_->EndFrame();
  // The run before has been handed over and cannot grow, so a new one begins. The state is still
  // in force and is not written again.
  threaded_->DrawRun(State(2), v.data(), 3, 1);
  EXPECT_EQ(Commands(), (std::vector<Command>{{0, 8 + 96}}));
}

TEST_F(ThreadedRendererTest, DrawRepeatBeforeAnyStateIsADraw) {
  const auto v = Vertices(3, 4);
  // With no state to repeat, the call is recorded as a full draw, code 2.
  threaded_->DrawRepeat(State(1), v.data(), 3);
  EXPECT_EQ(Commands().front().first, 2u);
}

TEST_F(ThreadedRendererTest, MirrorsPredictWriteBacksAndWrongAnswersAreCounted) {
  const auto v3 = Vertices(3, 1), v2 = Vertices(2, 1);
  GsDrawState drawn = State(0x40);
  drawn.zte = 1;
  // With depth in use the draw is expected to note a depth buffer at this base as well as the
  // colour target.
  drawn.zbp = 0x90;
  drawn.width = 640;
  drawn.height = 600;
  threaded_->Draw(drawn, v3.data(), 3);
  threaded_->Draw(State(0x80), v2.data(), 2);  // too few vertices to note its target
  EXPECT_TRUE(threaded_->TargetToMemory(0x40, 1, 0, 1, 1, 0, 0));
  EXPECT_FALSE(threaded_->TargetToMemory(0x80, 1, 0, 1, 1, 0, 0));
  // The draw's height of 600 is noted as 512, so a question about 512 rows finds the depth buffer
  // and the next one, about 600, does not.
  EXPECT_TRUE(threaded_->DepthToMemory(0x90, 640, 512, 1, 0x30, 1, 1, 0, 0));
  EXPECT_FALSE(threaded_->DepthToMemory(0x90, 640, 600, 1, 0x30, 1, 1, 0, 0));
  threaded_->MemoryToTarget(0x100, 2, 0, 64, 64);
  // Loading a target from memory also makes it count as held.
  EXPECT_TRUE(threaded_->TargetToMemory(0x100, 2, 0, 1, 1, 0, 0));
  // The worker must have replayed the calls before the count of wrong answers is read.
  T()->WaitIdle();
  // The mock answers false to all: the three held ones were wrong.
  EXPECT_EQ(T()->WrongAnswers(), 3u);
  // A scale change forgets the mirrors.
  threaded_->SetScale(2);
  EXPECT_FALSE(threaded_->TargetToMemory(0x40, 1, 0, 1, 1, 0, 0));
  EXPECT_EQ(threaded_->Scale(), 2u);
}

TEST_F(ThreadedRendererTest, AnswersThatNeedNoWait) {
  EXPECT_TRUE(threaded_->BlockCompression());
  EXPECT_TRUE(threaded_->BlockCompression());
  // Two questions but one wait: the first answer is kept.
  EXPECT_EQ(T()->WaitCount(ThreadedGsRenderer::kWaitBlockCompression), 1u);
  // A range of zeros costs no wait, and a repeated range costs none after the first, so the count
  // ends at 1.
  threaded_->SetScaleRange(0, 0, 0);
  EXPECT_EQ(T()->WaitCount(ThreadedGsRenderer::kWaitSetScale), 0u);
  threaded_->SetScaleRange(1, 2, 3);
  threaded_->SetScaleRange(1, 2, 3);
  EXPECT_EQ(T()->WaitCount(ThreadedGsRenderer::kWaitSetScale), 1u);
  EXPECT_EQ(threaded_->TextureBudget(), 7u);
  // The mock would accept these, so the refusals of format 5 and of a zero width come from the
  // wrapper's own checks.
  EXPECT_FALSE(threaded_->UploadReplacement(1, 5, 4, 4, 1, "x", 1));
  EXPECT_FALSE(threaded_->UploadReplacement(1, 0, 0, 4, 1, "x", 1));
}

// A clock that the tests move by hand, in nanoseconds, so that three seconds pass without waiting.
int64_t fakeNow = 0;
int64_t FakeNow() { return fakeNow; }

TEST_F(ThreadedRendererTest, PendingReplacementsCountAsHeldForThreeSeconds) {
  // Now is shared by all wrappers, so the real clock is kept and put back at the end.
  const auto real = ThreadedGsRenderer::Now;
  ThreadedGsRenderer::Now = &FakeNow;
  fakeNow = 1000;
  const uint32_t pixels[16] = {};
  ASSERT_TRUE(threaded_->UploadReplacement(5, 0, 2, 2, 1, pixels, sizeof pixels));
  // The mock's own answer is false for each key, so true can come only from the pending entry.
  EXPECT_TRUE(threaded_->HasReplacement(5));
  fakeNow += ThreadedGsRenderer::kPendingReplacementNanoseconds - 1;
  EXPECT_TRUE(threaded_->HasReplacement(5));
  // The limit itself is already too late: held one nanosecond before it, gone exactly at it.
  fakeNow += 1;
  EXPECT_FALSE(threaded_->HasReplacement(5));
  // The clock is back inside the three seconds, so a false answer shows that the entry was erased
  // and not just judged by its age.
  fakeNow -= 10;  // forgotten: no longer pending
  EXPECT_FALSE(threaded_->HasReplacement(5));
  EXPECT_FALSE(threaded_->HasReplacement(6));
  ThreadedGsRenderer::Now = real;
}

TEST_F(ThreadedRendererTest, PendingMeshesCountAsHeldUntilRemovedOrThreeSecondsOld) {
  const auto real = ThreadedGsRenderer::Now;
  ThreadedGsRenderer::Now = &FakeNow;
  fakeNow = 1000;
  const ps2gpu::GsMeshVertex mesh[1] = {{{1, 2, 3, 4}}};
  threaded_->UploadMesh(5, mesh, 1, nullptr, 0);
  threaded_->UploadMesh(6, mesh, 1, nullptr, 0);
  EXPECT_TRUE(threaded_->HasMesh(5));
  // Removal also ends the pending state, well before the three seconds are over.
  threaded_->RemoveMesh(6);
  EXPECT_FALSE(threaded_->HasMesh(6));
  fakeNow += ThreadedGsRenderer::kPendingReplacementNanoseconds - 1;
  EXPECT_TRUE(threaded_->HasMesh(5));
  fakeNow += 1;
  // Still not held by the wrapped renderer: its upload did not take.
  EXPECT_FALSE(threaded_->HasMesh(5));
  EXPECT_FALSE(threaded_->HasMesh(8));
  EXPECT_TRUE(threaded_->HasMesh(7));  // the wrapped renderer's answer
  ThreadedGsRenderer::Now = real;
}

// With the worker held in a block, at most 32 blocks queue up; the next hand-over waits.
TEST_F(ThreadedRendererTest, HandOversWaitWhenThirtyTwoBlocksAreQueued) {
  {
    // The gate is shut before the first call is recorded, so the worker cannot slip through
    // EndFrame.
    std::lock_guard<std::mutex> lock(log_.mutex);
    log_.shut = true;
  }
  std::atomic<bool> last{false};
  // Recording runs on its own thread because the last hand-over blocks, and this thread must stay
  // free to open the gate.
  std::thread recorder([&] {
    threaded_->EndFrame();
    {
      // The worker holds the first block from here on.
      std::unique_lock<std::mutex> lock(log_.mutex);
      log_.gate.wait(lock, [&] { return log_.inEndFrame; });
    }
    for (int i = 0; i < 33; ++i) {
      // Hand-overs 0 to 31 fill the queue's 32 places, since the block that the worker holds has
      // left it. Number 32 is the one that has to wait.
      if (i == 32) last = true;
      threaded_->FlushBatch();
      T()->HandOver();
    }
  });
  {
    std::unique_lock<std::mutex> lock(log_.mutex);
    log_.gate.wait(lock, [&] { return log_.inEndFrame; });
  }
  while (!last) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The flag is raised just before the last hand-over, so this leaves the recorder time to reach
  // the wait before the gate opens.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> lock(log_.mutex);
    log_.shut = false;
  }
  // The worker sleeps on the condition and looks at the flag again only when notified.
  log_.gate.notify_all();
  recorder.join();
  EXPECT_GE(T()->WaitCount(ThreadedGsRenderer::kWaitQueueFull), 1u);
  threaded_.reset();
  const auto calls = log_.Take();
  // One EndFrame and 33 FlushBatch calls: waiting for a place lost none.
  EXPECT_EQ(calls.size(), 34u);
}

TEST_F(ThreadedRendererTest, DestructionReplaysEverythingRecorded) {
  const auto v = Vertices(3, 4);
  // Neighbouring draws differ in their frame base, so none of them merge and each should reach the
  // mock as a Draw of its own.
  for (int i = 0; i < 5000; ++i) threaded_->Draw(State(i % 7), v.data(), 3);
  threaded_->FlushBatch();
  threaded_.reset();
  const auto calls = log_.Take();
  ASSERT_FALSE(calls.empty());
  // The last call recorded is also the last replayed.
  EXPECT_EQ(calls.back(), "FlushBatch");
  uint64_t draws = 0;
  // The space in the prefix leaves out DrawRun and DrawRepeat.
  for (const std::string& call : calls) draws += call.rfind("Draw ", 0) == 0;
  EXPECT_EQ(draws, 5000u);
}

// On lavapipe: the same draws through the wrapper and directly give the same picture.
class ThreadedPictureTest : public DrawFixture {};

TEST_F(ThreadedPictureTest, ThreadedAndDirectDrawTheSamePicture) {
  auto draw = [](ps2gpu::GsRenderer* r, uint32_t fbp) {
    GsDrawState s = Target(64, 32);
    // Both passes use the same renderer, so each draws to its own target; the second could
    // otherwise read back the first one's picture.
    s.fbp = fbp;
    for (int i = 0; i < 6; ++i) {
      // The sprites are 20 wide and 9 high but move on by 8 and 3, so they overlap in different
      // colours and a changed draw order would show.
      const auto quad = Sprite(i * 8.0f, i * 3.0f, i * 8.0f + 20, i * 3.0f + 9,
                               0x80000000u | (0x102030u * (i + 1)));
      r->Draw(s, quad.data(), static_cast<uint32_t>(quad.size()));
    }
    std::vector<uint32_t> out;
    uint32_t w = 0, h = 0;
    // Reading back waits for the draws recorded before it, so the picture is finished when it is
    // compared.
    EXPECT_TRUE(r->ReadTarget(fbp, s.fbw, s.psm, &out, &w, &h));
    return out;
  };
  const std::vector<uint32_t> direct = draw(renderer_.get(), 0x40);
  // The wrapper takes the renderer over and gives it back at the end of the test.
  ps2gpu::GsRendererPointer threaded =
      ps2gpu::MakeThreadedGsRenderer(ps2gpu::GsRendererPointer(renderer_.release()));
  const std::vector<uint32_t> through = draw(threaded.get(), 0x80);
  EXPECT_EQ(through, direct);
  // The wrapper and its worker go before the fixture is torn down, while the device still exists.
  threaded.reset();
}

}  // namespace
