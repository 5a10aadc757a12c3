#pragma once

#include <immintrin.h>

#include <cstdint>

namespace ps2host {

// The host float mode of VU arithmetic: flush-to-zero, rounding toward zero and
// denormals-are-zero ORed into the thread's MXCSR.
inline constexpr uint32_t kVuFloatModeBits = 0xE040;

// Sets the VU float mode for its lifetime (unless exact is set, which keeps the caller's mode) and
// restores the caller's control word on every way out, exceptions included. A caller already in
// the VU mode (a run of instructions) pays no control-word write.
class VuFloatMode final {
 public:
  explicit VuFloatMode(bool exact)
      : saved_(_mm_getcsr()), changed_(!exact && (saved_ & kVuFloatModeBits) != kVuFloatModeBits) {
    if (changed_) {
      _mm_setcsr(saved_ | kVuFloatModeBits);
    }
  }
  ~VuFloatMode() {
    if (changed_) {
      _mm_setcsr(saved_);
    }
  }
  VuFloatMode(const VuFloatMode&) = delete;
  VuFloatMode& operator=(const VuFloatMode&) = delete;

 private:
  uint32_t saved_;
  bool changed_;
};

// The host's own float mode (the VU bits cleared) for its lifetime, for host work that a VU run
// reaches through a callback, such as an XGKICK drawn at once: outside the VU the host's float
// arithmetic rounds to nearest and keeps denormals, whoever called it.
class HostFloatMode final {
 public:
  HostFloatMode() : saved_(_mm_getcsr()), changed_((saved_ & kVuFloatModeBits) != 0) {
    if (changed_) {
      _mm_setcsr(saved_ & ~kVuFloatModeBits);
    }
  }
  ~HostFloatMode() {
    if (changed_) {
      _mm_setcsr(saved_);
    }
  }
  HostFloatMode(const HostFloatMode&) = delete;
  HostFloatMode& operator=(const HostFloatMode&) = delete;

 private:
  uint32_t saved_;
  bool changed_;
};

}  // namespace ps2host
