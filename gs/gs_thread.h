#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "guest/picture_pacing.h"

namespace ps2host {
namespace gs {
class Gs;
}

// Producers of GS work. With the EE ring running they post a record that the "GS" thread applies
// in posting order; without it they apply their record to the GS model on the calling thread at
// once. Any of them may rethrow an error the GS thread stored.
//
// One complete quadword of a GIF path.
void GsPostQuadword(int path, uint64_t low, uint64_t high);
// One word of a GIF path, gathered into the path's partial quadword.
void GsPostWord(int path, uint32_t word);
// A run of GIF words of a path; sourceAddress is the guest address of the first word, or
// 0xFFFFFFFF for none.
void GsPostGif(int path, const uint32_t* words, uint32_t count, uint32_t sourceAddress);
// Sees every GsPostGif run before the GS side takes it (tests capture the posts with it).
extern std::function<void(int path, const uint32_t* words, uint32_t count)> GsPostGifObserver;
// Pre-decoded draw words of the native paths.
void GsPostDecoded(const uint32_t* words, uint32_t count);
// A register write by register id. It joins no VIF1 worker: call it where GS work is posted
// from (the worker while it runs), as one producer at a time is what the ring allows.
void GsPostRegisterById(uint32_t id, uint64_t value);
// A privileged register write (0x12000000 + offset).
void GsPrivileged(uint32_t address, uint64_t value);

// Hands the frame's end to the GS side, in order after its VIF1 and GIF work; false (and nothing
// done) when no frame handler is installed.
bool GsFrame(uint64_t frame);

// Starts the "GS" thread and the EE ring it consumes, once.
void StartGsThread();

// Microseconds the "GS" thread spent applying batches, added atomically by it.
extern std::atomic<uint64_t> GsThreadBusyTime;

// The records of the EE ring. The header word holds the kind in bits 28-31, the GIF path in bits
// 24-27 and a word count in bits 0-23; 64-bit values follow low word first.
struct GsCommand {
  static constexpr uint32_t kGifQuadword = 1;  // low, high: 5 words
  static constexpr uint32_t kGifWord = 2;      // the word: 2 words
  static constexpr uint32_t kGifData = 3;      // source address, n words: n + 2 words
  static constexpr uint32_t kPrivileged = 4;   // address, value: 4 words
  static constexpr uint32_t kWrap = 5;         // the rest of the ring is skipped
  static constexpr uint32_t kFrameEnd = 6;     // frame number: 3 words
  static constexpr uint32_t kRegister = 7;     // register id, value: 4 words
  static constexpr uint32_t kDecoded = 12;     // n words: n + 1 words

  static constexpr uint32_t kDecodedHeader = 0xC1000000;
  static constexpr uint32_t kMaxGifWords = 0x80000;

  static constexpr uint32_t Header(uint32_t kind, uint32_t path, uint32_t count) {
    return kind << 28 | (path & 0xF) << 24 | (count & 0xFFFFFF);
  }
  static constexpr uint32_t Kind(uint32_t header) { return header >> 28; }
  static constexpr uint32_t Path(uint32_t header) { return (header >> 24) & 0xF; }
  static constexpr uint32_t Count(uint32_t header) { return header & 0xFFFFFF; }
  static constexpr uint64_t Value(const uint32_t* words) {
    return words[0] | uint64_t{words[1]} << 32;
  }
};

// One word ring and its consumer thread. One producer at a time (the EE thread and the VIF1
// worker take turns by construction), one consumer; posting takes no lock and no system call
// unless the ring is full or the consumer sleeps with much to do.
class GsThread final {
 public:
  static constexpr uint32_t kRingWords = 0x400000;
  static constexpr uint32_t kIndexMask = kRingWords - 1;
  static constexpr uint32_t kWakeWords = 4096;

  // Applies the record at its ring index and answers the words it occupies.
  using Handler = uint32_t (*)(const uint32_t* record, uint32_t index);

  // All counts start at startCount (0 on the normal road; tests start near the ring's end).
  explicit GsThread(uint64_t startCount = 0);
  ~GsThread();
  GsThread(const GsThread&) = delete;
  GsThread& operator=(const GsThread&) = delete;

  // Posting one record of `words` words: Begin rethrows a stored error, wraps and waits for room,
  // and answers where the record goes; Commit counts it written and publishes it.
  uint32_t* Begin(uint32_t words);
  void Commit(uint32_t words, bool force);
  void Post(const uint32_t* record, uint32_t words, bool force);

  // Returns when n more words fit; rethrows a stored error while it waits.
  void Reserve(uint32_t n);
  // Makes the written words visible, waking a sleeping consumer when forced or 4096 words wait.
  void Publish(bool force);
  // Returns when every word published at the call is consumed; rethrows a stored error.
  void Drain();
  // Sets stop, wakes the consumer and joins its thread.
  void Join();
  void WakeProducer();
  // Rethrows (once) the error the consumer stored, if any.
  void RethrowStoredError();

  // Runs body on the ring's thread (a second thread while one runs ends the process).
  void StartThread(std::function<void()> body);
  bool ThreadRuns() const { return thread_.joinable(); }
  // The consumer loop; kindFlag 1 counts the batches into the GS busy total.
  void Consume(Handler handler, int kindFlag);

  uint64_t Written() const { return written_; }
  uint64_t Published() const { return published_.load(std::memory_order_acquire); }
  uint64_t Consumed() const { return consumed_.load(std::memory_order_acquire); }
  const uint32_t* Words() const { return ring_->words; }

  // The running EE ring, or null: producers then take the direct path.
  static GsThread* Running();
  // Makes ring the EE ring (StartGsThread installs the process's own; tests one of theirs).
  static void Install(GsThread* ring);
  // The decoded ring of split mode, drained and stopped behind the EE ring; null without it.
  static GsThread* RunningDecoded();
  static void InstallDecoded(GsThread* ring);
  // Drains the running ring and then the decoded ring (the GS sync); rethrows a stored error.
  static void DrainAll();
  // Joins the VIF1 worker, drains and ends the GS thread; a no-op with no ring running. The
  // thread is joined even when the drain rethrows the GS side's error.
  static void Stop();

 private:
  struct alignas(32) RingWords {
    uint32_t words[kRingWords];
  };

  bool Room(uint64_t need) const;
  template <typename Done>
  void WaitFor(Done done);
  void WakeConsumer();
  void StoreError(std::exception_ptr error);

  std::unique_ptr<RingWords> ring_;
  std::atomic<uint64_t> published_;
  std::atomic<uint64_t> consumed_;
  uint64_t written_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> consumerAsleep_{false};
  std::mutex consumerLock_;
  std::condition_variable consumerWake_;
  std::atomic<bool> producerWaiting_{false};
  std::mutex producerLock_;
  std::condition_variable producerWake_;
  std::mutex errorLock_;
  std::exception_ptr error_;  // guarded by errorLock_
  std::atomic<bool> errorSet_{false};
  std::thread thread_;
};

// The applier of EE-ring records on the GS model (GsApply), or on a model of a test's own.
uint32_t GsApply(const uint32_t* record, uint32_t index);
uint32_t ApplyGsRecord(gs::Gs& gs, const uint32_t* record, uint32_t index);

// PS2HOST_GS_SPIN (a leading integer), read once; 16 when unset. 0 or less: no spinning.
int GsSpinCount();

// The end of one batch: GS busy total (kindFlag 1) and the profile's "busy" interval.
void GsBusyBatch(uint64_t batchStartNs, int kindFlag);

// The "GS" thread's body: registration, priority, sampler, then the consumer loop on the EE ring.
void GsThreadMain();

}  // namespace ps2host
