#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zeroed_pages.h"

namespace ps2host {
struct GsRecording;
}  // namespace ps2host

namespace ps2host::gs {

class JobPool;

// Pixel storage modes.
enum Psm : uint32_t {
  kPsmCt32 = 0x00,
  kPsmCt24 = 0x01,
  kPsmCt16 = 0x02,
  kPsmCt16S = 0x0A,
  kPsmT8 = 0x13,
  kPsmT4 = 0x14,
  kPsmT8H = 0x1B,
  kPsmT4HL = 0x24,
  kPsmT4HH = 0x2C,
  kPsmZ32 = 0x30,
  kPsmZ24 = 0x31,
  kPsmZ16 = 0x32,
  kPsmZ16S = 0x3A,
};

// One drawing context's registers, as written.
struct ContextRegisters {
  uint64_t tex0 = 0;
  uint64_t clamp = 0;
  uint64_t tex1 = 0;
  uint64_t xyoffset = 0;
  uint64_t scissor = 0;
  uint64_t alpha = 0;
  uint64_t test = 0;
  uint64_t fba = 0;
  uint64_t frame = 0;
  uint64_t zbuf = 0;
  uint64_t miptbp1 = 0;
  uint64_t miptbp2 = 0;
};

// One queued vertex; s, t and q hold f32 bit patterns.
struct Vertex {
  float x = 0;
  float y = 0;
  uint32_t z = 0;
  uint8_t r = 0, g = 0, b = 0, a = 0;
  uint32_t s = 0;
  uint32_t t = 0;
  uint32_t q = 0;
  uint32_t u = 0;
  uint32_t v = 0;
  uint8_t fog = 0;
};

// Decoder state of one GIF path.
struct GifPathState {
  uint64_t tag = 0;
  uint64_t regs = 0;
  uint32_t loopsLeft = 0;
  uint32_t registerIndex = 0;
  uint32_t registerCount = 0;
  uint32_t format = 0;
  uint32_t partial[4] = {};
  uint32_t partialCount = 0;
};

// The mip levels of a context's texture: block addresses and buffer widths.
struct MipLevelTable {
  uint32_t count = 1;
  uint32_t base[7] = {};
  uint32_t width[7] = {};
};

// The address pattern of one page of a PSM (byte offsets; nibble offsets for PSMT4).
struct PageTable {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t widthShift = 0;
  std::vector<uint16_t> offsets;
  bool runs32 = false;
  bool runs16 = false;
  // log2 of width and height (both are powers of two).
  uint32_t widthBits = 0;
  uint32_t heightBits = 0;
};

// The software renderer's drawing registers, decoded once per primitive and copied into every
// queued job so that drawing needs no register access.
struct DrawState {
  uint64_t prim = 0;
  uint32_t ta0 = 0, ta1 = 0;
  bool aem = false;
  std::shared_ptr<const std::array<uint32_t, 256>> clut;
  // End blocks (exclusive) of the texture, frame and Z ranges, for the queue's overlap rules.
  uint32_t textureEnd = 0, frameEnd = 0, zEnd = 0;
  int32_t scissorX0 = 0, scissorX1 = 0, scissorY0 = 0, scissorY1 = 0;
  uint32_t tfx = 0;
  bool tcc = false;
  bool bilinear = false;
  uint32_t tbp0 = 0, tbw = 0, tpsm = 0;
  uint32_t textureWidth = 1, textureHeight = 1;
  uint32_t csa = 0;
  uint32_t mipWord = 0;
  MipLevelTable mips;
  uint32_t wms = 0, wmt = 0, minu = 0, maxu = 0, minv = 0, maxv = 0;
  bool ate = false, date = false, zte = false, zmsk = false, abe = false;
  bool colclamp = false, fba = false, pabe = false, fge = false;
  uint8_t fogR = 0, fogG = 0, fogB = 0;
  uint32_t atst = 0, aref = 0, afail = 0;
  bool datm = false;
  uint32_t ztst = 0;
  uint32_t zbp = 0, zpsm = 0;
  uint32_t fbp = 0, fbw = 0, fpsm = 0, fbmsk = 0;
  uint32_t alphaA = 0, alphaB = 0, alphaC = 0, alphaD = 0, fix = 0;
};

// A primitive queued for the software renderer.
struct DrawJob {
  DrawState state;
  Vertex vertices[3];
  uint32_t vertexCount = 0;
  uint64_t cost = 0;
  // Rows that hold every pixel the job may write (none when lastRow < firstRow).
  int32_t firstRow = 0, lastRow = -1;
};

// A word one thread writes and another may read at any time, copied with the record it is in.
class RelaxedWord {
 public:
  RelaxedWord(uint32_t value = 0) : value_(value) {}
  RelaxedWord(const RelaxedWord& other) : value_(other) {}
  RelaxedWord& operator=(const RelaxedWord& other) { return *this = static_cast<uint32_t>(other); }
  RelaxedWord& operator=(uint32_t value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  operator uint32_t() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> value_;
};

// The GIF decoder's block of the model, kept together so that a saved state copies it whole.
struct GifDecoder {
  std::array<GifPathState, 4> paths{};
  uint32_t q = 0x3F800000;  // 1.0f
  uint64_t rgbaq = 0;
  uint64_t st = 0;
  uint64_t uv = 0;
  uint8_t fog = 0;
  uint64_t prim = 0;
  uint64_t prmode = 0;
  uint64_t prmodecont = 1;
  uint64_t xyoffset[2] = {};
  uint32_t displayMode = 0;
  uint32_t sourceAddress = 0;
  // Read by the trace on the drawing thread while a split decoder may be writing them: the trace
  // may name a later packet, but never reads a racing value.
  RelaxedWord rgbaqAddress;
  RelaxedWord xyzAddress;
  uint64_t tagCounts[4] = {};
  uint64_t imageQuadwords = 0;
  std::array<uint64_t, 256> registerWrites{};
};

// One PACKED quadword of a GIF tag's register list: RGBAQ, ST, UV and FOG land in the decoder
// itself; PRIM goes to prim(value) and every other register to write(id, value), which the
// one-thread model and the split decoder each handle their own way.
template <typename Prim, typename Write>
void DecodePackedWrite(GifDecoder& d, uint32_t descriptor, uint64_t low, uint64_t high, Prim prim,
                       Write write) {
  const bool adc = ((high >> 47) & 1) != 0;
  switch (descriptor & 15) {
    case 0:
      prim(low & 0x7FF);
      return;
    case 1:
      d.rgbaq = (low & 0xFF) | (((low >> 32) & 0xFF) << 8) | ((high & 0xFF) << 16) |
                (((high >> 32) & 0xFF) << 24) | (uint64_t{d.q} << 32);
      d.rgbaqAddress = d.sourceAddress;
      return;
    case 2:
      d.st = low;
      d.q = static_cast<uint32_t>(high);
      return;
    case 3:
      d.uv = (low & 0x3FFF) | (((low >> 32) & 0x3FFF) << 16);
      return;
    case 4:
    case 12:
      write((descriptor == 4 && !adc) ? 0x04u : 0x0Cu,
            (low & 0xFFFF) | (((low >> 32) & 0xFFFF) << 16) | (((high >> 4) & 0xFFFFFF) << 32) |
                (((high >> 36) & 0xFF) << 56));
      return;
    case 5:
    case 13:
      write((descriptor == 5 && !adc) ? 0x05u : 0x0Du,
            (low & 0xFFFF) | (((low >> 32) & 0xFFFF) << 16) | ((high & 0xFFFFFFFF) << 32));
      return;
    case 10:
      ++d.registerWrites[0x0A];
      d.fog = static_cast<uint8_t>(high >> 36);
      return;
    case 14:
      write(static_cast<uint32_t>(high & 0xFF), low);
      return;
    case 15:
      return;
    default:  // 6 to 9 and 11
      write(descriptor & 15, low);
      return;
  }
}

class Gs final {
 public:
  static constexpr uint32_t kLocalMemoryBytes = 0x400000;

  struct DrawCall {
    uint64_t prim;
    const ContextRegisters* context;
    uint64_t texa;
    const Vertex* vertices;
    uint32_t vertexCount;
    uint64_t fogcol;
    bool pabe;
    uint64_t stamp;
  };

  struct DrawRunCall {
    uint64_t prim;
    const ContextRegisters* context;
    uint64_t texa;
    const Vertex* vertices;
    uint32_t verticesPerPrimitive;
    uint32_t primitiveCount;
    uint64_t fogcol;
    bool pabe;
    uint64_t stamp;
  };

  struct NativeCall {
    uint64_t prim;
    const ContextRegisters* context;
    uint64_t texa;
    uint64_t fogcol;
    bool pabe;
    const uint32_t* words;
    uint32_t wordCount;
    uint32_t offsetX;
    uint32_t offsetY;
  };

  // A restorable copy of the drawing state (local memory, privileged registers and hooks stay).
  struct Saved {
    ContextRegisters contexts[2];
    uint64_t prim, prmode, prmodecont;
    uint64_t texclut, texa, fogcol, dthe, colclamp, pabe;
    uint64_t bitbltbuf, trxpos, trxreg, trxdir;
    Vertex vertexQueue[3];
    uint32_t queuedVertices;
    uint32_t transferColumn, transferRow;
    uint32_t carry, carryBytes;
    uint32_t cbp0, cbp1;
    bool uploadOpen;
    std::shared_ptr<std::array<uint32_t, 256>> clut;
    GifDecoder decoder;
  };

  struct TransferRectangle {
    uint32_t bp = 0, bw = 0, psm = 0, x = 0, y = 0, width = 0, height = 0;
    bool write = false;
  };

  // The process's model is GetGs's; tests make models of their own.
  Gs();
  ~Gs();
  Gs(const Gs&) = delete;
  Gs& operator=(const Gs&) = delete;

  // GIF decoding and register writes.
  void GifRun(int path, const uint32_t* words, uint32_t count, uint32_t sourceAddress);
  void GifQuadword(int path, uint64_t low, uint64_t high);
  // The 'W' record of GIF words into the recording and the replay stream, before decoding.
  void RecordGifWords(int path, const uint32_t* words, uint32_t count);
  void WriteRegister(uint32_t id, uint64_t value);
  void ApplyRegister(uint32_t id, uint64_t value);
  void WritePrivileged(uint32_t address, uint64_t value);
  void PackedWrite(uint32_t descriptor, uint64_t low, uint64_t high);

  // Primitives.
  void Kick(bool drawing);
  void DrawPrimitive();
  // record false: the caller wrote the 'N' record (the split decoder does, in its place).
  void NativeDraw(const uint32_t* words, uint32_t count, bool record = true);

  // Local memory and transfers.
  void WritePixel(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm, uint32_t value);
  // quadwords: n × 16 bytes, little-endian.
  void ImageData(const void* quadwords, uint32_t n);
  uint64_t ReadTransfer(uint8_t* out, uint64_t n);
  void NoteTransferBlocks(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y,
                          uint32_t width, uint32_t height, bool write);

  // Software drawing: rebuilds the draw state, and draws every queued job into local memory.
  void PrepareDrawState();
  void FinishJobs();
  // The CLUT load check of a TEX0 or TEX2 write (the context's new TEX0).
  void LoadClutBuffer(uint64_t tex0);

  // Display read-out, saved state and replay start.
  bool ReadDisplay(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height);
  // The current texture at a level (0 when it has no such level) as the sampler sees it (wrap
  // modes, CLUT and TEXA applied): width x height colours, row by row, R in the lowest byte.
  void ReadPixels(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height,
                  uint32_t level = 0);
  bool DisplayBuffer(uint32_t& fbp, uint32_t& fbw, uint32_t& psm) const;
  uint32_t DisplayHeight() const;
  bool SaveBmp(const std::string& path);
  std::shared_ptr<Saved> Save() const;
  void Restore(const Saved& saved);
  void WriteReplay(std::FILE* stream);

  // The GIF statistics of the host report.
  std::string Stats() const;

  // The effective PRIM of the applied registers.
  uint64_t EffectivePrim() const;
  // The Y mask of XYOFFSET's OFY (0xFFF0 in interlaced field mode).
  uint32_t OffsetYMask() const;

  platform::ZeroedPages localMemory;  // fresh zero pages: nothing clears 4 MB at start
  bool trace = false;
  std::FILE* traceLog = stderr;
  GifDecoder decoder;

  std::function<void(const DrawCall&)> drawHook;
  std::function<void(const DrawRunCall&)> drawRunHook;
  std::function<bool(const NativeCall&)> nativeHook;
  std::function<void(const DrawCall&)> nativePacketDrawHook;
  std::function<void()> afterPath1Hook;
  std::function<void(std::FILE*)> replayHook;
  bool softwareDrawing = true;
  std::function<void(uint32_t firstBlock, uint32_t endBlock, bool write)> memoryAccessHook;
  std::function<void(uint32_t firstBlock, uint32_t endBlock, const uint8_t* coverage)>
      transferCoverageHook;
  std::function<bool(uint64_t tex0, uint64_t texa)> clutLoadHook;
  std::function<bool(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg)> localCopyHook;
  std::function<void()> transferDoneHook;
  std::function<void()> finishHook;
  std::function<void(uint64_t value, const uint64_t* parameters)> effectHook;

  DrawState drawState;
  bool drawStateStale = false;
  std::vector<DrawJob> jobs;
  TransferRectangle lastTransfer;
  std::vector<uint8_t> download;
  uint64_t downloadPosition = 0;
  std::FILE* replayStream = nullptr;
  GsRecording* recording = nullptr;

  ContextRegisters contexts[2];
  uint64_t prim = 0;
  uint64_t prmode = 0;
  uint64_t prmodecont = 1;
  uint64_t stateStamp = 0;
  uint64_t texclut = 0, texa = 0, fogcol = 0, dthe = 0, colclamp = 1, pabe = 0;
  uint64_t bitbltbuf = 0, trxpos = 0, trxreg = 0, trxdir = 3;
  Vertex vertexQueue[3];
  uint32_t queuedVertices = 0;
  uint32_t transferColumn = 0;
  uint32_t transferRow = 0;
  bool uploadOpen = false;
  uint32_t carry = 0;
  uint32_t carryBytes = 0;
  uint32_t cbp0 = 0;
  uint32_t cbp1 = 0;
  uint64_t pmode = 0, smode2 = 0, dispfb1 = 0, dispfb2 = 0, display1 = 0, display2 = 0, bgcolor = 0;
  uint64_t primitives = 0;
  uint64_t transfers = 0;
  std::atomic<uint64_t> pixelsWritten{0};
  uint64_t effectParameters[14] = {};
  std::shared_ptr<std::array<uint32_t, 256>> clut;
  uint64_t clutLoads = 0;
  bool nativeArm = false;
  bool nativePath1Marker = false;

 private:
  void WritePrim(uint64_t value);
  void WriteVertex(uint32_t id, uint64_t value);
  void StartTransfer();
  void StartDownload();
  void LocalCopy();
  struct QueuedRange {
    uint32_t base, first, end, width, psm;
    bool drawn;  // false for the Z range of a job that leaves Z alone
  };
  void QueuePrimitive();
  // Hands the queue to the drawing pool's workers and returns while they draw it, behind the
  // queues handed before; FinishJobs finishes them all.
  void HandJobsToPool();
  void PostQueue(JobPool& pool, uint32_t helping);
  void JoinHandedJobs();
  bool QueueAliases(const QueuedRange& frame, const QueuedRange& z) const;
  void NoteQueuedRange(const QueuedRange& reached);
  bool TryFastRun(int path, const uint32_t* words, uint32_t count, uint32_t* used);
  DrawCall MakeDrawCall() const;
  void TracePrimitive(const DrawCall& call) const;
  void UploadValues(const uint32_t* values, uint32_t count);

  // While the batched PACKED path runs: the vertices of the primitives it made, and their number.
  std::vector<Vertex>* batchVertices_ = nullptr;
  uint32_t batchPrimitives_ = 0;
  // The blocks the queued jobs' rows reach, one entry per layout (base, width, format).
  std::vector<QueuedRange> queuedRanges_;
  // The texture block ranges the queued jobs read.
  std::vector<std::pair<uint32_t, uint32_t>> queuedTextures_;
  // Whether queues handed to the pool may still be drawn (until the pool is next drained).
  bool handedJobs_ = false;
  uint64_t queuedCost_ = 0;  // the queued jobs' costs
};

// The one model, made on first use.
Gs& GetGs();

// Local-memory addressing.
uint32_t PixelAddress(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm,
                      uint32_t& nibble);
uint32_t PixelAddressFast(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm,
                          uint32_t& nibble);
uint32_t ReadPixel(const Gs& gs, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm);
// Where a pixel lies, found once for a pixel that is read and then written: held is false for a
// PSM that no buffer stores (it reads 0 and takes no writes), as with ReadPixel and WritePixel.
struct PixelPlace {
  uint32_t address = 0;
  uint32_t nibble = 0;
  bool held = false;
};
PixelPlace PlaceOfPixel(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm);
// ReadPixelAt and WritePixelAt, for a place found once, are in gs/pixel_values.h.
void WritePixelRow(Gs& gs, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t psm,
                   const uint32_t* values, uint32_t count);
void BuildPageTables();
// The page table of a PSM, or null.
const PageTable* PageTableOf(uint32_t psm);

// Mip levels of a context's texture, and the mip word (0: sample level 0 only).
void MipLevels(MipLevelTable& out, const ContextRegisters& context);
uint32_t NoMipmaps(const ContextRegisters& context);

}  // namespace ps2host::gs

namespace ps2host {

// Frames whose GS trace or local-memory dump is asked for ("--gs-trace-frame", "--gs-dump-frame");
// -1 is off.
extern std::atomic<int64_t> GsTraceFrame;
extern std::atomic<int64_t> GsDumpFrame;

}  // namespace ps2host
