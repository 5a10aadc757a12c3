/*
 * Defines the records and the abstract interface that carry GS drawing work to a renderer. A
 * caller fills a record such as a draw state, a copy or a decode request and passes it to a
 * GsRenderer method, with vertices or pixels behind separate pointers. The static assertions pin
 * the sizes and key offsets of the records that are copied as bytes, so a changed field stops the
 * build instead of shifting the data. Other methods move pixels between GS memory, render targets
 * and depth, or ask what a renderer supports.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/vulkan_functions.h"

namespace ps2gpu {

// The draw state of one GS primitive. Its bytes are a stream format of the threaded renderer,
// which compares records byte for byte: producers keep the padding zero.
struct GsDrawState {
  uint32_t fbp = 0;
  // The GS counts buffer width in units of 64 pixels, so 1 means 64 pixels and 640 pixels need 10.
  uint32_t fbw = 1;
  uint32_t psm = 0;
  uint32_t fbmsk = 0;
  uint32_t width = 640;
  uint32_t height = 448;
  uint32_t scissorX0 = 0;
  uint32_t scissorY0 = 0;
  // The GS scissor includes its end corner, hence 639 and 447 for a 640 by 448 area.
  uint32_t scissorX1 = 639;
  uint32_t scissorY1 = 447;
  uint8_t gouraud = 1;
  uint8_t upscaledSprite = 0;
  uint8_t sprite = 0;
  uint8_t textured = 0;
  // Fills bytes 44 to 47 so that the 64-bit key starts at 48. Gaps are named throughout because
  // padding inserted by the compiler need not be zero, and two equal states could then compare as
  // different.
  uint8_t padding44[4] = {};
  uint64_t textureKey = 0;
  uint32_t tfx = 0;
  uint8_t tcc = 1;
  uint8_t bilinear = 0;
  uint8_t padding62[2] = {};
  uint32_t mipWord = 0;
  uint32_t wms = 0;
  uint32_t wmt = 0;
  uint32_t minu = 0;
  uint32_t maxu = 0;
  uint32_t minv = 0;
  uint32_t maxv = 0;
  uint32_t textureWidth = 0;
  uint32_t textureHeight = 0;
  // Says that the texture is itself a render target, the case the source fields below describe.
  uint8_t textureIsTarget = 0;
  uint8_t padding101[3] = {};
  uint32_t sourceFbp = 0;
  uint32_t sourceFbw = 0;
  uint32_t sourcePsm = 0;
  uint32_t textureClass = 0;
  uint32_t ta0 = 0;
  // On the GS an alpha of 128 stands for 1.0, so this default is opaque; the fixed blend factor
  // below uses the same scale.
  uint32_t ta1 = 128;
  uint8_t aem = 0;
  uint8_t ate = 0;
  uint8_t padding130[2] = {};
  // Test 1 is the GS's "always", so enabling the alpha test without choosing a comparison rejects
  // nothing. The depth test default further down works the same way.
  uint32_t atst = 1;
  uint32_t aref = 0;
  uint32_t afail = 0;
  uint8_t date = 0;
  uint8_t padding145[3] = {};
  uint32_t datm = 0;
  uint8_t abe = 0;
  uint8_t padding153[3] = {};
  // The GS blends as (A - B) * C / 128 + D. These defaults give (source - destination) * source
  // alpha / 128 + destination, ordinary transparency. D is stored before C here, so a positional
  // initializer must follow this order and not the formula's.
  uint32_t alphaA = 0;
  uint32_t alphaB = 1;
  uint32_t alphaD = 1;
  uint32_t alphaC = 0;
  uint32_t alphaFix = 128;
  uint8_t pabe = 0;
  uint8_t fge = 0;
  uint8_t padding178[2] = {};
  uint32_t fogColor = 0;
  uint8_t zte = 0;
  uint8_t padding185[3] = {};
  uint32_t zbp = 0;
  uint32_t ztst = 1;
  uint8_t depthWrite = 1;
  uint8_t padding197[3] = {};
  uint32_t flags = 0;
  // The 64-bit key gives the struct 8-byte alignment, so its size is rounded up from 204 to 208;
  // naming the tail keeps those bytes zero too.
  uint8_t padding204[4] = {};

  // Whether this state may join a batch recorded with `batch`, and whether it blends (or masks
  // channels) in the shader against a copy of the target (draw_batch.cpp).
  bool SameBatch(const GsDrawState& batch) const;
  bool NeedsShaderBlend() const;
  // The mip-mapped sampler slot of a second texture.
  uint32_t SamplerIndex() const;
};
// A new field has to take the place of padding or move these numbers, and whatever reads or writes
// the byte stream must then change with it.
static_assert(sizeof(GsDrawState) == 208);
static_assert(offsetof(GsDrawState, textureKey) == 48);
static_assert(offsetof(GsDrawState, sourceFbp) == 104);
static_assert(offsetof(GsDrawState, atst) == 132);
static_assert(offsetof(GsDrawState, alphaA) == 156);
static_assert(offsetof(GsDrawState, zbp) == 188);
static_assert(offsetof(GsDrawState, flags) == 200);

// One vertex in 32 bytes without hidden gaps: three position words, four colour bytes, three
// texture coordinates, then fog and its filler.
struct GsVertex {
  float x = 0;
  float y = 0;
  // An integer, because a float has only 24 bits of precision and could not hold each 32-bit depth
  // exactly.
  uint32_t z = 0;
  uint8_t r = 0, g = 0, b = 0, a = 0;
  float s = 0;
  float t = 0;
  float q = 0;
  // On the GS a fog value of 255 keeps the pixel's own colour and 0 gives the fog colour, so an
  // unset vertex shows no fog.
  uint8_t fog = 255;
  uint8_t zero[3] = {};
};
static_assert(sizeof(GsVertex) == 32);
static_assert(offsetof(GsVertex, fog) == 28);

// Describes one load of a colour table (CLUT) from GS memory. Three filler bytes after the flag
// keep the following words on 4-byte boundaries: 12 + 1 + 3 + 8 = 24.
struct GsClutLoad {
  uint32_t cbp = 0;
  uint32_t cpsm = 0;
  uint32_t csa = 0;
  uint8_t eightBit = 0;
  uint8_t padding[3] = {};
  uint32_t texaLow = 0;
  uint32_t ta1 = 0;
};
static_assert(sizeof(GsClutLoad) == 24);

// A copy within GS memory, with the source in the first five words, the destination in the next
// five and the shared size last. The fields have no defaults, so each must be filled before use.
struct GsLocalCopy {
  uint32_t sbp, sbw, spsm, sx, sy;
  uint32_t dbp, dbw, dpsm, dx, dy;
  uint32_t w, h;
};
static_assert(sizeof(GsLocalCopy) == 48);

// Three words with no gaps, so an array of patches is packed at 12 bytes each. Its fields have no
// defaults either.
struct GsWordPatch {
  uint32_t word;
  uint32_t value;
  uint32_t mask;
};
static_assert(sizeof(GsWordPatch) == 12);

// Both counts are in 32-bit words, not bytes. The struct holds only pointers to the arrays, so a
// plain copy of it still depends on the caller's memory staying alive.
struct GsMeshParams {
  uint32_t kind = 0;
  const uint32_t* words = nullptr;
  uint64_t wordCount = 0;
  const uint32_t* extra = nullptr;
  uint64_t extraCount = 0;
};

// Four words stored unchanged; their meaning belongs to whoever builds the mesh.
struct GsMeshVertex {
  uint32_t words[4];
};
static_assert(sizeof(GsMeshVertex) == 16);

// The fifteen single words take 60 bytes, the two mip arrays 56 and the last three words 12, which
// puts the pointer at 128. The padding word makes that gap explicit.
struct GsDecodeRequest {
  uint32_t tbp = 0;
  uint32_t tbw = 0;
  uint32_t psm = 0;
  uint32_t tw = 0;
  uint32_t th = 0;
  uint32_t wms = 0;
  uint32_t wmt = 0;
  uint32_t minu = 0;
  uint32_t maxu = 0;
  uint32_t minv = 0;
  uint32_t maxv = 0;
  uint32_t texaLow = 0;
  uint32_t ta1 = 0;
  uint32_t csa = 0;
  uint32_t levels = 0;
  uint32_t mipTbp[7] = {};
  uint32_t mipTbw[7] = {};
  uint32_t gpuLevels = 0;
  uint32_t upscale = 0;
  uint32_t padding = 0;
  const void* clut = nullptr;
};
// This size holds only with 8-byte pointers, so a 32-bit build stops here.
static_assert(sizeof(GsDecodeRequest) == 136);
static_assert(offsetof(GsDecodeRequest, clut) == 128);

// Records whose fields are named by the routing and effect code that fills them; here only their
// fixed sizes matter, because the threaded renderer copies them unchanged.
struct GsShuffle {
  uint32_t words[20];
};
static_assert(sizeof(GsShuffle) == 80);
struct GsEffect {
  uint32_t words[35];
};
static_assert(sizeof(GsEffect) == 140);

// The one interface through which the bridge drives the GPU. Slot order is fixed.
class GsRenderer {
 public:
  // Virtual, so a renderer can be deleted through a GsRenderer pointer. Inserting or moving a
  // virtual method below changes the call slots of those after it.
  virtual ~GsRenderer() = default;
  virtual uint32_t Scale() = 0;
  virtual void SetScale(uint32_t scale) = 0;
  virtual void SetScaleRange(uint32_t firstFbp, uint32_t endFbp, uint32_t widthLimit) = 0;
  // No row stride or byte count is passed, so the pixels are one word each in packed rows: 64 by
  // 32 needs 2048 words.
  virtual void UploadTexture(uint64_t key, const uint32_t* rgba8, uint32_t width,
                             uint32_t height) = 0;
  // Takes a byte size, unlike UploadTexture, because format and level count decide how much data
  // there is. The result reports whether the upload took.
  virtual bool UploadReplacement(uint64_t key, uint32_t format, uint32_t width, uint32_t height,
                                 uint32_t levels, const void* data, size_t size) = 0;
  virtual bool HasReplacement(uint64_t key) = 0;
  virtual void BindReplacement(uint64_t textureKey, uint64_t replacementKey) = 0;
  virtual void LinkReplacement(uint64_t replacementKey, uint64_t secondKey) = 0;
  virtual bool BlockCompression() = 0;
  virtual void WriteDepth(uint32_t zbp, uint32_t width, uint32_t height,
                          const uint32_t* values) = 0;
  virtual void WriteTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, const uint32_t* pixels,
                           uint32_t width, uint32_t height) = 0;
  virtual void RemoveTexture(uint64_t key) = 0;
  virtual bool HasTarget(uint32_t fbp, uint32_t fbw, uint32_t psm) = 0;
  virtual void Draw(const GsDrawState& state, const GsVertex* vertices, uint32_t count) = 0;
  virtual void DrawRepeat(const GsDrawState& state, const GsVertex* vertices, uint32_t count) = 0;
  // The vertex total is a product here: 10 primitives of 3 vertices read 30 vertices, where Draw
  // is given the total itself.
  virtual void DrawRun(const GsDrawState& state, const GsVertex* vertices,
                       uint32_t verticesPerPrimitive, uint32_t primitiveCount) = 0;
  // These capability questions have no default answer, so each concrete renderer has to implement
  // them, even one without the feature.
  virtual bool HasMeshes() = 0;
  virtual bool HasMipmaps() = 0;
  virtual bool HasUpscaler() = 0;
  virtual uint64_t TextureBudget() = 0;
  virtual bool HasMeshVariants() = 0;
  virtual bool CanDrawMesh(const GsDrawState& state) = 0;
  virtual void UploadMesh(uint64_t key, const GsMeshVertex* vertices, size_t vertexCount,
                          const uint32_t* indices, size_t indexCount) = 0;
  virtual void RemoveMesh(uint64_t key) = 0;
  // Whether an upload of key took: a failed upload leaves nothing to draw natively. A renderer
  // that keeps no meshes holds none.
  virtual bool HasMesh(uint64_t /*key*/) { return false; }
  // An array parameter is really a pointer, so the compiler does not check the length; the caller
  // must supply all 200 words, 800 bytes.
  virtual void DrawMesh(const GsDrawState& state, uint64_t key, const uint32_t words[200]) = 0;
  virtual void DrawMeshParams(const GsDrawState& state, uint64_t key,
                              const GsMeshParams* params) = 0;
  virtual void FlushBatch() = 0;
  virtual void EndFrame() = 0;
  // The block range alone tells how much data is read or written. A GS block is 256 bytes, so the
  // buffer has to cover that much for each block.
  virtual void MemoryWrite(uint32_t firstBlock, uint32_t endBlock, const void* data) = 0;
  virtual void MemoryRead(uint32_t firstBlock, uint32_t endBlock, void* out) = 0;
  virtual void PatchMemory(const GsWordPatch* patches, size_t count) = 0;
  // The two ends come before the two starts, and column and row swap order between the pairs. All
  // are uint32_t, so swapped arguments would still compile.
  virtual bool TargetToMemory(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t columnEnd,
                              uint32_t rowEnd, uint32_t firstRow, uint32_t firstColumn) = 0;
  virtual void MemoryToTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width,
                              uint32_t height) = 0;
  virtual bool DepthToMemory(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                             uint32_t psm, uint32_t columnEnd, uint32_t rowEnd, uint32_t firstRow,
                             uint32_t firstColumn) = 0;
  // The size comes before the buffer width and format here, the reverse of MemoryToTarget.
  virtual void MemoryToDepth(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                             uint32_t psm) = 0;
  virtual void DecodeTexture(uint64_t key, const GsDecodeRequest* request) = 0;
  virtual void LoadClut(const GsClutLoad* load) = 0;
  virtual void UploadClut(const void* clut1024, uint32_t rowMask) = 0;
  virtual bool HasShuffle() = 0;
  virtual void Shuffle(const GsShuffle* shuffle) = 0;
  virtual bool HasLocalCopy() = 0;
  virtual void LocalCopy(const GsLocalCopy* copy) = 0;
  virtual bool HasEffects() = 0;
  virtual void ApplyEffect(const GsEffect* effect) = 0;
  virtual bool ReadDepth(uint32_t zbp, uint32_t width, uint32_t height,
                         std::vector<uint32_t>* out) = 0;
  virtual bool ReadTexture(uint64_t key, std::vector<uint32_t>* out, uint32_t* width,
                           uint32_t* height) = 0;
  virtual void SetReloadMode(bool mode) = 0;
  // Narrows MemoryToTarget to some rows and columns; the depth counterpart below can be narrowed
  // by rows only.
  virtual void MemoryToTargetRows(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width,
                                  uint32_t height, uint32_t firstRow, uint32_t rowCount,
                                  uint32_t firstColumn, uint32_t columnEnd) = 0;
  virtual void MemoryToDepthRows(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                                 uint32_t psm, uint32_t firstRow, uint32_t rowCount) = 0;
  // Returns the image's current layout along with its handle, since Vulkan needs the old layout in
  // a barrier to keep the contents. Callers must check the result before using the outputs.
  virtual bool DisplayTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, VkImage* image,
                             VkImageLayout* layout, uint32_t* width, uint32_t* height) = 0;
  virtual bool ReadTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                          uint32_t* width, uint32_t* height) = 0;
  virtual bool ReadTargetFull(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                              uint32_t* width, uint32_t* height) = 0;
};

// There is no Direct3D 11 on this platform: always null, with the reason in *error.
GsRenderer* CreateD3D11GsRenderer(Gpu* gpu, std::string* error);

}  // namespace ps2gpu
