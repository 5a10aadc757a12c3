// The native draw hook over a recording renderer: what it uploads, forgets and stores, what it
// draws natively and from the CPU's copy, its flags, guest counts that would wrap in 32 bits,
// native verify's comparison and the replay tool's mesh records.
#include "gpu_bridge/native_draw_hook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "display/renderer_picture_hook.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gs/gif_appliers.h"
#include "gs/gs_model.h"
#include "tests/gpu_bridge/native_calls.h"
#include "tests/gpu_bridge/native_hook_call.h"
#include "tests/gpu_bridge/recording_renderer.h"
#include "tests/gs/gs_test_support.h"
#include "tests/platform/scoped_environment.h"

namespace ps2host {
namespace {

using testing::Bits;
using testing::BridgeFixture;
using testing::CharacterCall;
using testing::HookNativeCall;
using testing::RoomCall;
using testing::RoomVertex;
using testing::RwCall;
using testing::VertexListCall;
using namespace testing;  // the call flags

// Both room keys have the low word 1 and differ only in the high one (2 against 3), so a hook that
// dropped half of a key would mix the two meshes up. The character key has its top bit set.
// ReplayNativeMesh receives no flags, so there the key alone tells the two data layouts apart.
constexpr uint64_t kRoomKey = 0x0000000200000001ull;
constexpr uint64_t kOtherRoomKey = 0x0000000300000001ull;
constexpr uint64_t kCharacterKey = 0x8000000000000005ull;

// Two triangles of a 40 x 40 square at (10, 10); vertices 0 and 1 are the templates.
const std::vector<RoomVertex> kSquare = {{10, 10, 128, 0, 0, 128},
                                         {50, 10, 0, 128, 0, 128},
                                         {10, 50, 0, 0, 128, 128},
                                         {50, 50, 64, 64, 64, 128}};
// The triangles 0 1 2 and 2 1 3 share an edge, so a full draw gives six vertices. The first is
// vertex 0 at (10, 10), the last vertex 3 at (50, 50); the tests check these two ends.
const std::vector<uint32_t> kSquareIndices = {0, 1, 2, 2, 1, 3};

// The hook's state is process-wide: the active bridge, the routing, the held keys, the CPU's mesh
// copies and the counts. The fixture therefore clears it on both sides of each test, and a new
// piece of global state needs adding to the constructor and the destructor alike.
class NativeDrawHookTest : public ::testing::Test, public BridgeFixture {
 protected:
  NativeDrawHookTest() {
    SetActiveBridge(&bridge);
    ResetRouting();
    ResetNativeDrawHook();
    HeldMeshes().clear();
    NativeMeshStore() = NativeMeshState();
    // The buffer width field counts units of 64 pixels, so 10 gives 640. The scissor below ends at
    // 639 and 447, which makes the target 640 x 448 and keeps the small test meshes well inside
    // it.
    context.frame = 0 | uint64_t{10} << 16;
    context.scissor = uint64_t{639} << 16 | uint64_t{447} << 48;
    // Bit 32 of ZBUF masks depth writes, so the draws touch colour only.
    context.zbuf = uint64_t{1} << 32;
    // The renderer accepts mesh draws by default. Tests that need the CPU path set this to false,
    // which makes the hook's native attempt fail.
    renderer->canDrawMesh = true;
  }
  // This body runs before the base classes are destroyed, so the global pointer to the bridge is
  // dropped before the fixture goes away.
  ~NativeDrawHookTest() override {
    SetActiveBridge(nullptr);
    ResetRouting();
    ResetNativeDrawHook();
    HeldMeshes().clear();
    NativeMeshStore() = NativeMeshState();
  }

  // Returns the hook's answer: true when the call counts as drawn, false when its packets have to
  // draw it. The offsets xo and yo are in sixteenths of a pixel, so 16 * 4 moves the picture 4
  // pixels to the left.
  bool Call(const std::vector<uint32_t>& words, uint32_t xo = 0, uint32_t yo = 0) {
    return HookNativeCall(context, 3, words, xo, yo, &log);  // triangles
  }
  // Adds up both kinds of mesh draw, so a test can ask whether anything was drawn natively without
  // knowing which entry point its class of call uses.
  size_t NativeDraws() const {
    return renderer->Count("DrawMesh") + renderer->Count("DrawMeshParams");
  }
  // Triangles that reached the renderer as plain vertices, which is how the CPU's copy is drawn. A
  // recorded Draw gives its vertex count divided by three, and each DrawRepeat counts as one
  // triangle. Mesh draws are left out, so this and NativeDraws tell the two paths apart.
  size_t Triangles() const {
    size_t n = 0;
    for (const RendererCall& c : renderer->Named("Draw")) n += c.args[4] / 3;
    for (size_t i = 0; i < renderer->Count("DrawRepeat"); ++i) ++n;
    return n;
  }

  gs::ContextRegisters context;
  std::string log;
};

TEST_F(NativeDrawHookTest, FlagsUploadForgetStoreAndCount) {
  // The expected numbers are totals over the calls in before and the call under test. A held mesh
  // that is carried again thus expects one upload but two native draws.
  struct Case {
    const char* what;
    std::vector<std::vector<uint32_t>> before;  // calls made first
    std::vector<uint32_t> call;
    bool answer;
    size_t uploads, removes, nativeDraws;
    // held lists the keys in HeldMeshes and stored the keys of the CPU's copies. Both are written
    // in ascending order, since the test sorts what it finds; the character key comes last because
    // of its top bit.
    std::vector<uint64_t> held;
    std::vector<uint64_t> stored;
    uint64_t drawn, left;
  };
  const auto room = [](uint64_t key, uint32_t flags) {
    return RoomCall(key, flags, kSquare, kSquareIndices);
  };
  const auto characters = [](uint64_t key, uint32_t flags) {
    return CharacterCall(key, flags, 4, {2, 3, 4}, 5);
  };
  // A room call without its mesh has 201 words, so 200 is the longest one that is too short. It
  // has to be turned down before either counter moves, unlike the case above it in the table,
  // which is counted as left.
  std::vector<uint32_t> twoHundred = room(kRoomKey, 0);
  twoHundred.resize(200);
  const std::vector<Case> cases = {
      {"a carried mesh is uploaded, stored and drawn",
       {},
       room(kRoomKey, kCallCarriesMesh),
       true,
       1,
       0,
       1,
       {kRoomKey},
       {kRoomKey},
       1,
       0},
      {"a held mesh carried again uploads nothing",
       {room(kRoomKey, kCallCarriesMesh)},
       room(kRoomKey, kCallCarriesMesh),
       true,
       1,
       0,
       2,
       {kRoomKey},
       {kRoomKey},
       2,
       0},
      {"forget plus upload keeps the other class",
       {room(kRoomKey, kCallCarriesMesh), characters(kCharacterKey, kCallCarriesMesh)},
       room(kOtherRoomKey, kCallCarriesMesh | kCallForget),
       true,
       3,
       1,
       3,
       {kOtherRoomKey, kCharacterKey},
       {kOtherRoomKey, kCharacterKey},
       3,
       0},
      {"forget plus upload of its own key sends it again",
       {room(kRoomKey, kCallCarriesMesh)},
       room(kRoomKey, kCallCarriesMesh | kCallForget),
       true,
       2,
       1,
       2,
       {kRoomKey},
       {kRoomKey},
       2,
       0},
      {"a mesh never carried is left to its packets",
       {},
       room(kRoomKey, 0),
       false,
       0,
       0,
       0,
       {},
       {},
       0,
       1},
      {"a 200-word room call is not taken nor counted",
       {},
       twoHundred,
       false,
       0,
       0,
       0,
       {},
       {},
       0,
       0},
      {"a character mesh is drawn with its parameters",
       {},
       characters(kCharacterKey, kCallCarriesMesh),
       true,
       1,
       0,
       1,
       {kCharacterKey},
       {kCharacterKey},
       1,
       0},
  };
  // The fixture is built once for the whole table, so each case clears the shared state itself.
  // The renderer's own meshes go too; otherwise a mesh uploaded by an earlier case could satisfy a
  // later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldMeshes().clear();
    NativeMeshStore() = NativeMeshState();
    ResetNativeDrawHook();
    renderer->calls.clear();
    renderer->meshes.clear();
    for (const auto& words : c.before) Call(words);
    EXPECT_EQ(Call(c.call), c.answer) << log;
    EXPECT_EQ(renderer->Count("UploadMesh"), c.uploads);
    EXPECT_EQ(renderer->Count("RemoveMesh"), c.removes);
    EXPECT_EQ(NativeDraws(), c.nativeDraws);
    // No case may fall back to the CPU's copy: all of these calls have packets behind them, so a
    // call that isn't drawn natively is simply left.
    EXPECT_EQ(Triangles(), 0u);
    std::vector<uint64_t> held(HeldMeshes().begin(), HeldMeshes().end());
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, c.held);
    std::vector<uint64_t> stored;
    for (const auto& [key, words] : NativeMeshStore().held) stored.push_back(key);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(TheNativeDrawCounts().drawn, c.drawn);
    EXPECT_EQ(TheNativeDrawCounts().left, c.left);
  }
}

// The CPU's copy and the uploaded mesh follow different rules. Carrying a held key again replaces
// the stored words but sends nothing to the renderer, so after the second call the two differ.
TEST_F(NativeDrawHookTest, StoredWordsAreTheMeshDataOfTheLastCarrier) {
  Call(RoomCall(kRoomKey, kCallCarriesMesh, kSquare, kSquareIndices));
  std::vector<RoomVertex> moved = kSquare;
  moved[3].x = 60;
  const std::vector<uint32_t> again = RoomCall(kRoomKey, kCallCarriesMesh, moved, {3, 2, 1});
  Call(again);
  // The stored data start at the two counts: 2 words, then 16 rows of 4 words, then the 3 new
  // indices, 69 words in all.
  const std::vector<uint32_t> expected(again.begin() + 201, again.end());
  EXPECT_EQ(NativeMeshStore().held.at(kRoomKey), expected);
  EXPECT_EQ(renderer->Count("UploadMesh"), 1u);
  // The upload took the 16 vertex rows and the 6 indices of the first call.
  EXPECT_EQ(renderer->Named("UploadMesh")[0].args, (std::vector<uint64_t>{kRoomKey, 16, 6}));

  // A character mesh's data are its vertex words alone.
  const std::vector<uint32_t> ch = CharacterCall(kCharacterKey, kCallCarriesMesh, 2, {0, 1, 2}, 3);
  Call(ch);
  // The tail is 3 vertices of 4 words. The count in front of them is not stored, whereas a room
  // mesh keeps its counts.
  EXPECT_EQ(NativeMeshStore().held.at(kCharacterKey),
            std::vector<uint32_t>(ch.end() - 12, ch.end()));
}

TEST_F(NativeDrawHookTest, NoPacketsDeclinedDrawsTheCpuCopy) {
  // The room mesh drawn natively, then (not drawable natively) from the CPU's copy.
  EXPECT_TRUE(Call(RoomCall(kRoomKey, kCallCarriesMesh | kCallNoPackets, kSquare, kSquareIndices)));
  EXPECT_EQ(NativeDraws(), 1u);
  EXPECT_EQ(Triangles(), 0u);
  // The mesh stays held and stored; only the renderer's willingness to draw it changes. The next
  // call carries no mesh, so its vertices can come only from the stored copy.
  renderer->canDrawMesh = false;
  renderer->drawnVertices.clear();
  EXPECT_TRUE(Call(RoomCall(kRoomKey, kCallNoPackets, kSquare, kSquareIndices), 16 * 4, 16 * 2));
  // Still the one draw from the first call: the declined attempt adds none.
  EXPECT_EQ(NativeDraws(), 1u);
  ASSERT_EQ(Triangles(), 2u) << log;
  // The covering triangle was routed first; the mesh's triangles follow, offsets taken off.
  std::vector<ps2gpu::GsVertex> drawn;
  for (const auto& list : renderer->drawnVertices)
    drawn.insert(drawn.end(), list.begin(), list.end());
  ASSERT_EQ(drawn.size(), 6u);
  // Vertex 0 at (10, 10) less the offset of (4, 2) pixels lands on (6, 8). In the same way vertex
  // 3 at (50, 50), the last one drawn, lands on (46, 48).
  EXPECT_EQ(drawn[0].x, 6.0f);
  EXPECT_EQ(drawn[0].y, 8.0f);
  EXPECT_EQ(drawn[0].r, 128);
  EXPECT_EQ(drawn[5].x, 46.0f);
  EXPECT_EQ(drawn[5].y, 48.0f);
  EXPECT_EQ(drawn[5].r, 64);
  EXPECT_NE(log.find("[gpu] native draws: 1 declined with no packet, drawn from the CPU's copy"),
            std::string::npos)
      << log;
  EXPECT_EQ(TheNativeDrawCounts().fromCpuCopy, 1u);

  // With packets behind it the same decline leaves the call to them.
  EXPECT_FALSE(Call(RoomCall(kRoomKey, 0, kSquare, kSquareIndices)));
  // The call drawn from the CPU's copy was not counted as left; only this one, which has packets,
  // is.
  EXPECT_EQ(TheNativeDrawCounts().left, 1u);
}

TEST_F(NativeDrawHookTest, AFailedUploadIsLeftToThePackets) {
  renderer->refusedMeshes = {kRoomKey};
  EXPECT_FALSE(Call(RoomCall(kRoomKey, kCallCarriesMesh, kSquare, kSquareIndices)));
  // The key is entered even though the renderer refused the mesh. Being in HeldMeshes therefore
  // doesn't prove that the renderer can draw it.
  EXPECT_EQ(HeldMeshes().count(kRoomKey), 1u);
  EXPECT_EQ(NativeDraws(), 0u);
  EXPECT_NE(log.find("its mesh not held"), std::string::npos) << log;
  // Without packets the CPU's copy draws it.
  EXPECT_TRUE(Call(RoomCall(kRoomKey, kCallNoPackets, kSquare, kSquareIndices)));
  // The stored copy is kept when the upload fails, and this call carries no mesh, so both
  // triangles come from that copy.
  EXPECT_EQ(Triangles(), 2u);
}

TEST_F(NativeDrawHookTest, FallbackFlagDrawsCallsWithoutPacketsOnTheCpu) {
  const ScopedEnvironment fallback("PS2HOST_NATIVE_FALLBACK", "1");
  // The fixture's constructor reset the hook before the variable was set. This second reset has to
  // come after it, so that the hook takes the setting up.
  ResetNativeDrawHook();
  EXPECT_TRUE(Call(RoomCall(kRoomKey, kCallCarriesMesh | kCallNoPackets, kSquare, kSquareIndices)));
  EXPECT_EQ(NativeDraws(), 0u);
  EXPECT_EQ(Triangles(), 2u);
  // A call with packets is still drawn natively.
  EXPECT_TRUE(Call(RoomCall(kRoomKey, 0, kSquare, kSquareIndices)));
  // This call carries no mesh, so the earlier one must have left it held although it was itself
  // drawn on the CPU: the flag changes how a call is drawn, not whether its mesh is uploaded.
  EXPECT_EQ(NativeDraws(), 1u);
}

TEST_F(NativeDrawHookTest, DeclineFlagLeavesEveryCallToItsPacketsOrTheCpu) {
  // Draw routing reads the flag once per process: the check runs in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ScopedEnvironment decline("PS2HOST_NATIVE_DECLINE", "1");
  // The threadsafe style runs the test binary again for the child, where the flag has not been
  // read yet; a plain fork would inherit a value read by an earlier test. The recorded calls stay
  // in the child, so its exit code has to carry the result: 0 only if the call with packets was
  // left and the other one was drawn as two triangles.
  EXPECT_EXIT(
      {
        const bool packets = Call(RoomCall(kRoomKey, kCallCarriesMesh, kSquare, kSquareIndices));
        const bool none = Call(RoomCall(kRoomKey, kCallNoPackets, kSquare, kSquareIndices));
        std::exit(!packets && none && NativeDraws() == 0 && Triangles() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// This form brings its own vertices and has no key, so nothing is uploaded or stored, and neither
// the drawn nor the left count moves.
TEST_F(NativeDrawHookTest, VertexListsAreDrawnAndNotCounted) {
  const std::vector<std::pair<float, float>> at = {{0, 0}, {8, 0},  {0, 8},
                                                   {8, 8}, {16, 8}, {8, 16}};
  EXPECT_TRUE(Call(VertexListCall(3, 2, at)));
  EXPECT_EQ(Triangles(), 2u);
  ASSERT_FALSE(renderer->drawnVertices.empty());
  // The last recorded list begins with vertex 3, at (8, 8) with its index as red, which shows that
  // the second triangle starts where the first one ends.
  EXPECT_EQ(renderer->drawnVertices.back()[0].x, 8.0f);
  EXPECT_EQ(renderer->drawnVertices.back()[0].r, 3);
  EXPECT_EQ(TheNativeDrawCounts().drawn + TheNativeDrawCounts().left, 0u);

  struct Bad {
    const char* what;
    uint32_t per, count;
  };
  // Each case breaks one condition. Four vertices would fit in the six present, so that case fails
  // on the primitive size alone. Three triangles need nine vertices. For the last, 0x0AAAAAAB * 3
  // * 8 is 2^32 + 8, which in 32 bits looks like only 8 words and would seem to fit.
  for (const Bad& b : {Bad{"four per primitive", 4, 1}, Bad{"no primitives", 3, 0},
                       Bad{"more than the words", 3, 3},
                       Bad{"a count whose size wraps in 32 bits", 3, 0x0AAAAAABu}}) {
    SCOPED_TRACE(b.what);
    renderer->calls.clear();
    std::vector<uint32_t> w = VertexListCall(3, 2, at);
    w[5] = b.per;
    w[6] = b.count;
    EXPECT_FALSE(Call(w));
    EXPECT_EQ(Triangles(), 0u);
  }
}

// Guest counts that would wrap in 32 bits, indices past the stored records and parameters too
// short for what a path reads: nothing is uploaded or read past, failing triangles are skipped,
// and a call without packets is still answered drawn.
TEST_F(NativeDrawHookTest, GuestCountsNeverReachPastTheWords) {
  // With native drawing refused, the calls without packets must go through the CPU evaluation, the
  // code that reads the guest's counts and indices.
  renderer->canDrawMesh = false;
  {
    SCOPED_TRACE("room counts wrapping");
    std::vector<uint32_t> w = RoomCall(kRoomKey, kCallCarriesMesh, kSquare, kSquareIndices);
    // Four words for each of 0x40000000 rows wrap to 0, and the index count is 2^32 - 203. With
    // the 203 words in front, the 32-bit total is 0, which would pass a check against the length.
    w[201] = 0x40000000;
    w[202] = 0xFFFFFFFF - 202;
    EXPECT_FALSE(Call(w));
    EXPECT_EQ(renderer->Count("UploadMesh"), 0u);
    EXPECT_TRUE(NativeMeshStore().held.empty());
  }
  {
    SCOPED_TRACE("character counts wrapping");
    std::vector<uint32_t> w = CharacterCall(kCharacterKey, kCallCarriesMesh, 2, {2, 3, 4}, 3);
    w[5] = 0x40000000;  // 4a wraps to 0
    EXPECT_FALSE(Call(w));
    // The parameter count is put back so that the next call fails on the vertex count alone. That
    // count sits just before the 12 vertex words, hence size() - 13.
    w[5] = 2;
    w[w.size() - 13] = 0x40000000;  // t: 4t wraps to 0
    EXPECT_FALSE(Call(w));
    EXPECT_EQ(renderer->Count("UploadMesh"), 0u);
    EXPECT_TRUE(NativeMeshStore().held.empty());
  }
  // The stored words are put straight into the CPU's copy, since the calls themselves carry no
  // mesh.
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    std::vector<uint32_t> stored;
  };
  const auto call = [](uint32_t kind, uint32_t a, std::vector<uint32_t> indices) {
    return CharacterCall(kCharacterKey, kind | kCallNoPackets, a, indices, 0);
  };
  std::vector<uint32_t> wrapped = call(kCallGeneric, 16, {0, 0, 0});
  // With a = 16 the fixed part is 7 + 64 = 71 words and b is 2^32 - 71, so the sum wraps to
  // exactly 0.
  wrapped[6] = 0xFFFFFFFF - 70;  // b + 4a + 7 wraps to 0
  std::vector<uint32_t> rwWrapped = call(kCallRw, 1, {0, 0, 0});
  // Here the fixed part is 11 words and b is 2^32 - 9, so the sum wraps to 2, still below the
  // call's real 14 words. The characters case further down also wraps to 2: 143 words plus 2^32 -
  // 141.
  rwWrapped[6] = 0xFFFFFFFF - 8;
  std::vector<uint32_t> strip = call(kCallRw, 4, {0, 1, 2});
  // Word 9 of the call is parameter word 2, the mesh flags. Four quadwords give only 16 parameter
  // words, so p[56] would lie beyond the end of this 26-word call.
  strip[9] = 1u << 9 | 3;  // a strip with its tests on, but no p[56]
  std::vector<uint32_t> charactersWrapped = call(0, 34, {2, 2, 2});
  charactersWrapped[6] = 0xFFFFFFFF - 140;
  std::vector<uint32_t> belowBase = call(0, 34, {2, 2, 2});
  belowBase[109] = 0x50;  // the record's addresses (0) lie below the base
  std::vector<uint32_t> shortKept = call(0, 26, {1, 1, 1});
  // The call is 7 + 104 + 3 = 114 words long. Growing it to 120 adds zeros but still stops short
  // of the vertex it refers to.
  shortKept.resize(120);  // the kept vertex 1 ends at w[134]
  shortKept[6] = 3;
  // An rw record is 12 words, so 36 stored words hold records 0 to 2 and index 3 is the first one
  // past them.
  const std::vector<Case> cases = {
      {"generic: b + 4a + 7 wrapping", wrapped, std::vector<uint32_t>(48, 0)},
      {"generic: indices past the records", call(kCallGeneric, 16, {0, 1, 3}),
       std::vector<uint32_t>(48, 0)},
      {"rw: b + 4a + 7 wrapping", rwWrapped, std::vector<uint32_t>(36, 0)},
      {"rw: indices past the records", call(kCallRw, 1, {0, 1, 3}), std::vector<uint32_t>(36, 0)},
      {"rw: strip tests without their parameters", strip, std::vector<uint32_t>(36, 0)},
      {"characters: b + 4a + 7 wrapping", charactersWrapped, std::vector<uint32_t>(60, 0)},
      {"characters: an index past the records", call(0, 34, {2, 2, 3}),
       std::vector<uint32_t>(60, 0)},
      {"characters: matrices below the base", belowBase, std::vector<uint32_t>(60, 0)},
      {"characters: matrices past the parameters", call(0, 20, {2, 2, 2}),
       std::vector<uint32_t>(60, 0)},
      {"characters: a kept vertex past the words", shortKept, std::vector<uint32_t>(60, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NativeMeshStore().held[kCharacterKey] = c.stored;
    // The key is marked as held to match the stored copy, as if an earlier call had carried the
    // mesh.
    HeldMeshes().insert(kCharacterKey);
    renderer->calls.clear();
    renderer->drawnVertices.clear();
    // With no packets to fall back on, the answer stays true even when every triangle is skipped.
    EXPECT_TRUE(Call(c.words));
    EXPECT_EQ(Triangles(), 0u);
  }
  // The same calls with the mesh never stored draw nothing and still answer drawn.
  NativeMeshStore().held.clear();
  // The key is still in HeldMeshes from the loop above, so this covers a key that is held but has
  // no stored words.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Call(c.words));
  }
}

// The clip scales are 1 / 128, so the record at x = 200 gives 1.56 and is outside; triangles 4 to
// 6 use it. With triangle 3 marked skipped, the clip test leaves 0, 1 and 2, the back-face test
// leaves 0, 1 and 5, and both together leave 0 and 1.
TEST_F(NativeDrawHookTest, StripTrianglesFailingTheirTestsAreSkipped) {
  renderer->canDrawMesh = false;
  const std::vector<uint32_t> strip = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  struct Case {
    const char* what;
    uint32_t meshFlags;
    size_t triangles;
  };
  // Of the strip's 7 triangles: 3 is marked skipped, 4 to 6 meet a vertex outside the clip
  // volume, 2, 4 and 6 face away.
  for (const Case& c :
       {Case{"no tests", 1u << 9, 6}, Case{"clip test", 1u << 9 | 2, 3},
        Case{"back-face test", 1u << 9 | 1, 3}, Case{"both tests", 1u << 9 | 3, 2}}) {
    SCOPED_TRACE(c.what);
    HeldMeshes().clear();
    NativeMeshStore() = NativeMeshState();
    // This call only gets the mesh stored: it has packets and the renderer refuses meshes, so it
    // is left to them. Its calls are cleared before the second one, which has no packets and must
    // be drawn on the CPU.
    Call(RwCall(kCallCarriesMesh, c.meshFlags, strip));
    renderer->calls.clear();
    EXPECT_TRUE(Call(RwCall(kCallNoPackets, c.meshFlags, strip)));
    EXPECT_EQ(Triangles(), c.triangles);
  }
}

// Native verify on the GS model: the call drawn natively, its packets (the triangles the CPU
// evaluates) recorded instead of drawn, and compared at the end of their batch.
class NativeVerifyTest : public NativeDrawHookTest {
 protected:
  // The base constructor has already reset the hook, but before verify_ set the variable, so the
  // reset is repeated here.
  NativeVerifyTest() : verify_("PS2HOST_NATIVE_VERIFY", "1") {
    ResetNativeDrawHook();
    InstallGsHooks(bridge, gs, 2, false);
    // The GS model gets the same registers as the fixture's context, so a call sent through gs is
    // drawn into the same target as one sent through Call.
    gs.WriteRegister(0x4C, context.frame);    // FRAME_1
    gs.WriteRegister(0x40, context.scissor);  // SCISSOR_1
    gs.WriteRegister(0x4E, context.zbuf);     // ZBUF_1
    // A 1 makes the primitive's attributes come from PRIM, the register that Packets writes first.
    gs.WriteRegister(0x1A, 1);                // PRMODECONT
  }
  // This global hook isn't among the state the base destructor clears, so it is removed here
  // before the fixture's bridge goes away.
  ~NativeVerifyTest() override { RendererPictureHook() = nullptr; }

  // The packets of a room call: one A+D write per register, PRIM first.
  static std::vector<uint32_t> Packets(const std::vector<RoomVertex>& vertices,
                                       const std::vector<uint32_t>& indices, float xShift) {
    gs::testing::GifWords gif;
    std::vector<std::pair<uint32_t, uint64_t>> writes = {{0x00, 3}};
    for (uint32_t i : indices) {
      const RoomVertex& v = vertices[i];
      // RGBAQ: the colour bytes with alpha 128, and Q = 1.0 in the upper word. It is written
      // before the position because the XYZ2 write completes the vertex with the colour set at
      // that moment.
      writes.push_back({0x01, static_cast<uint32_t>(v.r) | static_cast<uint32_t>(v.g) << 8 |
                                  static_cast<uint32_t>(v.b) << 16 | 128u << 24 |
                                  uint64_t{Bits(1.0f)} << 32});
      // Positions are in sixteenths of a pixel: x = 10 becomes 160, or 176 with a shift of 1.
      const uint32_t x = static_cast<uint32_t>((v.x + xShift) * 16),
                     y = static_cast<uint32_t>(v.y * 16);
      writes.push_back({0x05, x | uint64_t{y} << 16});
    }
    gif.RegistersAd(writes, true);
    return gif.words;
  }
  // The native call must come first: it evaluates the triangles that the packets after it are
  // compared with. Verify reports on stderr, so the output is captured and added to the log.
  void Run(const std::vector<uint32_t>& call, const std::vector<uint32_t>& packets) {
    ::testing::internal::CaptureStderr();
    gs.NativeDraw(call.data(), static_cast<uint32_t>(call.size()), false);
    ApplyGifRun(gs, 1, packets.data(), static_cast<uint32_t>(packets.size()), 0);
    log += ::testing::internal::GetCapturedStderr();
  }

  ScopedEnvironment verify_;
};

TEST_F(NativeVerifyTest, PacketsOfTheSameTrianglesAgreeAndMovedOnesDiffer) {
  std::vector<uint32_t> call = RoomCall(kRoomKey, kCallCarriesMesh, kSquare, kSquareIndices);
  // Call passes the primitive as an argument, but gs.NativeDraw gets only the words, so the
  // placeholder of all ones is replaced here.
  call[3] = 3;  // PRIM: triangles
  call[4] = 0;
  Run(call, Packets(kSquare, kSquareIndices, 0));
  EXPECT_EQ(NativeDraws(), 1u);
  EXPECT_EQ(Triangles(), 0u);  // the packets were recorded, not drawn
  EXPECT_EQ(NativeMeshStore().batches, 1u);
  EXPECT_EQ(NativeMeshStore().triangles, 2u);
  EXPECT_EQ(NativeMeshStore().batchesDifferent, 0u) << log;
  // The packets one pixel to the right of what the mesh draws.
  call[0] = 0;
  // The flags are now 0, so the held mesh is drawn again unmoved while the packets shift by 16
  // units. Both sides still have six vertices, so the difference has to be found in the positions.
  Run(call, Packets(kSquare, kSquareIndices, 1));
  EXPECT_EQ(NativeMeshStore().batches, 2u);
  EXPECT_EQ(NativeMeshStore().batchesDifferent, 1u);
  EXPECT_NE(log.find("[gpu] native verify: batch 2 differs - 6 vertices made, 6 held; made "),
            std::string::npos)
      << log;
}

// The room call evaluated for verify; true when its mesh was found.
bool EvaluatedForVerify(const gs::ContextRegisters& context) {
  // The reset makes the hook take up the verify mode set by the caller. The hook is then called
  // directly, with no packets after it, so the batch stays open and the evaluated vertices can
  // still be inspected.
  ResetNativeDrawHook();
  const std::vector<uint32_t> call = RoomCall(kRoomKey, kCallCarriesMesh, kSquare, kSquareIndices);
  gs::Gs::NativeCall c{};
  c.prim = 3;
  c.context = &context;
  c.words = call.data();
  c.wordCount = static_cast<uint32_t>(call.size());
  NativeDrawHook(c);
  return NativeMeshStore().meshFound == 1;
}

TEST_F(NativeVerifyTest, OtherwiseTheVusReciprocalRootsAreTaken) {
  EXPECT_TRUE(EvaluatedForVerify(context));
  // One vertex for each index, not for each of the four mesh vertices.
  EXPECT_EQ(NativeMeshStore().evaluated.size(), 6u);
  EXPECT_EQ(NativeMeshStore().rsqrtShaderChecks, 0u);
}

TEST_F(NativeDrawHookTest, ShaderVerifyTakesTheShadersReciprocalRoots) {
  // The evaluation reads the mode once per process: it runs in a fresh one. One root a mesh
  // vertex is compared (they agree here: both are 1 / sqrt rounded toward zero).
  const ScopedEnvironment shader("PS2HOST_NATIVE_VERIFY", "shader");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Four roots are compared, one for each mesh vertex, while six vertices are evaluated, one for
  // each index. The child reports all of this through its exit code.
  EXPECT_EXIT(
      {
        const bool found = EvaluatedForVerify(context);
        const NativeMeshState& store = NativeMeshStore();
        std::exit(found && store.rsqrtShaderChecks == 4 && store.rsqrtMismatches == 0 &&
                          store.evaluated.size() == 6
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The texture coordinate s is taken as raw bits, which lets a case pass a NaN unchanged. Q is 1.0,
// and the fields not set here keep their defaults, so two calls with equal arguments compare
// equal.
gs::Vertex V(float x, float y, uint32_t s = 0) {
  gs::Vertex v;
  v.x = x;
  v.y = y;
  v.s = s;
  v.q = Bits(1.0f);
  return v;
}

TEST(NativeVerifyCheck, ComparesEachTriangleUpToItsOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  gs::Vertex withUv = V(2, 0);
  withUv.u = 5;
  withUv.v = 9;
  gs::Vertex otherFog = V(2, 0);
  otherFog.fog = 1;
  struct Case {
    const char* what;
    std::vector<gs::Vertex> made, held;
    bool differs;
  };
  // Vertices may change places within a group of three but not across groups: the swapped case has
  // the same six vertices on both sides and still differs. Floats are compared by value, so a NaN
  // with identical bits on both sides is a difference, even in a list too short for a whole
  // triangle.
  const std::vector<Case> cases = {
      {"the same", {V(0, 0), V(1, 0), V(2, 0)}, {V(0, 0), V(1, 0), V(2, 0)}, false},
      {"rotated within the triangle",
       {V(0, 0), V(1, 0), V(2, 0)},
       {V(1, 0), V(2, 0), V(0, 0)},
       false},
      {"U and V not compared", {V(0, 0), V(1, 0), V(2, 0)}, {V(0, 0), V(1, 0), withUv}, false},
      {"a vertex from the next triangle",
       {V(0, 0), V(1, 0), V(2, 0), V(3, 0), V(4, 0), V(5, 0)},
       {V(0, 0), V(1, 0), V(3, 0), V(2, 0), V(4, 0), V(5, 0)},
       true},
      {"fog differs", {V(0, 0), V(1, 0), V(2, 0)}, {V(0, 0), V(1, 0), otherFog}, true},
      {"a NaN equals nothing", {V(0, 0), V(nan, 0), V(2, 0)}, {V(0, 0), V(nan, 0), V(2, 0)}, true},
      {"a NaN texture coordinate",
       {V(0, 0), V(1, 0, Bits(nan))},
       {V(0, 0), V(1, 0, Bits(nan))},
       true},
      {"sizes differ", {V(0, 0), V(1, 0), V(2, 0)}, {V(0, 0), V(1, 0)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NativeMeshState& store = NativeMeshStore();
    store = NativeMeshState();
    // The batch is opened by hand: both vertex lists are filled and meshFound is set to 1, the
    // state that a native call and its packets would leave behind.
    store.evaluated = c.made;
    store.recorded = c.held;
    store.meshFound = 1;
    ::testing::internal::CaptureStderr();
    NativeVerifyCheck();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.batches, 1u);
    EXPECT_EQ(store.batchesDifferent, c.differs ? 1u : 0u);
    // Checking closes the batch by clearing meshFound, which is why the second check below counts
    // nothing.
    EXPECT_EQ(store.meshFound, 0);
    EXPECT_EQ(err.find("batch 1 differs") != std::string::npos, c.differs) << err;
    NativeVerifyCheck();  // closed: nothing more
    EXPECT_EQ(store.batches, 1u);
  }
  // This test has no fixture to clean up after it, so the shared store is emptied here.
  NativeMeshStore() = NativeMeshState();
}

TEST(NativeVerifyCheck, ReportsTheFirstDifferingVertexAndItsTriangle) {
  NativeMeshState& store = NativeMeshStore();
  store = NativeMeshState();
  store.evaluated = {V(0, 0), V(1, 0), V(2, 0)};
  store.recorded = {V(0, 0), V(1, 0), V(3, 0)};
  store.meshFound = 1;
  gs::Gs::DrawCall call{};
  const gs::Vertex extra[4] = {V(7, 7), V(8, 8), V(9, 9), V(10, 10)};
  call.vertices = extra;
  call.vertexCount = 4;
  // Only whole triangles are recorded: of four vertices the fourth is dropped, and the list grows
  // from 3 to 6. The extra three are then cut off so that the report covers the original triangle
  // alone.
  NativeVerifyRecord(call);  // the first three vertices join the held list
  EXPECT_EQ(store.recorded.size(), 6u);
  store.recorded.resize(3);
  ::testing::internal::CaptureStderr();
  NativeVerifyCheck();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The report names the made vertex that has no match, x = 40000000 (2.0), and then all three
  // vertices of the held triangle, whose last x is 40400000 (3.0). Floats are printed as their
  // bits, so the whole text can be compared exactly.
  EXPECT_EQ(err,
            "[gpu] native verify: batch 1 differs - 3 vertices made, 3 held; made 40000000 "
            "00000000 z 0 rgba 00000000 stq 00000000 00000000 3F800000 f 0; held 00000000 00000000 "
            "z 0 rgba 00000000 stq 00000000 00000000 3F800000 f 0; held 3F800000 00000000 z 0 rgba "
            "00000000 stq 00000000 00000000 3F800000 f 0; held 40400000 00000000 z 0 rgba 00000000 "
            "stq 00000000 00000000 3F800000 f 0\n");
  store.meshFound = 0;
  NativeVerifyRecord(call);  // no batch open: nothing recorded
  // The check leaves the recorded list as it was, so 3 is the size from before and shows that the
  // closed batch took nothing.
  EXPECT_EQ(store.recorded.size(), 3u);
  store = NativeMeshState();
}

TEST_F(NativeDrawHookTest, ReplayedMeshesAreUploadedOnceWhenTheirCountsFit) {
  struct Case {
    const char* what;
    uint64_t key;
    std::vector<uint32_t> words;
    std::vector<uint64_t> upload;  // key, vertices, indices; empty: none
  };
  // A room record needs 2 + 4 * 2 + 3 = 13 words; the second case has 12. In the third, 4 *
  // 0x40000000 wraps to 0 and 2 + 0xFFFFFFFE wraps to 0 as well, so a 32-bit sum would accept four
  // words. The nine character words make two whole vertices, and the odd word is not counted.
  const std::vector<Case> cases = {
      {"room: two vertices and three indices",
       kRoomKey,
       {2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 1},
       {kRoomKey, 2, 3}},
      {"room: shorter than its header says", kRoomKey, {2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1}, {}},
      {"room: counts wrapping in 32 bits", kRoomKey, {0x40000000, 0xFFFFFFFE, 1, 2}, {}},
      {"room: no header", kRoomKey, {7}, {}},
      {"characters: vertices only",
       kCharacterKey,
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {kCharacterKey, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldMeshes().clear();
    NativeMeshStore() = NativeMeshState();
    renderer->calls.clear();
    ReplayNativeMesh(c.key, c.words.data(), static_cast<uint32_t>(c.words.size()));
    const auto uploads = renderer->Named("UploadMesh");
    // A record that doesn't fit must leave no trace: no upload, no stored copy and no held key, so
    // a later good record for that key can still be sent.
    if (c.upload.empty()) {
      EXPECT_TRUE(uploads.empty());
      EXPECT_TRUE(NativeMeshStore().held.empty());
      EXPECT_TRUE(HeldMeshes().empty());
      continue;
    }
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].args, c.upload);
    // The words are stored complete, including the ninth character word that the upload's vertex
    // count leaves out.
    EXPECT_EQ(NativeMeshStore().held.at(c.key), c.words);
    // A held key is not sent again.
    ReplayNativeMesh(c.key, c.words.data(), static_cast<uint32_t>(c.words.size()));
    EXPECT_EQ(renderer->Count("UploadMesh"), 1u);
  }
}

TEST_F(NativeDrawHookTest, NothingIsTakenOutsideTheModeWhereTheGpuDraws) {
  bridge.instead = false;
  EXPECT_FALSE(
      Call(RoomCall(kRoomKey, kCallCarriesMesh | kCallNoPackets, kSquare, kSquareIndices)));
  // Four words are one whole character vertex, so this mesh would be uploaded in the other mode;
  // only bridge.instead holds it back.
  ReplayNativeMesh(kCharacterKey, kSquareIndices.data(), 4);
  EXPECT_TRUE(renderer->calls.empty());
  EXPECT_TRUE(HeldMeshes().empty());
  bridge.instead = true;
  // Back in the drawing mode, a call of six words is still turned down: the shortest header built
  // in native_calls.h takes seven.
  std::vector<uint32_t> six(6, 0);
  EXPECT_FALSE(Call(six));
}

}  // namespace
}  // namespace ps2host
