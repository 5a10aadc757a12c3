#pragma once

#include <cstddef>
#include <cstdint>

namespace ps2host::platform {

// Memory for machine code made at run time. No page is ever writable and executable at once.
//
// With two views (the normal case) the same pages are mapped twice: bytes written through
// `writable` appear at the same offset of `executable`, whose pages are read/execute from the
// start and never change protection, so code already running there is never disturbed. Where the
// system refuses an executable view of such memory, one read/write view is used instead and
// Publish turns whole pages read/execute once; those pages then take no further writes.
struct CodeMemory {
  uint8_t* writable = nullptr;
  const uint8_t* executable = nullptr;
  size_t size = 0;
  bool twoViews = false;
  size_t sealed = 0;  // one view only: bytes from the start that are read/execute now
};

// Obtains size bytes (a multiple of CodePageSize) for code. preferTwoViews false forces the one
// view form (tests of that road). False, and out unchanged, when no memory can be had. The
// memory stays until ReleaseCodeMemory.
bool ReserveCodeMemory(size_t size, bool preferTwoViews, CodeMemory* out);

// Gives the memory back, both views, and leaves memory empty. Nothing may run in it or keep a
// pointer into it any more.
void ReleaseCodeMemory(CodeMemory* memory);

// The first offset at which new code may be written: 0 with two views, the end of the sealed
// pages with one.
size_t FirstWritableOffset(const CodeMemory& memory);

// Makes the bytes before end runnable from `executable`. With one view it seals every page up to
// end rounded up to a page. False when the protection change fails; nothing there may then run.
bool PublishCode(CodeMemory& memory, size_t end);

size_t CodePageSize();

}  // namespace ps2host::platform
