#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace ps2host {

// Kernel records by id, in id order, with the part of a map's interface the kernel uses. The
// scheduler and the semaphores walk every thread and look records up on each switch; a vector is
// walked and searched in a fraction of the time tree nodes take. Iterators and references to the
// values do not survive an insertion or an erasure (records that must stay put are held through
// pointers).
template <typename Value>
class IdTable {
 public:
  using Entry = std::pair<uint32_t, Value>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  // Like std::map::emplace: an id already held keeps its value. The arguments are forwarded, not
  // taken, so that a call may read the id through a pointer it moves in.
  template <typename... Arguments>
  std::pair<iterator, bool> emplace(uint32_t id, Arguments&&... arguments) {
    const iterator at = LowerBound(id);
    if (at != entries_.end() && at->first == id) return {at, false};
    return {entries_.emplace(at, std::piecewise_construct, std::forward_as_tuple(id),
                             std::forward_as_tuple(std::forward<Arguments>(arguments)...)),
            true};
  }

  size_t erase(uint32_t id) {
    const iterator found = find(id);
    if (found == entries_.end()) return 0;
    entries_.erase(found);
    return 1;
  }

  iterator find(uint32_t id) {
    // Ids are handed out from 1 upwards, so until one is erased a record sits at id - 1.
    // (Compared in bytes: the element count would cost a division. Id 0 guesses 2^32 - 1, and
    // the product cannot wrap.)
    const uint32_t guess = id - 1;
    const auto bytes = static_cast<size_t>(reinterpret_cast<const char*>(std::to_address(end())) -
                                           reinterpret_cast<const char*>(entries_.data()));
    if (size_t{guess} * sizeof(Entry) < bytes && entries_[guess].first == id) {
      return entries_.begin() + static_cast<std::ptrdiff_t>(guess);
    }
    const iterator at = LowerBound(id);
    return at != entries_.end() && at->first == id ? at : entries_.end();
  }

  Value& at(uint32_t id) {
    const iterator found = find(id);
    if (found == entries_.end()) throw std::out_of_range("no record with this id");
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
