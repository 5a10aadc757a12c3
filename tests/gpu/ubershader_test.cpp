// The GS fragment ubershader drawn on lavapipe against the CPU model of its formulas.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/gpu/draw_fixture.h"
#include "tests/gpu/ubershader_model.h"

namespace {

using ps2gpu::GsDrawState;
using ubershader_model::Colour;

constexpr uint32_t kWidth = 64, kHeight = 32;

struct Case {
  std::string name;
  std::function<void(GsDrawState*)> set;
  // Sprite over [0, 32) x [0, 16): u at x = 0, its step per pixel, v likewise.
  float u0 = 0.5f, du = 1, v0 = 0.5f, dv = 1;
  uint32_t colour = 0x80808080;
  uint8_t fog = 255;
  uint32_t textureClass = 0;
  // Fixed-function arithmetic: compared by the agreement rule instead of for equality.
  bool blended = false;
};

class UbershaderTest : public DrawFixture, public testing::WithParamInterface<Case> {
 protected:
  static std::vector<uint32_t> Texels(uint32_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint32_t> texels(count);
    for (uint32_t& t : texels) t = generator();
    // Some black texels and texels with alpha exactly 128 for the expansion rules.
    for (uint32_t i = 0; i < count; i += 7) texels[i] &= 0xFF000000;
    for (uint32_t i = 3; i < count; i += 11) texels[i] = (texels[i] & 0x00FFFFFF) | 0x80000000;
    return texels;
  }
};

TEST_P(UbershaderTest, DrawsWhatTheModelComputes) {
  const Case& c = GetParam();
  GsDrawState s = Target(kWidth, kHeight);
  s.textured = 1;
  s.textureKey = 7;
  s.textureWidth = 16;
  s.textureHeight = 16;
  s.tfx = 0;
  s.tcc = 1;
  s.gouraud = 1;
  c.set(&s);
  // A 16 x 16 texture with its mip levels below it (8 x 8, 4 x 4, ...).
  const uint32_t imageHeight = 16 + 8 + 4 + 2 + 1;
  ubershader_model::Image image{16, imageHeight, Texels(16 * imageHeight, 5)};
  // The fixed-function blender clamps its factors to 1, the GS does not: blended cases keep the
  // source alpha within 0-128, where the two agree.
  if (c.blended) {
    for (uint32_t& t : image.texels) t = (t & 0x00FFFFFF) | ((t >> 24) % 129) << 24;
  }
  // The low byte of a cached texture's sampling is its texel class in the push block.
  Texture(7, image.width, image.height, image.texels)->sampling = c.textureClass;
  std::vector<uint32_t> destination(kWidth * kHeight);
  std::mt19937 generator(9);
  for (uint32_t& d : destination) d = generator();
  renderer_->WriteTarget(s.fbp, s.fbw, s.psm, destination.data(), kWidth, kHeight);

  const float x1 = 32, y1 = 16;
  auto vertices =
      Sprite(0, 0, x1, y1, c.colour, c.u0, c.v0, c.u0 + c.du * x1, c.v0 + c.dv * y1, 16, 16, c.fog);
  renderer_->Draw(s, vertices.data(), static_cast<uint32_t>(vertices.size()));
  const std::vector<uint32_t> picture = Read(s);
  ASSERT_EQ(picture.size(), destination.size());

  ubershader_model::Inputs in{&s, &image};
  in.textureClass = c.textureClass;
  in.mipWord = s.mipWord;
  // The picture is held against the GS's own blend; how the renderer splits it between shader
  // and blender is its own business.
  const ubershader_model::Model model(in);
  ps2gpu::BatchPass passes[2];
  const int passCount = ps2gpu::PassList(s, passes);
  const bool sixteen = ps2gpu::IsSixteenBit(s.psm);
  int wrong = 0;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t expected = destination[y * kWidth + x];
      if (x < x1 && y < y1) {
        const Colour shade = ubershader_model::Unpack(c.colour);
        for (int pi = 0; pi < passCount; ++pi) {
          const bool pabePasses = s.pabe && s.abe;
          for (uint32_t pabe = pabePasses ? 1 : 0; pabe <= (pabePasses ? 2u : 0u); ++pabe) {
            const auto out = model.Shade(shade, c.u0 + c.du * x, c.v0 + c.dv * y, 1, c.fog,
                                         passes[pi].alphaMode, pabe);
            if (!out) continue;
            GsDrawState blend = s;
            if (pabe == 2) blend.abe = 0;
            const ubershader_model::Model blender({&blend, &image});
            uint32_t value = blender.Blend(*out, expected);
            uint32_t keep = ps2gpu::EffectiveFrameMask(s);
            for (int ch = 0; ch < 4; ++ch) {
              if ((passes[pi].channels & (1u << ch)) == 0) keep |= 0xFFu << (8 * ch);
            }
            expected = (value & ~keep) | (expected & keep);
          }
        }
      }
      const uint32_t got = picture[y * kWidth + x];
      bool same = got == expected;
      if (c.blended && !same) {
        const int limit = sixteen ? 8 : 2;
        same = true;
        for (int ch = 0; ch < 4; ++ch) {
          const int a = (got >> (8 * ch)) & 0xFF, b = (expected >> (8 * ch)) & 0xFF;
          if (ch < 3 ? std::abs(a - b) > limit : (s.psm == 0 && a != b)) same = false;
        }
      }
      if (!same && wrong++ < 5) {
        ADD_FAILURE() << c.name << " at (" << x << ", " << y << "): got " << std::hex << got
                      << ", expected " << expected;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Every texture function with and without the texture's alpha.
  for (uint32_t tfx = 0; tfx < 4; ++tfx) {
    for (uint8_t tcc = 0; tcc < 2; ++tcc) {
      cases.push_back(
          {"tfx" + std::to_string(tfx) + "_tcc" + std::to_string(tcc), [=](GsDrawState* s) {
             s->tfx = tfx;
             s->tcc = tcc;
           }});
    }
  }
  cases.push_back({"modulate_bright", [](GsDrawState*) {}, 0.5f, 1, 0.5f, 1, 0xFFFFFFFF});
  cases.push_back(
      {"untextured", [](GsDrawState* s) { s->textured = 0; }, 0.5f, 1, 0.5f, 1, 0x7F3F1F0F});
  Case fog{"fog", [](GsDrawState* s) {
             s->fge = 1;
             s->fogColor = 0x204060;
           }};
  fog.fog = 100;
  cases.push_back(fog);
  // Every alpha test with every fail mode, with depth writes so that the split passes run.
  for (uint32_t atst = 0; atst < 8; ++atst) {
    for (uint32_t afail = 0; afail < 4; ++afail) {
      cases.push_back(
          {"atst" + std::to_string(atst) + "_afail" + std::to_string(afail), [=](GsDrawState* s) {
             s->ate = 1;
             s->atst = atst;
             s->aref = 0x40;
             s->afail = afail;
             s->zte = 1;
             s->ztst = 1;
             s->zbp = 0x100;
             s->depthWrite = 1;
           }});
    }
  }
  Case pabe{"pabe", [](GsDrawState* s) {
              s->abe = 1;
              s->pabe = 1;
              s->alphaA = 0;
              s->alphaB = 1;
              s->alphaC = 0;
              s->alphaD = 1;
            }};
  pabe.blended = true;
  cases.push_back(pabe);
  // GS bilinear at 1/16 steps and nearest with its bias at texel edges.
  cases.push_back({"bilinear_sixteenths", [](GsDrawState* s) { s->bilinear = 1; }, 0.5f, 1.0f / 16,
                   0.5f, 1.0f / 16});
  // Linear samples that straddle the repeat seam are fetched one by one, the others gathered.
  cases.push_back({"bilinear_across_the_repeat_seam",
                   [](GsDrawState* s) {
                     s->bilinear = 1;
                     s->wms = s->wmt = 0;
                   },
                   12.5f, 0.25f, 13.5f, 0.25f});
  cases.push_back({"nearest_at_edges", [](GsDrawState*) {}, 0.0f, 0.5f, 0.0f, 0.5f});
  // Wrap modes.
  cases.push_back({"repeat", [](GsDrawState* s) { s->wms = s->wmt = 0; }, -8.5f, 1, 20.5f, 1});
  cases.push_back({"clamp", [](GsDrawState* s) { s->wms = s->wmt = 1; }, -8.5f, 1, 8.5f, 1});
  cases.push_back({"region_clamp",
                   [](GsDrawState* s) {
                     s->wms = s->wmt = 2;
                     s->minu = 3;
                     s->maxu = 9;
                     s->minv = 2;
                     s->maxv = 5;
                   },
                   -0.5f, 1, 0.5f, 1});
  cases.push_back({"region_repeat",
                   [](GsDrawState* s) {
                     s->wms = s->wmt = 3;
                     s->minu = 7;
                     s->maxu = 8;
                     s->minv = 3;
                     s->maxv = 4;
                   },
                   0.5f, 1, 0.5f, 1});
  // Expansion classes of a target used as a texture, with TEXA and AEM.
  for (uint32_t kind : {1u, 2u}) {
    for (uint8_t aem = 0; aem < 2; ++aem) {
      Case expansion{"class" + std::to_string(kind) + "_aem" + std::to_string(aem),
                     [=](GsDrawState* s) {
                       s->ta0 = 0x30;
                       s->ta1 = 0xA0;
                       s->aem = aem;
                       s->tfx = 1;
                     }};
      expansion.textureClass = kind;
      cases.push_back(expansion);
    }
  }
  // Level choice from K with a fixed LOD, and from Q with L.
  for (int k : {-16, 8, 16, 24, 40}) {
    for (uint32_t minFilter : {2u, 3u, 4u, 5u}) {
      cases.push_back({"lod_k" + std::to_string(k + 100) + "_mmin" + std::to_string(minFilter),
                       [=](GsDrawState* s) {
                         s->mipWord =
                             (uint32_t(k) & 0xFFF) << 16 | minFilter << 5 | 1u << 9 | 3u << 2 | 2;
                       },
                       0.5f, 2, 0.5f, 2});
    }
  }
  // The blend shares of 16-bit formats (the fixed-function stage adds or subtracts the rest).
  const struct {
    const char* name;
    uint32_t a, b, c, d, fix;
  } blends[] = {{"way1_cs_times_fix", 0, 2, 2, 2, 100},
                {"way2_source_plus_destination", 0, 2, 2, 1, 128},
                {"way3_destination_minus_source", 2, 0, 2, 1, 128},
                {"plain_alpha_blend", 0, 1, 0, 1, 128},
                {"fix_above_one", 0, 1, 2, 1, 200}};
  for (const auto& b : blends) {
    for (uint32_t psm : {0x00u, 0x02u}) {
      Case blend{std::string(b.name) + (psm == 2 ? "_16" : "_32"), [=](GsDrawState* s) {
                   s->psm = psm;
                   s->abe = 1;
                   s->alphaA = b.a;
                   s->alphaB = b.b;
                   s->alphaC = b.c;
                   s->alphaD = b.d;
                   s->alphaFix = b.fix;
                 }};
      blend.blended = true;
      cases.push_back(blend);
    }
  }
  // Modern sampling at texel centres: the sampler's own filter lands on the texels.
  for (uint32_t wrap : {0u, 1u}) {
    cases.push_back({"modern_sampling_wrap" + std::to_string(wrap), [=](GsDrawState* s) {
                       s->flags = 2;
                       s->wms = s->wmt = wrap;
                       s->mipWord = 5u << 5 | 1u << 9 | 3u << 2 | 2;
                     }});
  }
  // Partial frame masks: two logic-op passes, or the shader's keep mask.
  cases.push_back({"partial_frame_mask", [](GsDrawState* s) { s->fbmsk = 0x0F0FF000; }});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formulas, UbershaderTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

class ReplacementTest : public DrawFixture {};

// A replacement drawn at its own size: each pixel takes the replacement's texel under the point
// that the texture's texel maps to.
TEST_F(ReplacementTest, NearestSamplingReadsTheReplacementAtItsOwnSize) {
  constexpr uint32_t kSize = 32;
  std::vector<uint32_t> texels(kSize * kSize);
  for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = 0x80000000u | (i * 2654435761u >> 8);
  auto replacement = std::make_unique<ps2gpu::Texture>();
  ASSERT_TRUE(renderer_->CreateImage(replacement.get(), kSize, kSize,
                                     VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                     VK_FORMAT_R8G8B8A8_UNORM, 1, 1, VK_SAMPLE_COUNT_1_BIT));
  renderer_->UploadPixels(replacement.get(), texels.data(), kSize, kSize);
  replacement->sampling = 0x100;
  renderer_->replacements[99] = std::move(replacement);
  Texture(7, 16, 16, std::vector<uint32_t>(256, 0xFFFFFFFF))->replacement = 99;
  GsDrawState s = Target(64, 32);
  s.textured = 1;
  s.textureKey = 7;
  s.textureWidth = s.textureHeight = 16;
  s.tfx = 1;
  const auto v = Sprite(0, 0, 16, 16, 0x80808080, 0.5f, 0.5f, 16.5f, 16.5f, 16, 16);
  renderer_->Draw(s, v.data(), static_cast<uint32_t>(v.size()));
  const std::vector<uint32_t> picture = Read(s);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      ASSERT_EQ(picture[y * 64 + x], texels[(2 * y + 1) * kSize + 2 * x + 1]) << x << ", " << y;
    }
  }
  EXPECT_EQ(renderer_->replacements[99]->last_used, renderer_->frame_number);
}

}  // namespace
