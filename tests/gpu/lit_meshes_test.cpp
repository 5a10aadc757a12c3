#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/gpu/draw_fixture.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"

namespace {

using ps2gpu::GsMeshVertex;

using ps2host::testing::Bits;

constexpr uint32_t kWidth = 64, kHeight = 32;
// Enhancement bits of the header's second flag word.
constexpr uint32_t kPerPixelLight = 1, kNotSnapped = 2;

// A mesh of the room or of the characters drawn as a quad of two triangles over most of a 64 x 32
// target, whose world places are the GS pixels themselves (x, y, 1) with w = 1: the place a pixel
// interpolates is its own position, so the lighting at a pixel can be computed from the pixel
// alone. The normal and colour are the same at every vertex.
struct LitScene {
  uint32_t kind = 0;  // 0 room, 1 characters
  std::vector<float> header;
  std::vector<uint32_t> words;  // the header as drawn
  std::vector<GsMeshVertex> records;
  std::vector<uint32_t> indices;
  float normal[3] = {0.2f, -0.3f, -0.9f};
  float colour[4] = {100, 80, 60, 128};

  void Row(int row, float x, float y, float z, float w) {
    header[4 * row] = x, header[4 * row + 1] = y, header[4 * row + 2] = z, header[4 * row + 3] = w;
  }
  void Push(const float (&quads)[][4], int count) {
    for (int i = 0; i < count; ++i) {
      GsMeshVertex v;
      std::memcpy(v.words, quads[i], 16);
      records.push_back(v);
    }
  }
  // The projection rows from `first`: x and y unchanged, z scaled into depth, w = (z + 1) / 2,
  // so that places at z = 1 project with w = 1 and the eye sits at (0, 0, -1).
  void Projection(int first) {
    Row(first, 1, 0, 0, 0);
    Row(first + 1, 0, 1, 0, 0);
    Row(first + 2, 0, 0, 1000, 0.5f);
    Row(first + 3, 0, 0, 0, 0.5f);
  }

  static LitScene Room() {
    LitScene s;
    s.kind = 0;
    s.header.assign(200, 0.0f);
    s.Row(0, 0.3f, 0.2f, 0.1f, 0);
    s.Row(1, 1.5f, 1.0f, 1.25f, 1);
    s.Projection(3);
    s.Row(10, 0, 0, 0, 1);  // guard: every vertex inside
    s.Row(24, 0, 0, 0, 0);
    s.Row(25, 30, 0, 0, 0);
    s.Row(26, 60, 40, 20, 0);
    s.Row(27, 0.2f, 0.3f, 0.4f, 0);
    s.Row(28, 20, 0, 0, 0);
    s.Row(29, 10, 0, 0, 0);
    s.Row(30, -15, 0, 0, 0);
    const float corners[4][2] = {{4, 4}, {60, 4}, {4, 28}, {60, 28}};
    for (const auto& c : corners) {
      const float record[4][4] = {{c[0], c[1], 1, 1},
                                  {s.normal[0], s.normal[1], s.normal[2], 0},
                                  {s.colour[0], s.colour[1], s.colour[2], s.colour[3]},
                                  {0, 0, 0, 0}};
      s.Push(record, 4);
    }
    s.indices = {0, 1, 2, 1, 3, 2};
    return s;
  }

  static LitScene Characters() {
    LitScene s;
    s.kind = 1;
    s.header.assign(4272, 0.0f);
    s.Projection(1);
    s.Row(9, 1.0f, 1.5f, 0.75f, 0);
    s.Row(11, 0.5f, 20, -10, 0);  // light 0's direction, then the two point lights' places
    s.Row(12, 0.4f, 10, 30, 0);
    s.Row(13, -0.7f, -15, -20, 0);
    s.Row(14, 0, 25, 60, 0);
    s.Row(15, 40, 30, 20, 0);
    s.Row(16, 20, 50, 10, 0);
    s.Row(17, 10, 20, 60, 0);
    s.Row(18, 5, 6, 7, 0);
    s.Row(19, 3, 2, 1, 0);
    s.Row(20, 1, 2, 3, 0);
    s.Row(21, 4, 4, 4, 0);
    constexpr uint32_t kFirst = 0x120;
    s.header[100 + 2] = std::bit_cast<float>(kFirst);  // rigid, rows from this address
    s.header[100 + 3] = std::bit_cast<float>(0x80u);   // alpha
    for (int i = 0; i < 4; ++i) s.Row(44 + i, i == 0, i == 1, i == 2, i == 3);  // identity
    const float corners[6][2] = {{0, 0}, {0, 0}, {4, 4}, {60, 4}, {4, 28}, {60, 28}};
    for (const auto& c : corners) {
      const float address = std::bit_cast<float>(kFirst);
      const float record[5][4] = {{c[0], c[1], 1, 1},
                                  {s.normal[0], s.normal[1], s.normal[2], 0},
                                  {0, 0, 0, 0},
                                  {address, address, address, address},
                                  {1, 0, 0, 0}};
      s.Push(record, 5);
    }
    s.indices = {2, 3, 4, 3, 5, 4};  // 0 and 1 are the kept vertices
    s.colour[3] = 128;
    return s;
  }

  // Places at depths 1, 3, 2 and 5 (w 1, 2, 1.5 and 3) over the same screen corners: the lit
  // forms then place homogeneous vertices.
  void Perspective() {
    const size_t stride = kind == 0 ? 4 : 5;
    const float depths[4] = {1, 3, 2, 5};
    for (size_t v = 0; v < 4; ++v) {
      float* place =
          reinterpret_cast<float*>(records[(records.size() / stride - 4 + v) * stride].words);
      const float w = 0.5f * depths[v] + 0.5f;
      place[0] *= w, place[1] *= w, place[2] = depths[v];
    }
  }

  // The room's first two vertices kept as GS words, with their lighting data in the header's
  // extra rows: the same quad as the records make.
  void KeptCorners() {
    header[124 + 2] = std::bit_cast<float>(1u);
    header[152] = std::bit_cast<float>(3u);
    for (int i = 0; i < 2; ++i) {
      const float* place = reinterpret_cast<const float*>(records[4 * i].words);
      const uint32_t kept[12] = {0,
                                 0,
                                 Bits(1.0f),
                                 0,
                                 1,
                                 2,
                                 3,
                                 128,
                                 static_cast<uint32_t>(place[0] * 16),
                                 static_cast<uint32_t>(place[1] * 16),
                                 1000u << 4,
                                 0};
      std::memcpy(&header[128 + 12 * i], kept, 48);
      const int e = 1 + 5 * i;
      Row(38 + e, 0, 0, 0, 1);
      Row(38 + e + 1, place[0], place[1], 1000, 1);
      Row(38 + e + 2, place[0], place[1], 1, 0);
      Row(38 + e + 3, normal[0], normal[1], normal[2], 0);
      Row(38 + e + 4, colour[0], colour[1], colour[2], colour[3]);
    }
  }

  // Texture coordinates that follow the screen: (x / 64, y / 32) with q = 1 at every vertex.
  void Textured() {
    const size_t stride = kind == 0 ? 4 : 5;
    const int slot = kind == 0 ? 3 : 2;
    for (size_t r = 0; r < records.size() / stride; ++r) {
      const float* place = reinterpret_cast<const float*>(records[r * stride].words);
      const float tx[4] = {place[0] / kWidth, place[1] / kHeight, 1, 0};
      std::memcpy(records[r * stride + slot].words, tx, 16);
    }
    const int first = kind == 0 ? 15 : 22;
    Row(first, 1, 0, 0, 0);
    Row(first + 1, 0, 1, 0, 0);
    Row(first + 2, 0, 0, 0, 0);
  }

  // The header words with the enhancement bits in the second flag word.
  const std::vector<uint32_t>& Words(uint32_t enhancements) {
    words.resize(header.size());
    std::memcpy(words.data(), header.data(), header.size() * 4);
    words[(kind == 0 ? 152 : 128) + 1] = enhancements;
    return words;
  }
};

class LitMeshesTest : public DrawFixture {
 protected:
  // Draws the scene with the enhancement bits into its own target and reads the picture back.
  // texture: the key of a texture the draw modulates with (texels of 128 leave the shade as it
  // is), or 0 for none.
  std::vector<uint32_t> Draw(LitScene& scene, uint32_t enhancements, uint32_t fbp,
                             bool* lit = nullptr, uint64_t texture = 0) {
    ps2gpu::GsDrawState s = Target(kWidth, kHeight);
    s.fbp = fbp;
    if (texture != 0) {
      s.textured = 1;
      s.textureKey = texture;
      s.tfx = 0;
      s.tcc = 0;
      s.textureWidth = 4;
      s.textureHeight = 4;
    }
    const uint64_t key = 100 + scene.kind;
    renderer_->UploadMesh(key, scene.records.data(), scene.records.size(), scene.indices.data(),
                          scene.indices.size());
    const std::vector<uint32_t>& words = scene.Words(enhancements);
    const ps2gpu::GsMeshParams params{scene.kind, words.data(), words.size(), nullptr, 0};
    renderer_->DrawMeshParams(s, key, &params);
    if (lit != nullptr) *lit = LitPipelines() > 0;
    return Read(s);
  }

  // Pipelines made for the lit vertex kinds (5 the room's, 6 the characters').
  size_t LitPipelines() {
    size_t count = 0;
    for (const auto& [key, pipeline] : renderer_->pipelines) {
      const uint32_t kind = (key >> 28) & 7;
      count += pipeline != VK_NULL_HANDLE && (kind == 5 || kind == 6);
    }
    for (const auto& [key, pipeline] : renderer_->baked_pipelines) {
      const uint32_t kind = (static_cast<uint32_t>(key) >> 28) & 7;
      count += pipeline != VK_NULL_HANDLE && (kind == 5 || kind == 6);
    }
    return count;
  }
};

TEST_F(LitMeshesTest, WithoutPerPixelLightingTheLitFormsDrawTheUnlitPicture) {
  ASSERT_TRUE(renderer_->HasMeshVariants());
  for (LitScene scene : {LitScene::Room(), LitScene::Characters()}) {
    SCOPED_TRACE(scene.kind == 0 ? "room" : "characters");
    MakeRenderer();
    bool lit = true;
    const std::vector<uint32_t> unlit = Draw(scene, 0, 0x40, &lit);
    EXPECT_FALSE(lit);
    // Drawn at all, and not everywhere: the picture is worth comparing.
    EXPECT_NE(unlit[16 * kWidth + 32], 0u);
    EXPECT_EQ(unlit[0], 0u);
    // Any enhancement word takes the lit forms; positions on the GS grid with w = 1 stay where
    // they were whether snapped or not.
    for (const uint32_t enhancements : {4u, kNotSnapped, kNotSnapped | 4u}) {
      SCOPED_TRACE(enhancements);
      EXPECT_EQ(Draw(scene, enhancements, 0x80, &lit), unlit);
      EXPECT_TRUE(lit);
    }
    // In perspective the snapped vertices, made homogeneous, still land on the GS's pixels.
    scene.Perspective();
    const std::vector<uint32_t> flat = Draw(scene, 0, 0xC0);
    EXPECT_EQ(Draw(scene, 4, 0x100), flat) << "in perspective";
  }
}

// Kept vertices that carry lighting data light as the records they stand for.
TEST_F(LitMeshesTest, KeptVerticesLightFromTheirExtraRows) {
  ASSERT_TRUE(renderer_->HasMeshVariants());
  LitScene records = LitScene::Room();
  LitScene kept = LitScene::Room();
  kept.KeptCorners();
  const std::vector<uint32_t> want = Draw(records, kPerPixelLight, 0x40);
  EXPECT_NE(want, Draw(records, 0, 0x80));
  EXPECT_EQ(Draw(kept, kPerPixelLight, 0xC0), want);
}

// The lighting at chosen pixels, against the formulas on the CPU (python3 with numpy), one step
// per channel allowed: normalize, inversesqrt and pow are not exact on a GPU. detail: the JSON of
// a detail map's texel and the derivatives at every pixel, or empty.
void ExpectLighting(const LitScene& scene, const std::vector<uint32_t>& got,
                    const std::string& detail) {
  const std::vector<std::pair<int, int>> pixels = {{5, 5},   {32, 16}, {59, 27}, {20, 10},
                                                   {40, 24}, {12, 20}, {50, 6},  {58, 5}};
  std::ostringstream json;
  json << "{\"program\": " << scene.kind << ", \"eye\": [0, 0, -1], \"shade\": [0, 0, 0, "
       << scene.colour[3] / 255.0 << "], \"rows\": [";
  const size_t rows = std::min<size_t>(scene.header.size() / 4, 32);
  for (size_t r = 0; r < rows; ++r) {
    json << (r ? ", " : "") << "[" << scene.header[4 * r] << ", " << scene.header[4 * r + 1] << ", "
         << scene.header[4 * r + 2] << ", " << scene.header[4 * r + 3] << "]";
  }
  const float length =
      std::sqrt(scene.normal[0] * scene.normal[0] + scene.normal[1] * scene.normal[1] +
                scene.normal[2] * scene.normal[2]);
  json << "], \"pixels\": [";
  for (size_t i = 0; i < pixels.size(); ++i) {
    const bool room = scene.kind == 0;
    json << (i ? ", " : "") << "{\"place\": [" << pixels[i].first << ", " << pixels[i].second
         << ", 1], \"normal\": [" << scene.normal[0] << ", " << scene.normal[1] << ", "
         << scene.normal[2] << "], \"length\": " << length << ", \"colour\": ["
         << (room ? scene.colour[0] : 0) << ", " << (room ? scene.colour[1] : 0) << ", "
         << (room ? scene.colour[2] : 0) << ", 0]}";
  }
  json << "]" << (detail.empty() ? "" : ", \"detail\": " + detail) << "}";
  // The suite's cases run as processes side by side: each writes a scene of its own.
  const std::string input = testing::TempDir() + "lit_scene_" +
                            std::to_string(ps2host::platform::CurrentProcessId()) + ".json";
  {
    std::FILE* f = std::fopen(input.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(json.str().c_str(), f);
    std::fclose(f);
  }
  // numpy is the system package, which serves the system's interpreter. Its errors stay out of
  // the output the pixels are read from.
  const ks2test::ToolRun model =
      ks2test::RunTool({"/usr/bin/python3",
                        std::string(ks2test::SourceDir()) + "/tests/gpu/lit_shade_model.py", input},
                       false);
  std::remove(input.c_str());
  ASSERT_EQ(model.exitCode, 0) << model.output;
  std::istringstream lines(model.output);
  for (const auto& [x, y] : pixels) {
    int want[4];
    ASSERT_TRUE(lines >> want[0] >> want[1] >> want[2] >> want[3]);
    const uint32_t word = got[static_cast<size_t>(y) * kWidth + x];
    for (int c = 0; c < 4; ++c) {
      const int have = static_cast<int>((word >> (8 * c)) & 0xFF);
      EXPECT_LE(std::abs(have - want[c]), c == 3 ? 0 : 1)
          << "pixel (" << x << ", " << y << ") channel " << c << ": " << have << " want "
          << want[c];
    }
  }
}

TEST_F(LitMeshesTest, PerPixelLightingFollowsTheFormulas) {
  ASSERT_TRUE(renderer_->HasMeshVariants());
  for (LitScene scene : {LitScene::Room(), LitScene::Characters()}) {
    SCOPED_TRACE(scene.kind == 0 ? "room" : "characters");
    for (const uint32_t enhancements : {kPerPixelLight, kPerPixelLight | kNotSnapped}) {
      SCOPED_TRACE(enhancements);
      const std::vector<uint32_t> unlit = Draw(scene, 0, 0x40);
      const std::vector<uint32_t> got = Draw(scene, enhancements, 0x80);
      EXPECT_NE(got, unlit) << "the lighting changes the picture";
      ExpectLighting(scene, got, "");
    }
  }
}

// A textured lit mesh whose replacement has a linked detail map: the map's texel bends the normal
// along the texture's axes on the surface and its alpha adds highlights.
TEST_F(LitMeshesTest, DetailMapBendsTheNormalAndAddsHighlights) {
  ASSERT_TRUE(renderer_->HasMeshVariants());
  // The texture at 128 leaves the lit shade as it is under modulation.
  Texture(5, 4, 4, std::vector<uint32_t>(16, 0x80808080u));
  const std::vector<uint32_t> flat(16, 0x80808080u);
  const uint32_t texel = 0xA0B06090u;  // r 0x90, g 0x60, b 0xB0, shine 0xA0
  const std::vector<uint32_t> map(16, texel);
  ASSERT_TRUE(renderer_->UploadReplacement(100, 0, 4, 4, 1, flat.data(), 64));
  ASSERT_TRUE(renderer_->UploadReplacement(101, 0, 4, 4, 1, map.data(), 64));
  renderer_->BindReplacement(5, 100);
  renderer_->LinkReplacement(100, 101);
  std::ostringstream detail;
  detail << "{\"rgba\": [" << (texel & 0xFF) / 255.0 << ", " << ((texel >> 8) & 0xFF) / 255.0
         << ", " << ((texel >> 16) & 0xFF) / 255.0 << ", " << (texel >> 24) / 255.0
         << "], \"dpdx\": [1, 0, 0], \"dpdy\": [0, 1, 0], \"duvdx\": [" << 1.0 / kWidth
         << ", 0], \"duvdy\": [0, " << 1.0 / kHeight << "]}";
  for (LitScene scene : {LitScene::Room(), LitScene::Characters()}) {
    SCOPED_TRACE(scene.kind == 0 ? "room" : "characters");
    scene.Textured();
    const std::vector<uint32_t> plain = Draw(scene, kPerPixelLight, 0x40);
    const std::vector<uint32_t> got = Draw(scene, kPerPixelLight, 0x80, nullptr, 5);
    // Well beyond the step allowed per channel, so that the formulas are what is compared.
    int most = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        most = std::max(most, std::abs(static_cast<int>((got[i] >> (8 * c)) & 0xFF) -
                                       static_cast<int>((plain[i] >> (8 * c)) & 0xFF)));
      }
    }
    EXPECT_GT(most, 8) << "the detail map changes the picture";
    ExpectLighting(scene, got, detail.str());
  }
}

}  // namespace
