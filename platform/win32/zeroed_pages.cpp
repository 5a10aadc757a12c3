/*
 * Owns a block of pages taken directly from the system, frees it once, and hands it over on a move
 * by emptying the source.
 */
#include "platform/zeroed_pages.h"

#include <windows.h>

#include <new>
#include <utility>

namespace ps2host::platform {

namespace {

void Release(uint8_t* data) {
  // MEM_RELEASE needs size 0 and the base address that VirtualAlloc returned.
  if (data != nullptr) VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace

ZeroedPages::ZeroedPages(size_t bytes) {
  if (bytes == 0) return;
  // Committed pages read as zero; the system backs each one only when first touched.
  void* const pages = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(pages);
  size_ = bytes;
}

ZeroedPages::~ZeroedPages() { Release(data_); }

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
  // Without this test a self-move would free the pages and keep the pointer to them.
  if (this != &other) {
    Release(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace ps2host::platform
