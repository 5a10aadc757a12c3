/*
 * Reserves memory for generated code and makes written code executable. With two views, one
 * mapping is writable and the other executable over the same pages; with one view, pages start
 * writable and publishing turns them executable from the front. The order is reserve, write,
 * publish, release, and sealed records how far the single view has been switched.
 */
#include "platform/code_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace ps2host::platform {

namespace {

// With a unit of 4096, 5000 becomes 8192 and 4096 stays as it is.
size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

bool ReserveTwoViews(size_t size, CodeMemory* out) {
  const int file = memfd_create("ks2-code", MFD_CLOEXEC);
  if (file < 0) return false;
  if (ftruncate(file, static_cast<off_t>(size)) != 0) {
    close(file);
    return false;
  }
  // MAP_SHARED on both mappings is what lets stores made here show up in the executable one; a
  // private mapping would copy the page on the first write.
  void* const writable = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (writable == MAP_FAILED) {
    close(file);
    return false;
  }
  // Refused where memfds may not hold code (noexec mounts, memfd_noexec): the caller falls back.
  void* const executable = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, file, 0);
  close(file);  // the mappings keep the memory
  if (executable == MAP_FAILED) {
    munmap(writable, size);
    return false;
  }
  out->writable = static_cast<uint8_t*>(writable);
  out->executable = static_cast<const uint8_t*>(executable);
  out->size = size;
  out->twoViews = true;
  out->sealed = 0;
  return true;
}

bool ReserveOneView(size_t size, CodeMemory* out) {
  void* const memory =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  out->writable = static_cast<uint8_t*>(memory);
  out->executable = static_cast<const uint8_t*>(memory);
  out->size = size;
  out->twoViews = false;
  out->sealed = 0;
  return true;
}

}  // namespace

size_t CodePageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

bool ReserveCodeMemory(size_t size, bool preferTwoViews, CodeMemory* out) {
  if (size == 0 || size % CodePageSize() != 0) return false;
  // A failed attempt leaves *out untouched and has undone its own mappings, so the single view can
  // be tried next.
  if (preferTwoViews && ReserveTwoViews(size, out)) return true;
  return ReserveOneView(size, out);
}

void ReleaseCodeMemory(CodeMemory* memory) {
  if (memory->size != 0) {
    munmap(memory->writable, memory->size);
    // In the single view both pointers name one mapping, which is already gone by now.
    if (memory->twoViews) munmap(const_cast<uint8_t*>(memory->executable), memory->size);
  }
  *memory = CodeMemory{};
}

// In the single view, sealing takes in the whole last page: with 4096-byte pages, an end of 5000
// seals up to 8192, and a later store below 8192 would fault. Further code must therefore start at
// or after sealed.
bool PublishCode(CodeMemory& memory, size_t end) {
  if (end > memory.size) return false;
  if (memory.twoViews) {
    // The stores through the other view must be complete before the pointer is handed out.
    std::atomic_thread_fence(std::memory_order_release);
    return true;
  }
  const size_t to = RoundUp(end, CodePageSize());
  if (to <= memory.sealed) return true;
  if (mprotect(memory.writable + memory.sealed, to - memory.sealed, PROT_READ | PROT_EXEC) != 0) {
    return false;
  }
  // Moved on only after mprotect succeeded, so a failed call can be repeated over the same range.
  memory.sealed = to;
  return true;
}

}  // namespace ps2host::platform
