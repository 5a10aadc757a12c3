/*
 * Owns one anonymous memory mapping: made in the constructor, handed over by moves, unmapped on
 * destruction.
 */
#include "platform/zeroed_pages.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace ps2host::platform {

ZeroedPages::ZeroedPages(size_t bytes) {
  // mmap refuses a length of zero, so an empty request maps nothing instead of throwing.
  if (bytes == 0) return;
  // Anonymous private pages read as zero until written.
  void* const pages =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(pages);
  size_ = bytes;
}

ZeroedPages::~ZeroedPages() {
  if (data_ != nullptr) munmap(data_, size_);
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
  if (this != &other) {
    // The old mapping goes before its address is overwritten; a self-move would unmap the pages
    // being kept.
    if (data_ != nullptr) munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace ps2host::platform
