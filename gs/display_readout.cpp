// The displayed picture, its buffer and height, screenshots, the saved drawing state and the start
// of a replay stream.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "gs/bmp_image.h"
#include "gs/gs_model.h"
#include "gs/replay_records.h"
#include "gs/software_draw.h"

namespace ps2host::gs {
namespace {

uint32_t Bits(uint64_t value, int first, int count) {
  return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
}

// A 1 in the CLD field, bits 61 to 63, which LoadClutBuffer obeys without comparing bases.
constexpr uint64_t kClutLoadAlways = 0x2000000000000000ull;

}  // namespace

namespace {

// Circuit 2 when EN2, else 1 when EN1, else whichever DISPFB is set, circuit 2 first.
int DisplayedCircuit(const Gs& gs) {
  if ((gs.pmode & 2) != 0) return 2;
  if ((gs.pmode & 1) != 0) return 1;
  return gs.dispfb2 != 0 ? 2 : 1;
}

// A DISPFB that is set counts as a buffer even with both circuits switched off, which is the case
// DisplayedCircuit falls back on.
bool NoDisplayedBuffer(const Gs& gs) {
  return (gs.pmode & 3) == 0 && gs.dispfb1 == 0 && gs.dispfb2 == 0;
}

// DW and DH are one less than the magnified size: DW 2559 with MAGH 3 gives 2560 / 4 = 640.
void DisplaySize(uint64_t display, uint32_t* width, uint32_t* height) {
  const uint32_t magh = Bits(display, 23, 4);
  const uint32_t magv = Bits(display, 27, 2);
  const uint32_t dw = Bits(display, 32, 12);
  const uint32_t dh = Bits(display, 44, 11);
  *width = (dw + 1) / (magh + 1);
  // DW below MAGH is exactly the case where the division gives 0. Each axis falls back by itself,
  // so a bad width does not discard a good height.
  if (*width > 1024 || dw < magh) *width = 640;
  *height = (dh + 1) / (magv + 1);
  if (*height > 1024 || dh < magv) *height = 448;
}

bool FieldMode(const Gs& gs) { return (gs.smode2 & 3) == 3; }

}  // namespace

uint32_t Gs::DisplayHeight() const {
  uint32_t width = 0;
  uint32_t height = 0;
  DisplaySize(DisplayedCircuit(*this) == 2 ? display2 : display1, &width, &height);
  // With both low bits of SMODE2 set, a display height of 448 counts as 224 buffer rows.
  return FieldMode(*this) ? height >> 1 : height;
}

// Without a displayed buffer the arguments are left alone. With a buffer width of 0 they are
// filled in, but the result is still false.
bool Gs::DisplayBuffer(uint32_t& fbp, uint32_t& fbw, uint32_t& psm) const {
  if (NoDisplayedBuffer(*this)) return false;
  const uint64_t dispfb = DisplayedCircuit(*this) == 2 ? dispfb2 : dispfb1;
  fbp = Bits(dispfb, 0, 9);
  fbw = Bits(dispfb, 9, 6);
  psm = Bits(dispfb, 15, 5);
  return fbw != 0;
}

bool Gs::ReadDisplay(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height) {
  FinishJobs();
  if (NoDisplayedBuffer(*this)) return false;
  const int circuit = DisplayedCircuit(*this);
  const uint64_t dispfb = circuit == 2 ? dispfb2 : dispfb1;
  // FBP counts pages of 32 blocks, while the pixel reader takes its base in blocks.
  const uint32_t bp = Bits(dispfb, 0, 9) * 32;
  const uint32_t bw = Bits(dispfb, 9, 6);
  const uint32_t psm = Bits(dispfb, 15, 5);
  const uint32_t dbx = Bits(dispfb, 32, 11);
  const uint32_t dby = Bits(dispfb, 43, 11);
  if (bw == 0) return false;
  uint32_t w = 0;
  uint32_t h = 0;
  DisplaySize(circuit == 2 ? display2 : display1, &w, &h);
  const uint32_t rows = DisplayHeight();
  NoteTransferBlocks(bp, bw, psm, dbx, dby, w, rows, false);
  // A height of 448 over 224 rows gives a step of 2, so each buffer row appears twice and the
  // picture keeps its full height. A height of 1 can halve to 0 rows, hence the substitute
  // divisor.
  const uint32_t step = h / (rows == 0 ? 1 : rows);
  // The mask ignores bit 3, so both 16-bit formats, 0x02 and 0x0A, match.
  const bool sixteen = (psm & 0x17) == 2;
  pixels.resize(size_t{w} * h);
  for (uint32_t i = 0; i < h; ++i) {
    const uint32_t y = dby + i / (step == 0 ? 1 : step);
    uint32_t* out = pixels.data() + size_t{i} * w;
    for (uint32_t j = 0; j < w; ++j) {
      const uint32_t p = ReadPixel(*this, bp, bw, dbx + j, y, psm);
      if (sixteen) {
        // Red moves from the low bits to bits 16 to 23, the order WriteBmp32's files need: 0x001F
        // becomes 0x00F80000.
        out[j] = ((p & 0x1F) << 19) | (((p >> 5) & 0x1F) << 11) | (((p >> 10) & 0x1F) << 3);
      } else {
        // Red and blue swap while green and alpha stay: 0x80112233 becomes 0x80332211.
        out[j] = (p & 0xFF00FF00) | ((p & 0xFF) << 16) | ((p >> 16) & 0xFF);
      }
    }
  }
  width = w;
  height = h;
  return true;
}

// Decodes one mip level of the texture in the current drawing state, texel by texel, through
// FetchTexel. A level outside the chain gives level 0.
void Gs::ReadPixels(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height,
                    uint32_t level) {
  FinishJobs();
  // The job copies drawState, so a stale state has to be prepared before the copy.
  if (drawStateStale) PrepareDrawState();
  DrawJob job;
  job.state = drawState;
  if (level >= drawState.mips.count) level = 0;
  // A texture 8 wide shifts to 0 at level 4; the smallest size is 1.
  const uint32_t w = std::max(drawState.textureWidth >> level, 1u);
  const uint32_t h = std::max(drawState.textureHeight >> level, 1u);
  pixels.resize(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t* out = pixels.data() + size_t{y} * w;
    for (uint32_t x = 0; x < w; ++x) {
      out[x] =
          FetchTexel(*this, job, static_cast<int>(x), static_cast<int>(y), static_cast<int>(level));
    }
  }
  width = w;
  height = h;
}

bool Gs::SaveBmp(const std::string& path) {
  std::vector<uint32_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  if (!ReadDisplay(pixels, width, height)) return false;
  return WriteBmp32(path, pixels.data(), width, height);
}

// Covers the drawing registers, the vertices still queued, a transfer in progress and the CLUT,
// but neither local memory nor the display registers. A field added here must also be added to
// Restore.
std::shared_ptr<Gs::Saved> Gs::Save() const {
  auto saved = std::make_shared<Saved>();
  saved->contexts[0] = contexts[0];
  saved->contexts[1] = contexts[1];
  saved->prim = prim;
  saved->prmode = prmode;
  saved->prmodecont = prmodecont;
  saved->texclut = texclut;
  saved->texa = texa;
  saved->fogcol = fogcol;
  saved->dthe = dthe;
  saved->colclamp = colclamp;
  saved->pabe = pabe;
  saved->bitbltbuf = bitbltbuf;
  saved->trxpos = trxpos;
  saved->trxreg = trxreg;
  saved->trxdir = trxdir;
  for (int i = 0; i < 3; ++i) saved->vertexQueue[i] = vertexQueue[i];
  saved->queuedVertices = queuedVertices;
  saved->transferColumn = transferColumn;
  saved->transferRow = transferRow;
  saved->carry = carry;
  saved->carryBytes = carryBytes;
  saved->cbp0 = cbp0;
  saved->cbp1 = cbp1;
  saved->uploadOpen = uploadOpen;
  // Only the pointer is shared. That holds up because LoadClutBuffer installs a new buffer and
  // does not write into the old one.
  saved->clut = clut;
  saved->decoder = decoder;
  return saved;
}

void Gs::Restore(const Saved& saved) {
  contexts[0] = saved.contexts[0];
  contexts[1] = saved.contexts[1];
  prim = saved.prim;
  prmode = saved.prmode;
  prmodecont = saved.prmodecont;
  texclut = saved.texclut;
  texa = saved.texa;
  fogcol = saved.fogcol;
  dthe = saved.dthe;
  colclamp = saved.colclamp;
  pabe = saved.pabe;
  bitbltbuf = saved.bitbltbuf;
  trxpos = saved.trxpos;
  trxreg = saved.trxreg;
  trxdir = saved.trxdir;
  for (int i = 0; i < 3; ++i) vertexQueue[i] = saved.vertexQueue[i];
  queuedVertices = saved.queuedVertices;
  transferColumn = saved.transferColumn;
  transferRow = saved.transferRow;
  carry = saved.carry;
  carryBytes = saved.carryBytes;
  cbp0 = saved.cbp0;
  cbp1 = saved.cbp1;
  uploadOpen = saved.uploadOpen;
  clut = saved.clut;
  decoder = saved.decoder;
  // A stamp noted before the restore no longer matches afterwards.
  ++stateStamp;
}

// Any earlier recording is detached first, so a null stream simply stops it. Neither the old
// stream nor the new one is closed here; that stays with the caller.
void Gs::WriteReplay(std::FILE* stream) {
  replayStream = nullptr;
  if (stream == nullptr) return;
  std::fwrite("GSRP1", 1, 5, stream);
  // Memory goes ahead of the registers because the TEX0 records below load the CLUT from it on
  // replay.
  std::fwrite(localMemory.get(), 1, kLocalMemoryBytes, stream);
  // TEX0 with CLD 1 loads the CLUT when read back, so TEXCLUT and TEXA must already hold the
  // values the load reads (CSM2 position, CT16 and CT24 alphas).
  PutReplayValue(stream, 'R', 0x1C, texclut);
  PutReplayValue(stream, 'R', 0x3B, texa);
  for (uint32_t c = 0; c < 2; ++c) {
    const ContextRegisters& r = contexts[c];
    // The register's own CLD is masked out first. Kept as it was, a CLD of 0 would load no CLUT on
    // replay.
    PutReplayValue(stream, 'R', 0x06 + c, (r.tex0 & 0x1FFFFFFFFFFFFFFFull) | kClutLoadAlways);
    PutReplayValue(stream, 'R', 0x08 + c, r.clamp);
    PutReplayValue(stream, 'R', 0x14 + c, r.tex1);
    PutReplayValue(stream, 'R', 0x18 + c, r.xyoffset);
    PutReplayValue(stream, 'R', 0x34 + c, r.miptbp1);
    PutReplayValue(stream, 'R', 0x36 + c, r.miptbp2);
    PutReplayValue(stream, 'R', 0x40 + c, r.scissor);
    PutReplayValue(stream, 'R', 0x42 + c, r.alpha);
    PutReplayValue(stream, 'R', 0x47 + c, r.test);
    PutReplayValue(stream, 'R', 0x4A + c, r.fba);
    PutReplayValue(stream, 'R', 0x4C + c, r.frame);
    PutReplayValue(stream, 'R', 0x4E + c, r.zbuf);
  }
  PutReplayValue(stream, 'R', 0x1A, prmodecont);
  PutReplayValue(stream, 'R', 0x1B, prmode);
  PutReplayValue(stream, 'R', 0x3D, fogcol);
  PutReplayValue(stream, 'R', 0x45, dthe);
  PutReplayValue(stream, 'R', 0x46, colclamp);
  PutReplayValue(stream, 'R', 0x49, pabe);
  PutReplayValue(stream, 'R', 0x50, bitbltbuf);
  PutReplayValue(stream, 'R', 0x51, trxpos);
  PutReplayValue(stream, 'R', 0x52, trxreg);
  // FOG holds its value in the top byte, so 0x80 is written as 0x80 shifted up by 56 bits.
  PutReplayValue(stream, 'R', 0x0A, uint64_t{decoder.fog} << 56);
  PutReplayValue(stream, 'R', 0x00, prim);
  PutReplayValue(stream, 'R', 0x01, decoder.rgbaq);
  PutReplayValue(stream, 'R', 0x02, decoder.st);
  PutReplayValue(stream, 'R', 0x03, decoder.uv);
  // 'P' records name privileged registers by their memory-mapped address, whereas 'R' records use
  // the drawing register's number.
  PutReplayValue(stream, 'P', 0x12000000, pmode);
  PutReplayValue(stream, 'P', 0x12000070, dispfb1);
  PutReplayValue(stream, 'P', 0x12000080, display1);
  PutReplayValue(stream, 'P', 0x12000090, dispfb2);
  PutReplayValue(stream, 'P', 0x120000A0, display2);
  PutReplayValue(stream, 'P', 0x120000E0, bgcolor);
  if (replayHook) replayHook(stream);
  // Set last, so that the stream becomes the active one only after the whole starting state and
  // the hook's own data are in it.
  replayStream = stream;
}

}  // namespace ps2host::gs
