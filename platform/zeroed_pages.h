#pragma once

#include <cstddef>
#include <cstdint>

namespace ps2host::platform {

// A block of fresh pages straight from the system, every byte zero from the start. Nothing clears
// them: a page costs its fault only when first touched, so a large block whose value is zero
// (guest RAM, ROM) is ready at once. Move-only; the pages go back when it is destroyed.
class ZeroedPages final {
 public:
  ZeroedPages() = default;
  // Throws std::bad_alloc when the system has no memory for bytes.
  explicit ZeroedPages(size_t bytes);
  ~ZeroedPages();
  ZeroedPages(ZeroedPages&& other) noexcept;
  ZeroedPages& operator=(ZeroedPages&& other) noexcept;
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;

  // Page aligned (so aligned for any vector width); null when empty. Named as unique_ptr's are,
  // so that the block stands in for an owned byte array.
  uint8_t* get() const { return data_; }
  uint8_t& operator[](size_t i) const { return data_[i]; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ps2host::platform
