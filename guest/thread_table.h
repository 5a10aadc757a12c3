#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "guest/guest_thread.h"

namespace ps2host {

// The kernel's threads by id, in id order, with the part of a map's interface the kernel uses.
// The scheduler and the semaphores walk every thread on each switch, and a walk over one vector
// is a fraction of one over tree nodes. Records are owned through pointers, so a Thread stays put
// when the table grows; iterators do not survive an insertion.
class ThreadTable {
 public:
  using Entry = std::pair<uint32_t, std::unique_ptr<Thread>>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  // Like std::map::emplace: an id already held keeps its thread (and the argument keeps its own).
  // Taken by reference, so that a call may read the id through the pointer it moves.
  std::pair<iterator, bool> emplace(uint32_t id, std::unique_ptr<Thread>&& thread) {
    const iterator at = LowerBound(id);
    if (at != entries_.end() && at->first == id) return {at, false};
    return {entries_.emplace(at, id, std::move(thread)), true};
  }

  iterator find(uint32_t id) {
    // Ids are handed out from 1 upwards, so a thread usually sits at id - 1.
    if (id - 1 < entries_.size() && entries_[id - 1].first == id)
      return entries_.begin() + (id - 1);
    const iterator at = LowerBound(id);
    return at != entries_.end() && at->first == id ? at : entries_.end();
  }

  std::unique_ptr<Thread>& at(uint32_t id) {
    const iterator found = find(id);
    if (found == entries_.end()) throw std::out_of_range("ThreadTable::at");
    return found->second;
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

 private:
  iterator LowerBound(uint32_t id) {
    return std::lower_bound(entries_.begin(), entries_.end(), id,
                            [](const Entry& entry, uint32_t key) { return entry.first < key; });
  }

  std::vector<Entry> entries_;
};

}  // namespace ps2host
