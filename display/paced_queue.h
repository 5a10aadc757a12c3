#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace ps2gpu {

// The paced pictures' bookkeeping apart from the GPU: four slots, the waiting ones in order, the
// one being presented and the one held back for a due time. The owner guards it with one mutex.
class PacedQueue {
 public:
  static constexpr int32_t kSlots = 4;

  // A slot is free when it is neither presented, nor held, nor waiting.
  bool Free(int32_t slot) const;
  // The lowest free slot; when none is free the oldest waiting one is taken out of the queue and
  // *dropped is set (its due time stays readable until the slot is queued again).
  int32_t Choose(bool* dropped);
  // A timed picture joins the queue; an untimed one holds its slot until SetDue names it.
  void Queue(int32_t slot, uint64_t dueNs, bool untimed);
  // Only the held slot takes a due time and then joins the queue; true when it did.
  bool SetDue(uint32_t slot, uint64_t dueNs);
  // The waiting pictures are dropped (a size change, which remakes the slots' images): no report.
  // The held untimed picture goes too, or its due time would show a slot that lost its picture.
  void DropWaiting() {
    waiting_.clear();
    untimed_ = -1;
  }
  // Everything back to the start, storage released (a device remake).
  void Reset();

  bool Empty() const { return waiting_.empty(); }
  int32_t Oldest() const { return waiting_.empty() ? -1 : waiting_.front(); }
  // Takes the oldest waiting slot as the one being presented; -1 when none waits.
  int32_t TakeOldest();
  void EndPresent() { busy_ = -1; }
  int32_t Busy() const { return busy_; }
  int32_t Untimed() const { return untimed_; }
  uint64_t Due(int32_t slot) const { return due_[static_cast<size_t>(slot)]; }
  std::size_t Waiting() const { return waiting_.size(); }

 private:
  std::array<uint64_t, kSlots> due_{};
  std::deque<int32_t> waiting_;
  int32_t busy_ = -1;
  int32_t untimed_ = -1;
};

}  // namespace ps2gpu
