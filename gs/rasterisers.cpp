// The three rasterisers of the software renderer: points and lines, triangles, sprites.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include <immintrin.h>

#include "gs/pixel_shading.h"
#include "gs/software_draw.h"

namespace ps2host::gs {
namespace {

float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

// Rows go to parts in bands of 8, band b to part b % parts.
bool InPart(int y, int part, int parts) {
  if (parts < 2) return true;
  return y >= 0 && (y / 8) % parts == part;
}

// The first row at or after y that belongs to the part.
int FirstRowInPart(int y, int part, int parts) {
  if (parts < 2) return y;
  y = std::max(y, 0);
  const int band = y / 8;
  const int skip = (part - band % parts + parts) % parts;
  return skip == 0 ? y : (band + skip) * 8;
}

struct TextureCoordinates {
  float u, v;
};

// A vertex's texture coordinates in texels of level 0.
TextureCoordinates VertexTexel(const DrawJob& job, const Vertex& vertex) {
  if ((job.state.prim & 0x100) != 0) {
    return {static_cast<float>(vertex.u) / 16.0f, static_cast<float>(vertex.v) / 16.0f};
  }
  float q = AsFloat(vertex.q);
  if (q == 0.0f) q = 1.0f;
  return {AsFloat(vertex.s) / q * static_cast<float>(job.state.textureWidth),
          AsFloat(vertex.t) / q * static_cast<float>(job.state.textureHeight)};
}

// A vertex's position in sixteenths of a pixel when it lies on that grid (as every position the
// XYZ registers give does) and is small enough for exact edge products.
bool OnSixteenthGrid(const Vertex& vertex, int64_t& x, int64_t& y) {
  const float fx = vertex.x * 16.0f, fy = vertex.y * 16.0f;
  constexpr float kLimit = 1 << 18;
  if (!(std::fabs(fx) <= kLimit && std::fabs(fy) <= kLimit)) return false;
  if (std::floor(fx) != fx || std::floor(fy) != fy) return false;
  x = static_cast<int64_t>(fx);
  y = static_cast<int64_t>(fy);
  return true;
}

// Narrows [first, last], the steps k from a row's first column, to those where the edge value
// w + k * step is at least least.
void CoveredSteps(int64_t w, int64_t step, int64_t least, int64_t& first, int64_t& last) {
  if (step > 0) {
    const int64_t n = least - w;  // k * step >= n
    first = std::max(first, n > 0 ? (n + step - 1) / step : -(-n / step));
  } else if (step < 0) {
    const int64_t n = w - least;  // k * -step <= n
    last = std::min(last, n >= 0 ? n / -step : -((-n - step - 1) / -step));
  } else if (w < least) {
    last = first - 1;
  }
}

// A triangle's pixel shading: the weights of a pixel from its edge values, the colour, depth,
// fog and texture coordinates they weigh, and the pipeline. The vertices and the state's fields
// are copies, held apart from the local memory the stores go to.
class TriangleShader {
 public:
  TriangleShader(Gs& gs, const DrawJob& job, double s, double e)
      : gs_(gs),
        job_(job),
        memory_(gs.localMemory.get()),
        rules_(job.state),
        p0_(job.vertices[0]),
        p1_(job.vertices[1]),
        p2_(job.vertices[2]),
        s_(s),
        e_(e),
        width_(static_cast<float>(job.state.textureWidth)),
        height_(static_cast<float>(job.state.textureHeight)),
        iip_((job.state.prim & 8) != 0),
        tme_((job.state.prim & 0x10) != 0),
        fst_((job.state.prim & 0x100) != 0),
        fge_((job.state.prim & 0x20) != 0),
        zte_(job.state.zte),
        weighs_(iip_ || tme_ || fge_ || zte_),
        colour0_(ColourLanes(p0_)),
        colour1_(ColourLanes(p1_)),
        colour2_(ColourLanes(p2_)),
        colourOnly_(!tme_ && StoresColourAfterDepthTest(job.state) &&
                    (!zte_ || job.state.ztst != 0)),
        depthStored_(zte_ && !job.state.zmsk),
        flatWord_(p2_.r | (p2_.g << 8) | (p2_.b << 16) | (uint32_t{p2_.a} << 24)),
        fba_(job.state.fba ? 0x80000000u : 0) {}

  // Whether the pixels that pass the depth test take nothing but their colour: StoreColour.
  bool TakesColourOnly() const { return colourOnly_; }

  // A pixel inside the scissor with edge values w0 and w1 (times s), the rows standing at it.
  [[gnu::always_inline]] void operator()(const PixelRow& frame, const PixelRow& depth, double w0,
                                         double w1, uint64_t& written) const {
    float b0 = 0, b1 = 0, b2 = 0;
    Weigh(w0, w1, b0, b1, b2);
    const auto weigh = [&](float c0, float c1, float c2) { return c2 * b2 + c1 * b1 + c0 * b0; };
    uint8_t r = p2_.r, g = p2_.g, b = p2_.b, a = p2_.a;
    if (iip_) {
      const uint32_t channels = Channels(b0, b1, b2);
      r = static_cast<uint8_t>(channels);
      g = static_cast<uint8_t>(channels >> 8);
      b = static_cast<uint8_t>(channels >> 16);
      a = static_cast<uint8_t>(channels >> 24);
    }
    // Depth and fog are weighed only where the pixel pipeline looks at them.
    const uint32_t z = zte_ ? Depth(b1, b2) : 0;
    const uint8_t fog = fge_ ? static_cast<uint8_t>(weigh(p0_.fog, p1_.fog, p2_.fog)) : 0;
    uint32_t texel = 0;
    if (tme_) {
      float u, v, q = 1.0f;
      if (fst_) {
        u = weigh(p0_.u / 16.0f, p1_.u / 16.0f, p2_.u / 16.0f);
        v = weigh(p0_.v / 16.0f, p1_.v / 16.0f, p2_.v / 16.0f);
      } else {
        q = weigh(AsFloat(p0_.q), AsFloat(p1_.q), AsFloat(p2_.q));
        if (q == 0.0f) q = 1.0f;
        u = weigh(AsFloat(p0_.s), AsFloat(p1_.s), AsFloat(p2_.s)) / q * width_;
        v = weigh(AsFloat(p0_.t), AsFloat(p1_.t), AsFloat(p2_.t)) / q * height_;
      }
      texel = SampleForPixel(gs_, job_, u, v, q);
    }
    ShadeTexel(memory_, rules_, frame, depth, z, r, g, b, a, tme_, texel, fog, written);
  }

  // The pipeline for a pixel when TakesColourOnly holds: the depth test, then the stores.
  [[gnu::always_inline]] void StoreColour(const PixelRow& frame, const PixelRow& depth, double w0,
                                          double w1, uint64_t& written) const {
    float b0 = 0, b1 = 0, b2 = 0;
    Weigh(w0, w1, b0, b1, b2);
    uint32_t z = 0;
    PixelPlace depthPlace;
    if (zte_) {
      z = Depth(b1, b2);
      depthPlace = depth.Place();
      if (rules_.ztst >= 2) {
        const uint32_t stored = ReadPixelAt(memory_, depthPlace, rules_.zpsm);
        if (rules_.ztst == 2 ? z < stored : z <= stored) return;
      }
    }
    Store32(memory_, frame.Address(), (iip_ ? Channels(b0, b1, b2) : flatWord_) | fba_);
    if (depthStored_) WritePixelAt(memory_, depthPlace, rules_.zpsm, z);
    ++written;
  }

 private:
  Gs& gs_;
  const DrawJob& job_;
  uint8_t* memory_;
  const PixelRules rules_;
  const Vertex p0_, p1_, p2_;
  const double s_, e_;
  const float width_, height_;
  const bool iip_, tme_, fst_, fge_, zte_, weighs_;
  const __m128 colour0_, colour1_, colour2_;  // r, g, b, a of each vertex

  const bool colourOnly_, depthStored_;
  const uint32_t flatWord_, fba_;  // the last vertex's colour word; the frame's FBA bit

  static __m128 ColourLanes(const Vertex& v) { return _mm_setr_ps(v.r, v.g, v.b, v.a); }

  // The weights of the pixel's vertices; a flat, untextured triangle without depth or fog
  // weighs nothing.
  [[gnu::always_inline]] void Weigh(double w0, double w1, float& b0, float& b1, float& b2) const {
    if (!weighs_) return;
    // Both weights in one division.
    const __m128 weights = _mm_cvtpd_ps(_mm_div_pd(_mm_set_pd(w1 * s_, w0 * s_), _mm_set1_pd(e_)));
    b0 = _mm_cvtss_f32(weights);
    b1 = _mm_cvtss_f32(_mm_shuffle_ps(weights, weights, 1));
    b2 = 1.0f - b0 - b1;
  }

  // r, g, b and a weighed at once (as c2 * b2 + c1 * b1 + c0 * b0 in each lane), each kept to
  // its low byte, in the order of a PSMCT32 word.
  [[gnu::always_inline]] uint32_t Channels(float b0, float b1, float b2) const {
    const __m128 sum = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(colour2_, _mm_set1_ps(b2)), _mm_mul_ps(colour1_, _mm_set1_ps(b1))),
        _mm_mul_ps(colour0_, _mm_set1_ps(b0)));
    const __m128i lowBytes =
        _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return static_cast<uint32_t>(
        _mm_cvtsi128_si32(_mm_shuffle_epi8(_mm_cvttps_epi32(sum), lowBytes)));
  }

  [[gnu::always_inline]] uint32_t Depth(float b1, float b2) const {
    double zf = static_cast<double>(p0_.z) +
                (static_cast<double>(p1_.z) - static_cast<double>(p0_.z)) * b1 +
                (static_cast<double>(p2_.z) - static_cast<double>(p0_.z)) * b2;
    zf = std::clamp(zf, 0.0, 4294967295.0);
    return static_cast<uint32_t>(zf);
  }
};

// Rounds halves away from zero.
int RoundHalfAway(double value) { return static_cast<int>(std::round(value)); }

}  // namespace

void DrawLineJob(Gs& gs, const DrawJob& job, int part, int parts) {
  const bool tme = (job.state.prim & 0x10) != 0;
  if ((job.state.prim & 7) == 0) {
    if (job.vertexCount == 0) return;
    const Vertex& p = job.vertices[job.vertexCount - 1];
    const int x = RoundHalfAway(p.x);
    const int y = RoundHalfAway(p.y);
    if (!InPart(y, part, parts)) return;
    const TextureCoordinates t = VertexTexel(job, p);
    ShadePixel(gs, job, x, y, p.z, p.r, p.g, p.b, p.a, t.u, t.v, tme, p.fog, 1.0f);
    return;
  }
  if (job.vertexCount < 2) return;
  const Vertex& a = job.vertices[0];
  const Vertex& b = job.vertices[1];
  const double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  const int n = std::max(1, static_cast<int>(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))));
  const bool iip = (job.state.prim & 8) != 0;
  const TextureCoordinates ta = VertexTexel(job, a);
  const TextureCoordinates tb = VertexTexel(job, b);
  const auto lerp = [](double from, double to, double t) { return from + (to - from) * t; };
  for (int i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const int y = RoundHalfAway(lerp(y0, y1, t));
    if (!InPart(y, part, parts)) continue;
    const int x = RoundHalfAway(lerp(x0, x1, t));
    uint8_t r = b.r, g = b.g, bl = b.b, al = b.a;
    if (iip) {
      r = static_cast<uint8_t>(lerp(a.r, b.r, t));
      g = static_cast<uint8_t>(lerp(a.g, b.g, t));
      bl = static_cast<uint8_t>(lerp(a.b, b.b, t));
      al = static_cast<uint8_t>(lerp(a.a, b.a, t));
    }
    const uint32_t z = static_cast<uint32_t>(lerp(a.z, b.z, t));
    const uint8_t fog = static_cast<uint8_t>(lerp(a.fog, b.fog, t));
    const float u = static_cast<float>(lerp(ta.u, tb.u, t));
    const float v = static_cast<float>(lerp(ta.v, tb.v, t));
    ShadePixel(gs, job, x, y, z, r, g, bl, al, u, v, tme, fog, 1.0f);
  }
}

void DrawTriangleJob(Gs& gs, const DrawJob& job, int part, int parts) {
  if (job.vertexCount < 3) return;
  const DrawState& d = job.state;
  const Vertex& p0 = job.vertices[0];
  const Vertex& p1 = job.vertices[1];
  const Vertex& p2 = job.vertices[2];
  const double x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
  const double e = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
  if (e == 0) return;
  const double s = e > 0 ? 1 : -1;
  const int firstX = std::max(static_cast<int>(std::floor(std::min({x0, x1, x2}))), d.scissorX0);
  const int lastX = std::min(static_cast<int>(std::ceil(std::max({x0, x1, x2}))), d.scissorX1);
  const int firstY = std::max(static_cast<int>(std::floor(std::min({y0, y1, y2}))), d.scissorY0);
  const int lastY = std::min(static_cast<int>(std::ceil(std::max({y0, y1, y2}))), d.scissorY1);
  // Which edges own the pixels lying exactly on them, so that neighbours share none.
  const bool owns0 = (y1 - y2) * s > 0 || ((y1 - y2) == 0 && (x2 - x1) * s > 0);
  const bool owns1 = (y2 - y0) * s > 0 || ((y2 - y0) == 0 && (x0 - x2) * s > 0);
  const bool owns2 = (y0 - y1) * s > 0 || ((y0 - y1) == 0 && (x1 - x0) * s > 0);
  const TriangleShader shade(gs, job, s, e);
  // The double edge values of pixel (x, y), times s.
  const auto edge0 = [&](int x, int y) { return ((y2 - y) * (x1 - x) - (y1 - y) * (x2 - x)) * s; };
  const auto edge1 = [&](int x, int y) { return ((x2 - x) * (y0 - y) - (y2 - y) * (x0 - x)) * s; };
  const auto edge2 = [&](int x, int y) { return ((x0 - x) * (y1 - y) - (x1 - x) * (y0 - y)) * s; };
  // Rows of places for covered pixels, which lie in one run on every row.
  const auto frameRow = [&](int x, int y) {
    return RowAt(d.fbp, d.fbw, d.fpsm, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
  };
  const auto depthRow = [&](int x, int y) {
    return d.zte ? RowAt(d.zbp, d.fbw, d.zpsm, static_cast<uint32_t>(x), static_cast<uint32_t>(y))
                 : PixelRow();
  };
  uint64_t written = 0;
  int64_t gx[3], gy[3];
  if (!OnSixteenthGrid(p0, gx[0], gy[0]) || !OnSixteenthGrid(p1, gx[1], gy[1]) ||
      !OnSixteenthGrid(p2, gx[2], gy[2])) {
    for (int y = FirstRowInPart(firstY, part, parts); y <= lastY;
         y = FirstRowInPart(y + 1, part, parts)) {
      PixelRow frame, depth;
      int placedX = -1;  // the column the rows stand at
      for (int x = firstX; x <= lastX; ++x) {
        const double w0 = edge0(x, y), w1 = edge1(x, y), w2 = edge2(x, y);
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        if ((w0 == 0 && !owns0) || (w1 == 0 && !owns1) || (w2 == 0 && !owns2)) continue;
        if (x != placedX) {
          frame = frameRow(x, y);
          depth = depthRow(x, y);
        }
        shade(frame, depth, w0, w1, written);
        frame.Step();
        depth.Step();
        placedX = x + 1;
      }
    }
    threadPixels += written;
    return;
  }
  // On the grid the edge values are exact integers in 256ths of a pixel, as the doubles above
  // are exact: a pixel's step to the next adds a constant, the tests see the same signs, and
  // the weights come from the same doubles (a zero is taken from the double form, which knows
  // its sign).
  const int64_t sign = e > 0 ? 1 : -1;
  const int64_t step0 = 16 * (gy[1] - gy[2]) * sign;
  const int64_t step1 = 16 * (gy[2] - gy[0]) * sign;
  const int64_t step2 = 16 * (gy[0] - gy[1]) * sign;
  const bool colourOnly = shade.TakesColourOnly();
  // A pixel is covered where every edge value is positive, or zero on an edge that owns it.
  const int64_t least0 = owns0 ? 0 : 1, least1 = owns1 ? 0 : 1, least2 = owns2 ? 0 : 1;
  for (int y = FirstRowInPart(firstY, part, parts); y <= lastY;
       y = FirstRowInPart(y + 1, part, parts)) {
    const int64_t py = 16 * int64_t{y}, px = 16 * int64_t{firstX};
    int64_t w0 = ((gy[2] - py) * (gx[1] - px) - (gy[1] - py) * (gx[2] - px)) * sign;
    int64_t w1 = ((gx[2] - px) * (gy[0] - py) - (gy[2] - py) * (gx[0] - px)) * sign;
    int64_t w2 = ((gx[0] - px) * (gy[1] - py) - (gx[1] - px) * (gy[0] - py)) * sign;
    // The row crosses the triangle in one run: the columns where each edge holds, met.
    int64_t first = 0, last = lastX - firstX;
    CoveredSteps(w0, step0, least0, first, last);
    CoveredSteps(w1, step1, least1, first, last);
    CoveredSteps(w2, step2, least2, first, last);
    if (first > last) continue;
    w0 += first * step0;
    w1 += first * step1;
    w2 += first * step2;
    const int startX = firstX + static_cast<int>(first), endX = firstX + static_cast<int>(last);
    PixelRow frame = frameRow(startX, y);
    PixelRow depth = depthRow(startX, y);
    const auto run = [&](const auto& pixel) {
      for (int x = startX; x <= endX; ++x, w0 += step0, w1 += step1) {
        pixel(frame, depth, w0 != 0 ? static_cast<double>(w0) / 256.0 : edge0(x, y),
              w1 != 0 ? static_cast<double>(w1) / 256.0 : edge1(x, y), written);
        frame.Step();
        depth.Step();
      }
    };
    if (colourOnly) {
      run([&shade](const PixelRow& f, const PixelRow& z, double a, double b, uint64_t& n) {
        shade.StoreColour(f, z, a, b, n);
      });
    } else {
      run(shade);
    }
  }
  threadPixels += written;
}

void DrawSpriteJob(Gs& gs, const DrawJob& job, int part, int parts) {
  if (job.vertexCount < 2) return;
  const DrawState& d = job.state;
  const Vertex& c0 = job.vertices[0];
  const Vertex& c1 = job.vertices[1];
  const int firstX = std::max(static_cast<int>(std::ceil(std::min(c0.x, c1.x))), d.scissorX0);
  const int endX = std::min(static_cast<int>(std::ceil(std::max(c0.x, c1.x))), d.scissorX1 + 1);
  const int firstY = std::max(static_cast<int>(std::ceil(std::min(c0.y, c1.y))), d.scissorY0);
  const int endY = std::min(static_cast<int>(std::ceil(std::max(c0.y, c1.y))), d.scissorY1 + 1);
  if (firstX >= endX || firstY >= endY) return;
  const bool tme = (d.prim & 0x10) != 0;
  const TextureCoordinates t0 = VertexTexel(job, c0);
  const TextureCoordinates t1 = VertexTexel(job, c1);
  for (int y = FirstRowInPart(firstY, part, parts); y < endY;
       y = FirstRowInPart(y + 1, part, parts)) {
    // Texture coordinates only where a texture is read.
    const float v = tme ? Along(static_cast<float>(y), c0.y, c1.y, t0.v, t1.v) : 0.0f;
    ShadeSpriteRow(gs, job, SpriteRow{y, firstX, endX, v, c0.x, c1.x, t0.u, t1.u}, c1);
  }
}

JobPartRun JobParts(const DrawJob& job, int parts) {
  if (parts < 2) return {0, parts};
  const int first = std::max(job.firstRow, 0);
  if (job.lastRow < first) return {0, 0};
  const int firstBand = first / 8, lastBand = job.lastRow / 8;
  return {firstBand % parts, std::min(lastBand - firstBand + 1, parts)};
}

void DrawJobPart(Gs& gs, const DrawJob& job, int part, int parts) {
  switch (job.state.prim & 7) {
    case 0:
    case 1:
    case 2:
      DrawLineJob(gs, job, part, parts);
      return;
    case 3:
    case 4:
    case 5:
      DrawTriangleJob(gs, job, part, parts);
      return;
    case 6:
      DrawSpriteJob(gs, job, part, parts);
      return;
    default:
      return;
  }
}

}  // namespace ps2host::gs
