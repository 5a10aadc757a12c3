/*
 * Draws meshes handed over as one block of words instead of as GS packets. NativeDrawHook checks
 * the call, keeps any mesh it carries both on the GPU and in a CPU store, then sends a triangle
 * covering the scissor through RouteDraw while the call is published in the routing state. If that
 * draws nothing and the call has no packets, one of four CPU paths turns the stored mesh into GS
 * vertices and routes those. Ready-made vertex lists skip all of this. With verification on, the
 * room class is also evaluated on the CPU and compared with the triangles recorded from the
 * packets.
 */
#include "gpu_bridge/native_draw_hook.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "gpu/gs_renderer.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/native_mesh_eval.h"
#include "gpu_bridge/native_vertex_kernels.h"
#include "platform/process.h"

namespace ps2host {
namespace {

// Flag bits of a call's first word.
constexpr uint32_t kCarriesMesh = 1u << 0;
constexpr uint32_t kForgetClass = 1u << 1;
constexpr uint32_t kNoPackets = 1u << 2;
constexpr uint32_t kCharacterClass = 1u << 8;
constexpr uint32_t kRwKind = 1u << 9;
constexpr uint32_t kGenericKind = 1u << 10;
constexpr uint32_t kVertexList = 1u << 11;
// Bits of an rw mesh's flag word.
constexpr uint32_t kRwBackFaceTest = 1u << 0;
constexpr uint32_t kRwClipTest = 1u << 1;
constexpr uint32_t kRwLit = 1u << 8;
constexpr uint32_t kRwStrip = 1u << 9;

constexpr uint64_t kRoomWords = 201;       // the room class's parameters end here
constexpr uint64_t kRoomMeshWords = 203;   // its mesh's vertices start here
constexpr uint64_t kGenericRecord = 16;    // words of a generic mesh's vertex
constexpr uint64_t kRwRecord = 12;         // words of an rw mesh's vertex
constexpr uint64_t kCharacterRecord = 20;  // words of a character mesh's vertex
constexpr uint64_t kMatrixQuadword = 44;   // the characters' first matrix, in the parameters

// Switches from the environment; read tells whether they have been fetched yet.
struct HookFlags {
  bool read = false;
  bool fallback = false;
  bool drawLog = false;
  bool verify = false;
};

// Counters and switches of the hook, kept in one static object so that ResetNativeDrawHook can
// clear them together.
struct HookState {
  HookFlags flags;
  // Number of synthetic sources given out. They count down from 2^64 - 2, far from small version
  // numbers.
  uint64_t synthetic = 0;
  uint64_t drawn = 0;
  uint64_t left = 0;
  uint64_t fallbacks = 0;
};

HookState& State() {
  static HookState state;
  return state;
}

const HookFlags& Flags() {
  HookFlags& f = State().flags;
  // The environment is looked at once, on first use, and only for whether each variable can be
  // fetched. ResetNativeDrawHook clears read, so the next call looks again.
  if (!f.read) {
    std::string value;
    f.fallback = platform::GetEnvironment("PS2HOST_NATIVE_FALLBACK", &value);
    f.drawLog = platform::GetEnvironment("PS2HOST_NATIVE_DRAW_LOG", &value);
    f.verify = platform::GetEnvironment("PS2HOST_NATIVE_VERIFY", &value);
    f.read = true;
  }
  return f;
}

// Each draw the hook makes has a source of its own, never a register version of the model's.
uint64_t SyntheticSource() { return ~uint64_t{1} - State().synthetic++; }

// Positions have four fraction bits: 0x8010 with offset 0x8000 is 16 sixteenths, so pixel 1.0. The
// subtraction is signed, so points left of or above the offset come out negative.
float PixelFrom(uint32_t fixed, uint32_t offset) {
  return static_cast<float>(static_cast<int32_t>(fixed & 0xFFFF) - static_cast<int32_t>(offset)) *
         0.0625f;
}

// Turns an evaluated vertex into the model's form. Fog comes separately because the paths scale it
// differently: RwPath passes it as it is, CharactersPath drops four bits first.
gs::Vertex Converted(const NativeEvaluatedVertex& e, uint32_t xo, uint32_t yo, uint8_t fog) {
  gs::Vertex v;
  v.x = PixelFrom(e.x, xo);
  v.y = PixelFrom(e.y, yo);
  // Drops four fraction bits and keeps 24: 0x12345670 becomes 0x234567.
  v.z = (e.z >> 4) & 0xFFFFFF;
  v.r = static_cast<uint8_t>(e.r);
  v.g = static_cast<uint8_t>(e.g);
  v.b = static_cast<uint8_t>(e.b);
  v.a = static_cast<uint8_t>(e.a);
  // The texture coordinates keep their float bits in integer fields; a numeric conversion would
  // destroy them.
  v.s = std::bit_cast<uint32_t>(e.s);
  v.t = std::bit_cast<uint32_t>(e.t);
  v.q = std::bit_cast<uint32_t>(e.q);
  v.fog = fog;
  return v;
}

float F(uint32_t bits) { return std::bit_cast<float>(bits); }

// The current native call for routing, for the length of one covering triangle.
class CurrentNativeCall {
 public:
  explicit CurrentNativeCall(NativeCallContext* context) { TheRoutingState().native = context; }
  // Sets null, not an earlier pointer, so two of these must not overlap.
  ~CurrentNativeCall() { TheRoutingState().native = nullptr; }
  CurrentNativeCall(const CurrentNativeCall&) = delete;
  CurrentNativeCall& operator=(const CurrentNativeCall&) = delete;
};

// Each triangle is a draw with its own source. Vertices left over after the last full triple are
// ignored.
void RouteTriangles(const gs::Gs::NativeCall& call, const std::vector<gs::Vertex>& list) {
  for (size_t i = 0; i + 3 <= list.size(); i += 3) {
    const gs::Gs::DrawCall draw{call.prim, call.context, call.texa, list.data() + i,
                                3,         call.fogcol,  call.pabe, SyntheticSource()};
    RouteDraw(draw, 0);
  }
}

// A whole run: through the model's draw-run hook when one is installed, else primitive by
// primitive through routing.
void DrawRun(const gs::Gs::NativeCall& call, const std::vector<gs::Vertex>& list,
             uint32_t perPrimitive) {
  const uint32_t primitives = static_cast<uint32_t>(list.size() / perPrimitive);
  if (primitives == 0) return;
  GpuBridge* bridge = TheGpuBridge();
  // One source for the whole run, shared by its primitives also when they are routed one by one
  // below.
  const uint64_t source = SyntheticSource();
  if (bridge != nullptr && bridge->gs != nullptr && bridge->gs->drawRunHook) {
    const gs::Gs::DrawRunCall run{call.prim,  call.context, call.texa, list.data(), perPrimitive,
                                  primitives, call.fogcol,  call.pabe, source};
    bridge->gs->drawRunHook(run);
    return;
  }
  for (uint32_t p = 0; p < primitives; ++p) {
    const gs::Gs::DrawCall draw{
        call.prim,    call.context, call.texa, list.data() + size_t{p} * perPrimitive,
        perPrimitive, call.fogcol,  call.pabe, source};
    RouteDraw(draw, 0);
  }
}

// Word 5 is the vertices per primitive, word 6 the primitive count, and the vertices follow from
// word 7, eight words each. Two triangles need 3 * 2 * 8 + 7 = 55 words; a shorter call is
// declined before anything is drawn.
bool VertexList(const gs::Gs::NativeCall& call) {
  const uint32_t* w = call.words;
  const uint64_t n = call.wordCount;
  const uint64_t per = w[5];
  const uint64_t count = w[6];
  if ((per != 2 && per != 3) || count == 0 || n < per * count * 8 + 7) return false;
  static thread_local std::vector<gs::Vertex> list;
  list.clear();
  list.reserve(per * count);
  for (uint64_t i = 0; i < per * count; ++i) {
    const uint32_t* in = w + 7 + 8 * i;
    gs::Vertex v;
    v.x = F(in[0]);
    v.y = F(in[1]);
    v.z = in[2];
    // The colour is packed with red lowest: 0x80402010 is red 10, green 20, blue 40 and alpha 80
    // in hex.
    v.r = static_cast<uint8_t>(in[3]);
    v.g = static_cast<uint8_t>(in[3] >> 8);
    v.b = static_cast<uint8_t>(in[3] >> 16);
    v.a = static_cast<uint8_t>(in[3] >> 24);
    v.s = in[4];
    v.t = in[5];
    v.q = in[6];
    v.fog = static_cast<uint8_t>(in[7]);
    list.push_back(v);
  }
  DrawRun(call, list, static_cast<uint32_t>(per));
  return true;
}

// The room class's mesh in the call: its vertex and index counts, when the call holds it whole.
struct RoomMesh {
  uint64_t vertices = 0;
  uint64_t indices = 0;
};
std::optional<RoomMesh> RoomMeshOf(const uint32_t* w, uint64_t n) {
  if (n < kRoomMeshWords) return std::nullopt;
  const RoomMesh mesh{w[201], w[202]};
  // Counts are 32-bit but summed in 64 bits, so a huge one cannot wrap past the test. Vertices
  // take four words each: 10 of them with 12 indices need 203 + 40 + 12 = 255 words.
  if (n < mesh.indices + 4 * mesh.vertices + kRoomMeshWords) return std::nullopt;
  return mesh;
}

// The character classes' mesh in the call: where its vertex words start and their count / 4.
struct CharacterMesh {
  uint64_t first = 0;
  uint64_t vertices = 0;
};
std::optional<CharacterMesh> CharacterMeshOf(const uint32_t* w, uint64_t n) {
  // The vertex count stands after seven header words, the parameters (four words each) and the
  // indices. With w[5] = 60 and w[6] = 30, m is 270, so the count is w[277] and the vertices start
  // at w[278]. The first length test makes that count readable, the second covers the vertices.
  const uint64_t m = uint64_t{w[6]} + 4 * uint64_t{w[5]};
  if (n < m + 8) return std::nullopt;
  const CharacterMesh mesh{m + 8, w[m + 7]};
  if (n < m + 8 + 4 * mesh.vertices) return std::nullopt;
  return mesh;
}

// Drops one class of meshes from the GPU and from the CPU store. The top bit of the key tells the
// classes apart and is set for characters, so keys must be built with it.
void Forget(bool characterClass) {
  GpuBridge* bridge = TheGpuBridge();
  std::unordered_set<uint64_t>& held = HeldMeshes();
  for (auto it = held.begin(); it != held.end();) {
    if ((*it >> 63 != 0) != characterClass) {
      ++it;
      continue;
    }
    // Copied first, as the erase ends the life of the set's element.
    const uint64_t key = *it;
    it = held.erase(it);
    if (bridge != nullptr && bridge->renderer != nullptr) bridge->Renderer().RemoveMesh(key);
  }
  auto& stored = NativeMeshStore().held;
  for (auto it = stored.begin(); it != stored.end();) {
    if ((it->first >> 63 != 0) == characterClass) {
      it = stored.erase(it);
    } else {
      ++it;
    }
  }
}

void Upload(uint64_t key, const uint32_t* vertices, uint64_t vertexCount, const uint32_t* indices,
            uint64_t indexCount) {
  GpuBridge* bridge = TheGpuBridge();
  if (bridge == nullptr || bridge->renderer == nullptr) return;
  bridge->Renderer().UploadMesh(key, reinterpret_cast<const ps2gpu::GsMeshVertex*>(vertices),
                                vertexCount, indexCount != 0 ? indices : nullptr, indexCount);
  // Noted only after the upload. Without a renderer the key stays out of the set, so a later call
  // that carries the mesh can still upload it.
  HeldMeshes().insert(key);
}

// The room class's CPU evaluation into the store's evaluated list. The call's forget bit is
// taken off first: the hook has forgotten the room class itself, and the evaluation would drop
// the character meshes with it.
bool EvaluateRoom(const gs::Gs::NativeCall& call) {
  static thread_local std::vector<uint32_t> copy;
  // The call's words are const, so the flag is cleared in a copy, whose buffer is used again by
  // later calls.
  copy.assign(call.words, call.words + call.wordCount);
  copy[0] &= ~kForgetClass;
  bool found = false;
  // Has to stay alive across the evaluation, which runs under the rounding it sets.
  const TowardZeroRounding rounding;
  NativeVerifyEvaluate(copy.data(), call.wordCount, call.offsetX, call.offsetY, NativeMeshStore(),
                       found);
  return found;
}

void GenericPath(const gs::Gs::NativeCall& call, uint64_t key) {
  const uint32_t* w = call.words;
  const uint64_t n = call.wordCount;
  const uint64_t a = w[5], b = w[6];
  const auto& stored = NativeMeshStore().held;
  const auto found = stored.find(key);
  // At least 16 parameter rows of four words, a stored mesh, and a call long enough for seven
  // header words, the parameters and the indices.
  if (a < 16 || found == stored.end() || n < b + 4 * a + 7) return;
  const std::vector<uint32_t>& mesh = found->second;
  const uint64_t records = mesh.size() / kGenericRecord;
  const std::span<const uint32_t> parameters(w + 7, 4 * a);
  const uint32_t* indices = w + 7 + 4 * a;
  static thread_local std::vector<gs::Vertex> list;
  list.clear();
  for (uint64_t k = 2; k < b; k += 3) {
    const uint32_t triangle[3] = {indices[k - 2], indices[k - 1], indices[k]};
    // Indices come from the call, so one past the stored records drops its triangle before any
    // record is read.
    if (triangle[0] >= records || triangle[1] >= records || triangle[2] >= records) continue;
    gs::Vertex made[3];
    bool drawable = true;
    for (int i = 0; i < 3 && drawable; ++i) {
      uint32_t record[16];
      std::memcpy(record, mesh.data() + kGenericRecord * triangle[i], sizeof record);
      drawable = NativeVertexDirect(parameters, record, call.offsetX, call.offsetY, made[i]);
    }
    // A triangle goes in whole or not at all, which keeps the list a multiple of three for
    // DrawRun.
    if (drawable) list.insert(list.end(), made, made + 3);
  }
  if (!list.empty()) DrawRun(call, list, 3);
}

// The strips' triangle tests on records s .. s + 2; true when the triangle is dropped.
bool StripTriangleDropped(std::span<const uint32_t> p, const std::vector<uint32_t>& mesh,
                          uint64_t s, uint32_t f) {
  // This bit on the third record stops the strip from joining there, whatever the tests say.
  if ((mesh[kRwRecord * (s + 2) + 3] & 0x8000u) != 0) return true;
  if ((f & (kRwBackFaceTest | kRwClipTest)) == 0) return false;
  // The tests read the parameters up to p[56].
  if (p.size() <= 56) return true;
  const auto P = [&](int k) { return F(p[k]); };
  float sx[3], sy[3];
  bool outside = false;
  for (uint64_t i = 0; i < 3; ++i) {
    const uint32_t* r = mesh.data() + kRwRecord * (s + i);
    const float x = F(r[0]), y = F(r[1]), z = F(r[2]);
    // The parameters from 4 to 19 form a 4 x 4 matrix stored by columns; this is its fourth row,
    // the divisor of the projection.
    const float wc = x * P(7) + y * P(11) + z * P(15) + P(19);
    const float xc = x * P(4) + y * P(8) + z * P(12) + P(16);
    const float yc = x * P(5) + y * P(9) + z * P(13) + P(17);
    const float over = 1.0f / wc;
    sx[i] = xc * over + P(20);
    sy[i] = yc * over + P(21);
    const float aw = std::fabs(wc);
    for (const float c : {xc * P(33), yc * P(37), P(38) * wc + P(34)}) {
      // Written as a negated test so that a NaN also counts as outside.
      if (!(-aw <= c && c <= aw)) outside = true;
    }
  }
  if ((f & kRwClipTest) != 0 && outside) return true;
  if ((f & kRwBackFaceTest) != 0) {
    // Every second triangle of a strip winds the other way, so odd ones take their edges from
    // other corners to give the sign the same meaning.
    const float e = (s & 1) == 0
                        ? (sx[1] - sx[0]) * (sy[1] - sy[2]) - (sy[1] - sy[0]) * (sx[1] - sx[2])
                        : (sx[2] - sx[1]) * (sy[0] - sy[1]) - (sy[2] - sy[1]) * (sx[0] - sx[1]);
    // The sign adds 32 to a 16-bit counter, and a negative result drops the triangle. With 0x7FE0
    // in p[56], a negative e gives 0x8000, which is below zero as int16_t, while a positive e
    // leaves it above.
    const int away = std::signbit(e) ? 32 : 0;
    if (static_cast<int16_t>((p[56] & 0xFFFF) + away) < 0) return true;
  }
  return false;
}

void RwPath(const gs::Gs::NativeCall& call, uint64_t key) {
  const uint32_t* w = call.words;
  const uint64_t n = call.wordCount;
  const uint64_t a = w[5], b = w[6];
  const auto& stored = NativeMeshStore().held;
  const auto found = stored.find(key);
  // The flag word is p[2] and the index list follows the parameters: both inside the call.
  if (found == stored.end() || a == 0 || n < b + 4 * a + 7) return;
  const std::vector<uint32_t>& mesh = found->second;
  const uint64_t meshWords = mesh.size();
  const std::span<const uint32_t> p(w + 7, 4 * a);
  const std::span<const uint32_t> meshSpan(mesh);
  const uint32_t f = p[2];
  const uint32_t* indices = w + 7 + 4 * a;
  static thread_local std::vector<gs::Vertex> list;
  list.clear();
  {
    // Limited to this block, so the rounding is over before the triangles are routed.
    const TowardZeroRounding rounding;
    for (uint64_t k = 2; k < b; k += 3) {
      const uint32_t triangle[3] = {indices[k - 2], indices[k - 1], indices[k]};
      uint64_t records[3];
      bool fits = true;
      for (int i = 0; i < 3; ++i) {
        const uint64_t j = triangle[i];
        // Strip indices count corners of separate triangles: 0 1 2 3 4 5 become records 0 1 2 1 2
        // 3.
        records[i] = (f & kRwStrip) != 0 ? j - 2 * (j / 3) : j;
        fits = fits && (records[i] + 1) * kRwRecord <= meshWords;
      }
      if (!fits) continue;
      if ((f & kRwStrip) != 0) {
        const uint64_t s = triangle[0] / 3;
        // The tests read records s to s + 2, found from the first corner alone, so they need a
        // bound of their own besides the one on each corner.
        if ((s + 3) * kRwRecord > meshWords || StripTriangleDropped(p, mesh, s, f)) continue;
      }
      gs::Vertex made[3];
      bool drawable = true;
      for (int i = 0; i < 3 && drawable; ++i) {
        NativeEvaluatedVertex e;
        e.fog = 0;
        const uint32_t r = static_cast<uint32_t>(records[i]);
        // The strip bit decides before the lit bit; with neither set, the boned evaluation is
        // used.
        if ((f & kRwStrip) != 0) {
          drawable = NativeVertexFixedUv(p, meshSpan, r, e);
        } else if ((f & kRwLit) != 0) {
          drawable = NativeVertexFloatUv(p, meshSpan, r, e);
        } else {
          drawable = NativeVertexBoned(p, meshSpan, r, e);
        }
        made[i] = Converted(e, call.offsetX, call.offsetY, static_cast<uint8_t>(e.fog));
      }
      if (drawable) list.insert(list.end(), made, made + 3);
    }
  }
  RouteTriangles(call, list);
}

void RoomPath(const gs::Gs::NativeCall& call) {
  NativeMeshState& store = NativeMeshStore();
  static thread_local std::vector<gs::Vertex> list;
  // The list is copied here and not swapped, because NativeVerifyCheck still compares it later.
  if (Flags().verify) {
    // Evaluated already for verify, from the same words under the same rounding.
    list = store.evaluated;
  } else {
    const uint8_t open = store.meshFound;
    EvaluateRoom(call);
    list.swap(store.evaluated);
    store.evaluated.clear();
    // Puts back the value from before the evaluation, so this path neither opens nor closes a
    // verify batch.
    store.meshFound = open;
  }
  RouteTriangles(call, list);
  // Post-increment: the message comes with the first fallback and then with each 10000th after it,
  // so it shows 1, 10001 and so on.
  const uint64_t before = State().fallbacks++;
  if (before % 10000 == 0) {
    std::fprintf(stderr,
                 "[gpu] native draws: %llu declined with no packet, drawn from the CPU's copy\n",
                 static_cast<unsigned long long>(State().fallbacks));
  }
}

void CharactersPath(const gs::Gs::NativeCall& call, uint64_t key) {
  const uint32_t* w = call.words;
  const uint64_t n = call.wordCount;
  const uint64_t a = w[5], b = w[6];
  const auto& stored = NativeMeshStore().held;
  const auto found = stored.find(key);
  // The index list follows the parameters; w[109] and w[110] are read for every vertex.
  if (found == stored.end() || b < 3 || n < 111 || n < b + 4 * a + 7) return;
  const std::vector<uint32_t>& mesh = found->second;
  const uint64_t records = mesh.size() / kCharacterRecord;
  const std::span<const uint32_t> p(w + 7, 4 * a);
  const uint32_t* indices = w + 7 + 4 * a;
  const uint32_t base = w[109] & 0xFFFF;
  const bool blended = (w[109] >> 16 & 1) != 0;
  const uint8_t alpha = static_cast<uint8_t>(w[110]);
  // The matrix of address m: four quadwords of the parameters, or null when outside them.
  const auto matrix = [&](uint32_t m, uint64_t quadwords) -> const uint32_t* {
    if (m < base) return nullptr;
    const uint64_t first = 4 * (kMatrixQuadword + (m - base));
    // For m = base + 4 the matrix starts at parameter word 4 * 48 = 192, and four quadwords need
    // 208 words. Addresses below base have been turned away already, so the subtraction cannot
    // wrap.
    return first + 4 * quadwords <= p.size() ? p.data() + first : nullptr;
  };
  static thread_local std::vector<gs::Vertex> list;
  list.clear();
  {
    const TowardZeroRounding rounding;
    for (uint64_t k = 0; k + 2 < b; k += 3) {
      gs::Vertex made[3];
      bool drawable = true;
      for (int i = 0; i < 3 && drawable; ++i) {
        const uint32_t j = indices[k + i];
        // Indices 0 and 1 name vertices already transformed and sent in the call, 12 words each
        // from w[111]; the mesh's own first two records are not read. Index 1 takes w[123] to
        // w[134], hence the test for 135 words.
        if (j < 2) {
          // The two kept vertices end at w[134].
          if (n < 123 + 12 * uint64_t{j}) {
            drawable = false;
            break;
          }
          const uint32_t* kept = w + 111 + 12 * j;
          NativeEvaluatedVertex e;
          e.s = F(kept[0]);
          e.t = F(kept[1]);
          e.q = F(kept[2]);
          e.r = kept[4];
          e.g = kept[5];
          e.b = kept[6];
          e.a = kept[7];
          e.x = kept[8];
          e.y = kept[9];
          e.z = kept[10];
          made[i] = Converted(e, call.offsetX, call.offsetY, static_cast<uint8_t>(kept[11] >> 4));
          continue;
        }
        if (j >= records) {
          drawable = false;
          break;
        }
        const uint32_t* record = mesh.data() + kCharacterRecord * j;
        // The first 12 words of a record feed the evaluation; words 12 to 15 hold matrix addresses
        // and 16 to 19 the weights.
        uint32_t vertex[12];
        std::memcpy(vertex, record, sizeof vertex);
        float m[16] = {};
        float normal[16] = {};
        if (!blended) {
          const uint32_t* first = matrix(record[12] & 0xFFFF, 4);
          // The normal's matrix is three quadwords, so its last four values stay zero from the
          // initialiser.
          const uint32_t* second = matrix(record[13] & 0xFFFF, 3);
          if (first == nullptr || second == nullptr) {
            drawable = false;
            break;
          }
          for (int e = 0; e < 16; ++e) m[e] = F(first[e]);
          for (int e = 0; e < 12; ++e) normal[e] = F(second[e]);
        } else {
          const uint32_t* bones[4];
          // All four matrices must lie inside the parameters, even one whose weight is zero, as
          // the sum below reads each of them.
          for (int k4 = 0; k4 < 4 && drawable; ++k4) {
            bones[k4] = matrix(record[12 + k4] & 0xFFFF, 4);
            drawable = bones[k4] != nullptr;
          }
          if (!drawable) break;
          for (int e = 0; e < 16; ++e) {
            // Element by element, with weights 0.5, 0.5, 0 and 0 the result is the mean of the
            // first two matrices. The sum starts from bone 0 and goes up; float results depend on
            // that order.
            float sum = F(bones[0][e]) * F(record[16]);
            for (int k4 = 1; k4 < 4; ++k4) sum = sum + F(bones[k4][e]) * F(record[16 + k4]);
            m[e] = sum;
          }
          std::copy(m, m + 16, normal);
        }
        NativeEvaluatedVertex e;
        drawable = NativeVertexBlended(p, vertex, m, normal, blended, e);
        // Set after the evaluation, so the call's alpha replaces whatever was there.
        e.a = alpha;
        made[i] = Converted(e, call.offsetX, call.offsetY, static_cast<uint8_t>(e.fog >> 4));
      }
      if (drawable) list.insert(list.end(), made, made + 3);
    }
  }
  RouteTriangles(call, list);
}

// Bits are not compared for positions and texture coordinates, so 0.0 and -0.0 count as equal.
bool SameVertex(const gs::Vertex& a, const gs::Vertex& b) {
  // Floats compared as floats: a NaN equals nothing.
  return a.x == b.x && a.y == b.y && F(a.s) == F(b.s) && F(a.t) == F(b.t) && F(a.q) == F(b.q) &&
         a.z == b.z && a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a && a.fog == b.fog;
}

void PrintVertex(const char* name, const gs::Vertex& v) {
  std::fprintf(stderr, "; %s %08X %08X z %X rgba %02X%02X%02X%02X stq %08X %08X %08X f %u", name,
               std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y), v.z, v.r, v.g, v.b, v.a,
               v.s, v.t, v.q, v.fog);
}

}  // namespace

NativeMeshState& NativeMeshStore() { return NativeMeshes(); }

bool NativeVerifyOn() { return Flags().verify; }

NativeDrawCounts TheNativeDrawCounts() {
  const HookState& s = State();
  return {s.drawn, s.left, s.fallbacks};
}

void ResetNativeDrawHook() {
  // Synthetic sources go on falling: one given again could pass for the routing memo's version.
  const uint64_t synthetic = State().synthetic;
  State() = HookState{};
  State().synthetic = synthetic;
}

// Returns true when the hook has dealt with the call and false when the draw is left to its
// packets. Seven words are the least it accepts, as the key and the counts lie in w[1] to w[6].
bool NativeDrawHook(const gs::Gs::NativeCall& call) {
  GpuBridge* bridge = TheGpuBridge();
  if (bridge == nullptr || !bridge->instead || bridge->renderer == nullptr ||
      call.words == nullptr || call.context == nullptr || call.wordCount < 7) {
    return false;
  }
  const uint32_t* w = call.words;
  const uint64_t n = call.wordCount;
  const uint32_t flags = w[0];
  if ((flags & kVertexList) != 0) return VertexList(call);

  // Word 2 is the high half: 0x80000001 there and 5 in word 1 make 0x8000000100000005, a key whose
  // top bit marks a character mesh.
  const uint64_t key = (uint64_t{w[2]} << 32) | w[1];
  const bool characterClass = (flags & kCharacterClass) != 0;
  // Before the mesh is taken in, so a call that both forgets and carries keeps its own mesh.
  if ((flags & kForgetClass) != 0) Forget(characterClass);
  if (!characterClass && n < kRoomWords) return false;
  if ((flags & kCarriesMesh) != 0) {
    NativeMeshState& store = NativeMeshStore();
    const bool held = HeldMeshes().count(key) != 0;
    if (!characterClass) {
      if (const std::optional<RoomMesh> mesh = RoomMeshOf(w, n)) {
        const uint32_t* vertices = w + kRoomMeshWords;
        if (!held)
          Upload(key, vertices, mesh->vertices, vertices + 4 * mesh->vertices, mesh->indices);
        // The GPU upload is skipped for a held key, but the CPU copy is renewed each time. It
        // starts at the two counts, the same layout ReplayNativeMesh expects for this class.
        store.held[key].assign(w + kRoomWords, vertices + 4 * mesh->vertices + mesh->indices);
      }
    } else if (const std::optional<CharacterMesh> mesh = CharacterMeshOf(w, n)) {
      const uint32_t* vertices = w + mesh->first;
      if (!held) Upload(key, vertices, mesh->vertices, nullptr, 0);
      store.held[key].assign(vertices, vertices + 4 * mesh->vertices);
    }
  }

  const HookFlags& hookFlags = Flags();
  if (hookFlags.verify && !characterClass) {
    NativeMeshState& store = NativeMeshStore();
    store.recorded.clear();
    // Opens the batch: NativeVerifyRecord adds to it while meshFound is 1, and NativeVerifyCheck
    // closes it.
    store.meshFound = EvaluateRoom(call) ? 1 : 0;
  }

  // A triangle twice the scissor's size each way covers all of it: routing then prepares the
  // target and texture for whatever the mesh may draw.
  const uint64_t scissor = call.context->scissor;
  const float x0 = static_cast<float>(scissor & 0x7FF);
  const float x1 = static_cast<float>(scissor >> 16 & 0x7FF);
  const float y0 = static_cast<float>(scissor >> 32 & 0x7FF);
  const float y1 = static_cast<float>(scissor >> 48 & 0x7FF);
  gs::Vertex cover[3];
  cover[0].x = x0;
  cover[0].y = y0;
  // The scissor's bounds are inclusive, hence the + 1. For 0 to 639 by 0 to 447 the corners are
  // (0, 0), (1280, 0) and (0, 896), and the long edge passes exactly through (640, 448).
  cover[1].x = x0 + 2.0f * (x1 - x0 + 1.0f);
  cover[1].y = y0;
  cover[2].x = x0;
  cover[2].y = y0 + 2.0f * (y1 - y0 + 1.0f);
  for (gs::Vertex& v : cover) v.q = std::bit_cast<uint32_t>(1.0f);

  NativeCallContext context;
  context.words = w;
  context.wordCount = call.wordCount;
  context.xOffset = call.offsetX;
  context.yOffset = call.offsetY;
  const bool noPackets = (flags & kNoPackets) != 0;
  // With the fallback switch on, a call without packets skips routing, which sends it down a CPU
  // path every time.
  if (!(noPackets && hookFlags.fallback)) {
    const CurrentNativeCall current(&context);
    const gs::Gs::DrawCall draw{call.prim, call.context, call.texa, cover,
                                3,         call.fogcol,  call.pabe, SyntheticSource()};
    RouteDraw(draw, 0);
  }
  if (noPackets && context.drawn == 0) {
    if ((flags & kGenericKind) != 0) {
      GenericPath(call, key);
    } else if ((flags & kRwKind) != 0) {
      RwPath(call, key);
    } else if (!characterClass) {
      RoomPath(call);
    } else {
      CharactersPath(call, key);
    }
    // Counts as drawn even if the path made no triangle: with no packets behind the call there is
    // nothing to leave the draw to.
    context.drawn = 1;
  }

  HookState& state = State();
  if (context.drawn != 0) {
    ++state.drawn;
  } else {
    ++state.left;
  }
  if (hookFlags.drawLog && (state.drawn + state.left) % 50000 == 0) {
    std::fprintf(stderr,
                 "[gpu] native draws: %llu drawn, %llu left to their packets; %zu meshes held\n",
                 static_cast<unsigned long long>(state.drawn),
                 static_cast<unsigned long long>(state.left), HeldMeshes().size());
  }
  return context.drawn != 0;
}

void NativeVerifyRecord(const gs::Gs::DrawCall& call) {
  NativeMeshState& store = NativeMeshStore();
  if (store.meshFound == 0 || call.vertices == nullptr) return;
  const uint32_t count = std::min(call.vertexCount, 3u);
  store.recorded.insert(store.recorded.end(), call.vertices, call.vertices + count);
}

void NativeVerifyCheck() {
  NativeMeshState& store = NativeMeshStore();
  if (store.meshFound == 0) return;
  // Closed at once, so a second check without a new batch does nothing.
  store.meshFound = 0;
  ++store.batches;
  store.triangles += store.recorded.size() / 3;
  const std::vector<gs::Vertex>& made = store.evaluated;
  const std::vector<gs::Vertex>& held = store.recorded;
  // Different sizes already decide the matter; the loop is skipped and the report then gives only
  // the two counts.
  bool same = made.size() == held.size();
  size_t differing = 0;
  for (size_t i = 0; same && i < made.size(); ++i) {
    // Corners may come in another order within a triangle, so vertex 7 is compared with 6, 7 and
    // 8.
    const size_t first = 3 * (i / 3);
    bool found = false;
    for (size_t k = first; k < first + 3 && k < held.size() && !found; ++k) {
      found = SameVertex(made[i], held[k]);
    }
    if (!found) {
      same = false;
      differing = i;
    }
  }
  if (!same) {
    ++store.batchesDifferent;
    // Only the first eight differences are printed in detail; later ones are just counted.
    if (store.batchesDifferent <= 8) {
      std::fprintf(stderr, "[gpu] native verify: batch %llu differs - %zu vertices made, %zu held",
                   static_cast<unsigned long long>(store.batches), made.size(), held.size());
      if (made.size() == held.size()) {
        PrintVertex("made", made[differing]);
        const size_t first = 3 * (differing / 3);
        for (size_t k = first; k < first + 3 && k < held.size(); ++k) PrintVertex("held", held[k]);
      }
      std::fputc('\n', stderr);
    }
  }
  if (store.batches % 50000 == 0) {
    std::fprintf(stderr,
                 "[gpu] native verify: %llu batches, %llu triangles, %llu batches different\n",
                 static_cast<unsigned long long>(store.batches),
                 static_cast<unsigned long long>(store.triangles),
                 static_cast<unsigned long long>(store.batchesDifferent));
  }
}

// Puts a recorded mesh back without a draw. A key that is already held is left alone.
void ReplayNativeMesh(uint64_t key, const uint32_t* words, uint32_t wordCount) {
  GpuBridge* bridge = TheGpuBridge();
  if (bridge == nullptr || !bridge->instead || bridge->renderer == nullptr) return;
  if (HeldMeshes().count(key) != 0) return;
  if (wordCount != 0 && words == nullptr) return;
  const uint32_t* vertices = words;
  uint64_t vertexCount = wordCount / 4;
  const uint32_t* indices = nullptr;
  uint64_t indexCount = 0;
  // Room meshes begin with their vertex and index counts: 10 vertices and 12 indices need 2 + 40 +
  // 12 = 54 words. Character meshes are vertex words alone, so their count comes from the length.
  if (key >> 63 == 0) {
    if (wordCount < 2) return;
    vertexCount = words[0];
    indexCount = words[1];
    // Counts from the stream: summed in 64 bits so that none wraps past the record.
    if (uint64_t{wordCount} < indexCount + 4 * vertexCount + 2) return;
    vertices = words + 2;
    indices = words + 2 + 4 * vertexCount;
  }
  Upload(key, vertices, vertexCount, indices, indexCount);
  // Stores the record as it came, counts included for the room class, so the CPU copy matches what
  // NativeDrawHook keeps.
  NativeMeshStore().held[key].assign(words, words + wordCount);
}

}  // namespace ps2host
