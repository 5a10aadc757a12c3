#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "gs/gs_model.h"
#include "gs/pixel_row.h"

namespace ps2host::gs {

// The rasterisers: draw the rows of one job that belong to part (0 <= part < parts); with parts
// below 2 every row.
void DrawLineJob(Gs& gs, const DrawJob& job, int part, int parts);
void DrawTriangleJob(Gs& gs, const DrawJob& job, int part, int parts);
void DrawSpriteJob(Gs& gs, const DrawJob& job, int part, int parts);
void DrawJobPart(Gs& gs, const DrawJob& job, int part, int parts);
// The parts that hold any of the job's rows (band b of 8 rows goes to part b % parts), so that
// DrawJobPart looks at the job there at all: a run of count parts from first on, wrapping past the
// last part (count 0 for none).
struct JobPartRun {
  int first, count;
};
JobPartRun JobParts(const DrawJob& job, int parts);

// The pixel pipeline and texture sampling.
void ShadePixel(Gs& gs, const DrawJob& job, int x, int y, uint32_t z, uint8_t r, uint8_t g,
                uint8_t b, uint8_t a, float u, float v, bool tme, uint8_t fog, float q);
// The same with the frame's and the depth buffer's places taken from rows standing at (x, y)
// (the depth row is read only under a depth test).
void ShadePixel(Gs& gs, const DrawJob& job, int x, int y, const PixelRow& frame,
                const PixelRow& depth, uint32_t z, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                float u, float v, bool tme, uint8_t fog, float q);
uint32_t SampleTexture(Gs& gs, const DrawJob& job, float u, float v, int level, bool bilinear);
uint32_t FetchTexel(Gs& gs, const DrawJob& job, int x, int y, int level);

// Where a sprite's texture coordinate lies at `at`, between start at position from and end at
// position to. The offset is multiplied by the span before the division: a precomputed slope
// would land just short of exact texel boundaries and take the column before.
inline float Along(float at, float from, float to, float start, float end) {
  return to == from ? start : start + (at - from) * (end - start) / (to - from);
}

// One row of a sprite, columns [firstX, endX): every pixel takes the colour, depth and fog of
// the vertex given, v for its row, and u along x between startU at fromX and endU at toX.
struct SpriteRow {
  int y, firstX, endX;
  float v, fromX, toX, startU, endU;
};
void ShadeSpriteRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex);

// Frame-buffer pixels this thread wrote since the last call; resets the count.
uint64_t TakeThreadPixelCount();

// The CSM1 byte offsets of each CLUT entry for CT32, CT24, CT16 and CT16S (16 for a 4-bit CLUT,
// 256 for an 8-bit one), built once.
struct ClutTables {
  uint32_t offsets4[4][16];
  uint32_t offsets8[4][256];
};
const ClutTables& BuildClutTables();

// The process's drawing pool: detached workers that take parts of a task while the owner takes
// parts too. Tasks run one at a time, on the owners' one thread; only the workers a task asks for
// are woken.
class JobPool final {
 public:
  using Task = std::function<void(int firstPart, int endPart)>;

  // The pool, made on first need with WorkerCountFor(the processors the process may use) workers
  // (or the count set for tests).
  static JobPool& Get();
  static uint32_t WorkerCountFor(uint32_t processors);
  // Test seams: the worker count of the pool (0 for the processors' own, as they are at the call),
  // or no workers at all, so that every batch is drawn on the thread that posts it; takes effect
  // when the pool is next used.
  static void SetWorkerCount(uint32_t count);
  static void SetNoWorkers();

  uint32_t WorkerCount() const { return workerCount_; }
  // Runs task over parts [0, parts) on the calling thread and at most helpers workers (fewer
  // when there are fewer parts); returns when every part is done.
  void Run(int parts, const Task& task, uint32_t helpers);
  void Run(int parts, const Task& task) { Run(parts, task, workerCount_); }
  // Hands task's parts to at most helpers workers and returns at once; task must live until
  // Join(ticket). A task started or run later first finishes this one.
  uint64_t Start(int parts, const Task& task, uint32_t helpers);
  // Takes what is left of the started task with that ticket and returns when every part is done;
  // nothing when it is done already.
  void Join(uint64_t ticket);
  // Whether every part of the started task with that ticket is done (true once it is joined).
  bool Finished(uint64_t ticket) const {
    return ticket != openTicket_ || partsDone_.load(std::memory_order_acquire) >= endPart_;
  }

  // Ordered batches, drawn while the owner goes on: part p of a posted task runs after part p of
  // every task posted before it (and never beside it), so batches overlap where their parts do
  // not meet. At most kPostDepth are in flight; posting one more first helps draw the oldest.
  // A task of another part count, or a Run or Start, first drains them. Up to kMaxPostParts.
  static constexpr uint32_t kPostDepth = 4;
  static constexpr int kMaxPostParts = 64;
  void Post(int parts, Task task, uint32_t helpers);
  // Takes parts of the posted tasks and returns when every one is done.
  void Drain();
  // Posted tasks not yet done.
  uint32_t PostedInFlight();
  // Times a worker came out of its sleep, for work or not (tests count them).
  uint64_t WakeUps() const { return wakeUps_.load(std::memory_order_relaxed); }

 private:
  explicit JobPool(uint32_t workers);
  void Grow(uint32_t workers);
  void WorkerLoop(uint32_t index);
  void TakeParts(const Task& task, int endPart, uint32_t slot);
  uint64_t Open(int parts, const Task& task, uint32_t seats);
  void JoinOpen();
  // Claims and draws posted parts until none is left to claim; start spreads threads over
  // the bands.
  void TakePosted(int parts, int start);
  void RunBand(int band, uint64_t sequence);
  // Takes the parts of posts that follow within a moment, then returns to sleep.
  void WatchForPosts(int parts, int start);
  bool PostedDone(uint64_t last) const;
  void Retire();
  // Drains, then (once no worker is inside posted work) sets the part count of later posts.
  void DrainTo(int parts);

  // Under mutex_; workers beyond workerCount_ stay parked.
  uint32_t workerCount_ = 0;
  uint32_t threadsStarted_ = 0;
  std::mutex mutex_;
  // One per worker started, so that a task wakes only the workers it seats.
  struct Seat {
    std::condition_variable wake;
    bool asleep = false;  // under mutex_
  };
  std::vector<std::unique_ptr<Seat>> seats_;
  std::vector<Seat*> toWake_;  // the owners': the sleepers a task wakes once the lock is free
  void WakeSeats();
  std::condition_variable done_;
  const Task* task_ = nullptr;
  int endPart_ = 0;
  uint32_t openSeats_ = 0;  // workers the task still takes in
  uint32_t joined_ = 0;     // workers inside the task
  uint32_t slots_ = 1;      // the posting thread's and the seats'
  // Per part, whether a thread has taken it; claimedCount_ of them, grown by the owner.
  std::unique_ptr<std::atomic<uint8_t>[]> claimed_;
  int claimedCount_ = 0;
  std::atomic<int> partsDone_{0};
  // The owners' own: the ticket of the task open, 0 for none.
  uint64_t openTicket_ = 0;
  uint64_t lastTicket_ = 0;

  // Posted tasks: sequence s (from 1) lives in posted_[s % kPostDepth] until it is done.
  struct PostedTask {
    Task task;
    std::atomic<int> left{0};  // parts not yet done
  };
  PostedTask posted_[kPostDepth];
  std::atomic<uint64_t> postedSequence_{0};  // the last task posted, written by the owner
  uint64_t retiredSequence_ = 0;             // the owner's: every task up to it is done
  int postParts_ = 0;                        // the posted tasks' part count
  // Per band, twice the sequence of its last part done, plus one while the next is drawn: a
  // thread claims a band's next part by moving an even value to the odd one after it.
  std::atomic<uint64_t> bands_[kMaxPostParts] = {};
  uint64_t postGeneration_ = 0;          // under mutex_: bumped by each post, to wake workers
  uint32_t postSeats_ = 0;               // under mutex_: workers the latest post asks for
  uint32_t postActive_ = 0;              // under mutex_: workers inside posted work
  std::atomic<bool> leaveWatch_{false};  // set while the owner waits for postActive_ to be 0
  std::atomic<uint64_t> wakeUps_{0};
};

}  // namespace ps2host::gs
