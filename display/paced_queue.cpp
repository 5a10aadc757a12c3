/*
 * Passes picture slots round a cycle: Choose, Queue, TakeOldest, EndPresent, with SetDue in
 * between for an untimed picture. Choose reserves nothing, so the slot must be queued before the
 * next call.
 */
#include "display/paced_queue.h"

#include <algorithm>

namespace ps2gpu {

bool PacedQueue::Free(int32_t slot) const {
  return slot != busy_ && slot != untimed_ &&
         std::find(waiting_.begin(), waiting_.end(), slot) == waiting_.end();
}

int32_t PacedQueue::Choose(bool* dropped) {
  *dropped = false;
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (Free(slot)) return slot;
  }
  if (waiting_.empty()) return -1;  // cannot happen with four slots, one busy and one held
  const int32_t oldest = waiting_.front();
  waiting_.pop_front();
  *dropped = true;
  return oldest;
}

void PacedQueue::Queue(int32_t slot, uint64_t dueNs, bool untimed) {
  due_[static_cast<size_t>(slot)] = dueNs;
  if (untimed) {
    untimed_ = slot;
    return;
  }
  waiting_.push_back(slot);
}

bool PacedQueue::SetDue(uint32_t slot, uint64_t dueNs) {
  // Refuses a due time that comes after its slot was dropped or already timed.
  if (slot >= static_cast<uint32_t>(kSlots) || static_cast<int32_t>(slot) != untimed_) {
    return false;
  }
  untimed_ = -1;
  due_[slot] = dueNs;
  waiting_.push_back(static_cast<int32_t>(slot));
  return true;
}

int32_t PacedQueue::TakeOldest() {
  if (waiting_.empty()) return -1;
  busy_ = waiting_.front();
  waiting_.pop_front();
  return busy_;
}

void PacedQueue::Reset() {
  // Swapping with an empty deque gives the storage back, which clear() need not do.
  std::deque<int32_t>().swap(waiting_);
  busy_ = -1;
  untimed_ = -1;
}

}  // namespace ps2gpu
