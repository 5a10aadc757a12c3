// The software renderer's draw state, its job queue with the rules that draw it early, and the
// finishing of the queue on the drawing pool.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "diagnostics/zone_profiler.h"
#include "gs/software_draw.h"

namespace ps2host::gs {
namespace {

constexpr int kZoneGsDrawing = 0;
// A batch is drawn on the pool only when it has work for one helper of this many pixels at
// least; smaller batches wake no one.
constexpr uint64_t kPoolCost = 8192;
// Parts per drawing thread, so that a thread that falls behind leaves parts to the others.
constexpr int kPartsPerThread = 4;
constexpr size_t kQueueLimit = 1023;
// A queue of this many pixels' work is handed to the workers once they are free.
constexpr uint64_t kHandCost = 8 * kPoolCost;
constexpr uint32_t kLocalMemoryBlocks = 16384;

uint32_t Bits(uint64_t value, int first, int count) {
  return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
}

uint32_t BitsPerPixel(uint32_t psm) {
  switch (psm) {
    case kPsmT4:
      return 4;
    case kPsmT8:
      return 8;
    case kPsmCt16:
    case kPsmCt16S:
    case kPsmZ16:
    case kPsmZ16S:
      return 16;
    default:
      return 32;
  }
}

bool Overlaps(uint32_t first0, uint32_t end0, uint32_t first1, uint32_t end1) {
  return first0 < end1 && first1 < end0;
}

struct BlockRange {
  uint32_t first, end;
};

// The blocks that rows [firstRow, lastRow], columns up to lastColumn, of a frame or Z buffer
// lie in; the buffer's whole range (to wholeEnd) for a layout not known here, and all of local
// memory where the rows run past its end and wrap.
BlockRange RowBlocks(uint32_t base, uint32_t width, uint32_t psm, int firstRow, int lastRow,
                     int lastColumn, uint32_t wholeEnd) {
  uint32_t pageRows = 0;
  switch (psm) {
    case kPsmCt32:
    case kPsmCt24:
    case kPsmZ32:
    case kPsmZ24:
      pageRows = 32;
      break;
    case kPsmCt16:
    case kPsmCt16S:
    case kPsmZ16:
    case kPsmZ16S:
      pageRows = 64;
      break;
    default:
      return {base, wholeEnd};
  }
  if (lastRow < firstRow) return {base, base};
  // Pages run a row of max(width, 1) across; columns past the width reach into the next row's.
  const uint64_t stride = std::max(width, 1u);
  const uint64_t across = std::max<uint64_t>(stride, static_cast<uint64_t>(lastColumn) / 64 + 1);
  const uint64_t first = base + static_cast<uint64_t>(firstRow) / pageRows * stride * 32;
  const uint64_t end = base + (static_cast<uint64_t>(lastRow) / pageRows * stride + across) * 32;
  if (end > kLocalMemoryBlocks) return {0, UINT32_MAX};
  return {static_cast<uint32_t>(first), static_cast<uint32_t>(end)};
}

// Whether a buffer's columns up to lastColumn run past its width into the next page row.
bool ColumnsPastWidth(uint32_t psm, uint32_t width, int lastColumn) {
  const PageTable* table = PageTableOf(psm);
  if (table == nullptr || lastColumn < 0) return false;
  const uint32_t pages = std::max(width >> table->widthShift, 1u);
  return static_cast<uint32_t>(lastColumn) >= pages * table->width;
}

}  // namespace

void Gs::PrepareDrawState() {
  DrawState& d = drawState;
  const uint64_t effective = EffectivePrim();
  const ContextRegisters& c = contexts[(effective >> 9) & 1];
  d.prim = effective;
  d.ta0 = Bits(texa, 0, 8);
  d.aem = Bits(texa, 15, 1) != 0;
  d.ta1 = Bits(texa, 32, 8);
  d.clut = clut;
  d.scissorX0 = static_cast<int32_t>(Bits(c.scissor, 0, 11));
  d.scissorX1 = static_cast<int32_t>(Bits(c.scissor, 16, 11));
  d.scissorY0 = static_cast<int32_t>(Bits(c.scissor, 32, 11));
  d.scissorY1 = static_cast<int32_t>(Bits(c.scissor, 48, 11));
  d.tfx = Bits(c.tex0, 35, 2);
  d.tcc = Bits(c.tex0, 34, 1) != 0;
  const int32_t k = static_cast<int32_t>(Bits(c.tex1, 32, 12) << 20) >> 20;
  const uint32_t mmin = Bits(c.tex1, 6, 3);
  d.bilinear = k > 0 ? (mmin == 1 || mmin == 4 || mmin == 5) : Bits(c.tex1, 5, 1) != 0;
  d.tbp0 = Bits(c.tex0, 0, 14);
  d.tbw = Bits(c.tex0, 14, 6);
  d.tpsm = Bits(c.tex0, 20, 6);
  d.textureWidth = 1u << std::min(Bits(c.tex0, 26, 4), 10u);
  d.textureHeight = 1u << std::min(Bits(c.tex0, 30, 4), 10u);
  d.csa = Bits(c.tex0, 56, 5);
  d.mipWord = NoMipmaps(c);
  MipLevels(d.mips, c);
  d.wms = Bits(c.clamp, 0, 2);
  d.wmt = Bits(c.clamp, 2, 2);
  d.minu = Bits(c.clamp, 4, 10);
  d.maxu = Bits(c.clamp, 14, 10);
  d.minv = Bits(c.clamp, 24, 10);
  d.maxv = Bits(c.clamp, 34, 10);
  d.ate = Bits(c.test, 0, 1) != 0;
  d.atst = Bits(c.test, 1, 3);
  d.aref = Bits(c.test, 4, 8);
  d.afail = Bits(c.test, 12, 2);
  d.date = Bits(c.test, 14, 1) != 0;
  d.datm = Bits(c.test, 15, 1) != 0;
  d.zte = Bits(c.test, 16, 1) != 0;
  d.ztst = Bits(c.test, 17, 2);
  d.abe = Bits(effective, 6, 1) != 0;
  d.fge = Bits(effective, 5, 1) != 0;
  d.colclamp = (colclamp & 1) != 0;
  d.fba = (c.fba & 1) != 0;
  d.pabe = (pabe & 1) != 0;
  d.fogR = static_cast<uint8_t>(fogcol);
  d.fogG = static_cast<uint8_t>(fogcol >> 8);
  d.fogB = static_cast<uint8_t>(fogcol >> 16);
  d.zbp = Bits(c.zbuf, 0, 9) * 32;
  d.zpsm = Bits(c.zbuf, 24, 4) | 0x30;
  d.zmsk = Bits(c.zbuf, 32, 1) != 0;
  d.fbp = Bits(c.frame, 0, 9) * 32;
  d.fbw = Bits(c.frame, 16, 6);
  d.fpsm = Bits(c.frame, 24, 6);
  d.fbmsk = Bits(c.frame, 32, 32);
  d.alphaA = Bits(c.alpha, 0, 2);
  d.alphaB = Bits(c.alpha, 2, 2);
  d.alphaC = Bits(c.alpha, 4, 2);
  d.alphaD = Bits(c.alpha, 6, 2);
  d.fix = Bits(c.alpha, 32, 8);

  const uint64_t tbpp = BitsPerPixel(d.tpsm);
  uint64_t textureEnd = d.tbp0 + std::max<uint64_t>(1, tbpp * d.tbw * 64 * d.textureHeight / 2048);
  for (uint32_t level = 1; level < d.mips.count; ++level) {
    const uint64_t rows = std::max(d.textureHeight >> level, 1u);
    const uint64_t width = std::max(d.mips.width[level], 1u);
    textureEnd =
        std::max(textureEnd, d.mips.base[level] + std::max<uint64_t>(1, width * rows * tbpp / 32));
  }
  const uint64_t rows = static_cast<uint64_t>(d.scissorY1) + 1;
  const uint64_t frameEnd =
      d.fbp + std::max<uint64_t>(1, BitsPerPixel(d.fpsm) * d.fbw * 64 * rows / 2048);
  const uint64_t zbits = d.zpsm == kPsmZ16 || d.zpsm == kPsmZ16S ? 16 : 32;
  const uint64_t zEnd = d.zbp + std::max<uint64_t>(1, d.fbw * 64 * rows * zbits / 2048);
  d.textureEnd = static_cast<uint32_t>(std::min<uint64_t>(textureEnd, UINT32_MAX));
  d.frameEnd = static_cast<uint32_t>(std::min<uint64_t>(frameEnd, UINT32_MAX));
  d.zEnd = static_cast<uint32_t>(std::min<uint64_t>(zEnd, UINT32_MAX));
  drawStateStale = false;
}

bool Gs::QueueAliases(const QueuedRange& frame, const QueuedRange& z) const {
  // Jobs drawn in bands only match one thread's order while they reach a byte through one
  // layout: the same blocks under another base, width or format are touched from rows of
  // other bands.
  const auto clashes = [&](const QueuedRange& reached) {
    for (const QueuedRange& range : queuedRanges_) {
      if (!range.drawn || !Overlaps(reached.first, reached.end, range.first, range.end)) continue;
      if (range.base != reached.base || range.width != reached.width || range.psm != reached.psm) {
        return true;
      }
    }
    return false;
  };
  return clashes(frame) || (z.drawn && clashes(z));
}

void Gs::NoteQueuedRange(const QueuedRange& reached) {
  for (QueuedRange& range : queuedRanges_) {
    if (range.base == reached.base && range.width == reached.width && range.psm == reached.psm) {
      range.first = std::min(range.first, reached.first);
      range.end = std::max(range.end, reached.end);
      range.drawn = range.drawn || reached.drawn;
      return;
    }
  }
  queuedRanges_.push_back(reached);
}

void Gs::QueuePrimitive() {
  DrawJob job;
  job.state = drawState;
  job.vertexCount = std::min(queuedVertices, 3u);
  std::copy(vertexQueue, vertexQueue + job.vertexCount, job.vertices);
  const DrawState& d = job.state;
  uint64_t cost = 1;
  int lastColumn = -1;
  if (job.vertexCount != 0) {
    float minX = job.vertices[0].x, maxX = minX, minY = job.vertices[0].y, maxY = minY;
    for (uint32_t i = 1; i < job.vertexCount; ++i) {
      minX = std::min(minX, job.vertices[i].x);
      maxX = std::max(maxX, job.vertices[i].x);
      minY = std::min(minY, job.vertices[i].y);
      maxY = std::max(maxY, job.vertices[i].y);
    }
    const double area =
        (static_cast<double>(maxX) - minX + 1) * (static_cast<double>(maxY) - minY + 1);
    cost = static_cast<uint64_t>(std::min(area, 1e9));
    const uint32_t type = d.prim & 7;
    if (type >= 3 && type <= 5) cost /= 2;
    // Every rasteriser stays within the vertices' box, rounded outwards, and the scissor; a
    // row more on each side costs nothing.
    job.firstRow = std::max({static_cast<int>(std::floor(minY)) - 1, d.scissorY0, 0});
    job.lastRow = std::min(static_cast<int>(std::ceil(maxY)) + 1, d.scissorY1);
    lastColumn = std::min(static_cast<int>(std::ceil(maxX)) + 1, d.scissorX1);
    if (lastColumn < 0) job.lastRow = job.firstRow - 1;
  }
  job.cost = cost;
  const BlockRange frameBlocks =
      RowBlocks(d.fbp, d.fbw, d.fpsm, job.firstRow, job.lastRow, lastColumn, d.frameEnd);
  const BlockRange zBlocks =
      RowBlocks(d.zbp, d.fbw, d.zpsm, job.firstRow, job.lastRow, lastColumn, d.zEnd);
  const QueuedRange frame{d.fbp, frameBlocks.first, frameBlocks.end, d.fbw, d.fpsm, true};
  const QueuedRange z{d.zbp, zBlocks.first, zBlocks.end, d.fbw, d.zpsm, d.zte};
  if ((!jobs.empty() || handedJobs_) && QueueAliases(frame, z)) FinishJobs();
  // Bytes reached from rows of other bands are drawn whole, in order, on this thread: those of a
  // depth buffer read or written inside the job's own frame under another layout, and those of
  // columns past a buffer's width, which lie in the pages of a later page row.
  const bool touchesDepth = d.zte && d.ztst != 0 && (d.ztst != 1 || !d.zmsk);
  const bool depthInFrame = touchesDepth && Overlaps(z.first, z.end, frame.first, frame.end) &&
                            (d.zbp != d.fbp || d.zpsm != d.fpsm);
  const bool pastWidth = ColumnsPastWidth(d.fpsm, d.fbw, lastColumn) ||
                         (touchesDepth && ColumnsPastWidth(d.zpsm, d.fbw, lastColumn));
  if (depthInFrame || pastWidth) {
    FinishJobs();
    DrawJobPart(*this, job, 0, 1);
    pixelsWritten.fetch_add(TakeThreadPixelCount(), std::memory_order_relaxed);
    return;
  }
  // A queued job's texture must not change under it from rows of other bands.
  for (const auto& [first, end] : queuedTextures_) {
    if (Overlaps(first, end, frame.first, frame.end) ||
        (d.zte && Overlaps(first, end, z.first, z.end))) {
      FinishJobs();
      break;
    }
  }
  if ((d.prim & 0x10) != 0) {
    for (const QueuedRange& range : queuedRanges_) {
      if (Overlaps(range.first, range.end, d.tbp0, d.textureEnd)) {
        FinishJobs();
        break;
      }
    }
    // A texture in the blocks its own rows write is read while it changes, in one thread's
    // order; a texture elsewhere in the frame or Z buffer is not.
    const bool usesZ = d.zte || !d.zmsk;
    if (Overlaps(d.tbp0, d.textureEnd, frame.first, frame.end) ||
        (usesZ && Overlaps(d.tbp0, d.textureEnd, z.first, z.end))) {
      FinishJobs();
      DrawJobPart(*this, job, 0, 1);
      pixelsWritten.fetch_add(TakeThreadPixelCount(), std::memory_order_relaxed);
      return;
    }
  }
  NoteQueuedRange(frame);
  NoteQueuedRange(z);
  if ((d.prim & 0x10) != 0 && std::find(queuedTextures_.begin(), queuedTextures_.end(),
                                        std::pair{d.tbp0, d.textureEnd}) == queuedTextures_.end()) {
    queuedTextures_.emplace_back(d.tbp0, d.textureEnd);
  }
  jobs.push_back(std::move(job));
  queuedCost_ += cost;
  // Workers left idle while the poster queues are the pool's main loss: a queue with work for
  // all of them goes as soon as the one they draw is done.
  if (jobs.size() > kQueueLimit ||
      (queuedCost_ >= kHandCost &&
       (!handedJobs_ || JobPool::Get().PostedInFlight() < JobPool::kPostDepth))) {
    HandJobsToPool();
  }
}

namespace {

// A queue handed to the pool, with the jobs of each part listed in the queue's order: a part's
// thread reads its own few jobs instead of the rows of every job in the queue, whose records,
// each with its whole draw state, would be read again for each of dozens of parts.
struct HandedQueue {
  HandedQueue(std::vector<DrawJob> queued, int parts)
      : jobs(std::move(queued)), partStart(parts + 1) {
    std::vector<JobPartRun> runs;
    runs.reserve(jobs.size());
    for (const DrawJob& job : jobs) {
      runs.push_back(JobParts(job, parts));
      const JobPartRun& run = runs.back();
      for (int i = 0; i < run.count; ++i) ++partStart[(run.first + i) % parts + 1];
    }
    for (int part = 0; part < parts; ++part) partStart[part + 1] += partStart[part];
    order.resize(partStart[parts]);
    std::vector<uint32_t> next(partStart.begin(), partStart.end() - 1);
    for (uint32_t index = 0; index < runs.size(); ++index) {
      for (int i = 0; i < runs[index].count; ++i)
        order[next[(runs[index].first + i) % parts]++] = index;
    }
  }

  std::vector<DrawJob> jobs;
  std::vector<uint32_t> partStart;  // part p's jobs are order[partStart[p], partStart[p + 1])
  std::vector<uint32_t> order;
};

// The pool's task for a queue: every job's rows of each part, in the queue's order.
void DrawQueueParts(Gs& gs, const HandedQueue& queue, int first, int end, int parts) {
  for (int part = first; part < end; ++part) {
    for (uint32_t at = queue.partStart[part]; at < queue.partStart[part + 1]; ++at) {
      DrawJobPart(gs, queue.jobs[queue.order[at]], part, parts);
    }
  }
  gs.pixelsWritten.fetch_add(TakeThreadPixelCount(), std::memory_order_relaxed);
}

// The helpers a queue's work calls for (0: it is drawn on the posting thread alone), and the
// pool when there are any.
uint32_t PoolHelpers(const std::vector<DrawJob>& jobs, JobPool*& pool) {
  uint64_t total = 0;
  for (const DrawJob& job : jobs) total += job.cost;
  const uint64_t helpers = total / kPoolCost;
  pool = helpers != 0 ? &JobPool::Get() : nullptr;
  if (pool == nullptr || pool->WorkerCount() == 0) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(helpers, pool->WorkerCount()));
}

}  // namespace

Gs::~Gs() { JoinHandedJobs(); }

void Gs::JoinHandedJobs() {
  if (!handedJobs_) return;
  JobPool::Get().Drain();
  handedJobs_ = false;
}

void Gs::HandJobsToPool() {
  ProfileScope zone(kZoneGsDrawing);
  JobPool* pool = nullptr;
  const uint32_t helping = PoolHelpers(jobs, pool);
  if (helping < 2) {
    // Too little for the posting thread to leave to others.
    FinishJobs();
    return;
  }
  PostQueue(*pool, helping);
}

void Gs::PostQueue(JobPool& pool, uint32_t helping) {
  // Every queue is cut into the same bands, so that the pool draws a band's part of one queue
  // only after that band's part of the queue before: queues overlap without reordering. The
  // queued ranges and textures stay noted until the pool is drained, as the rules above must
  // see what the handed queues still write and read.
  const int parts = static_cast<int>(pool.WorkerCount() + 1) * 2 * kPartsPerThread;
  auto handed = std::make_shared<const HandedQueue>(std::move(jobs), parts);
  jobs.clear();
  queuedCost_ = 0;
  pool.Post(
      parts,
      [this, handed, parts](int first, int end) {
        DrawQueueParts(*this, *handed, first, end, parts);
      },
      helping);
  handedJobs_ = true;
}

void Gs::FinishJobs() {
  if (jobs.empty() && !handedJobs_) return;
  // The wait for handed jobs counts as drawing, as the posting thread draws parts of them.
  ProfileScope zone(kZoneGsDrawing);
  if (!jobs.empty()) {
    JobPool* pool = nullptr;
    const uint32_t helping = PoolHelpers(jobs, pool);
    if (helping != 0) {
      PostQueue(*pool, helping);
    } else {
      JoinHandedJobs();
      for (const DrawJob& job : jobs) DrawJobPart(*this, job, 0, 1);
      pixelsWritten.fetch_add(TakeThreadPixelCount(), std::memory_order_relaxed);
    }
  }
  JoinHandedJobs();
  jobs.clear();
  queuedCost_ = 0;
  queuedRanges_.clear();
  queuedTextures_.clear();
}

}  // namespace ps2host::gs
