#include "platform/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <exception>
#include <new>
#include <type_traits>

#include <boost/context/detail/fcontext.hpp>

#ifdef KS2_FIBER_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif
#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace ps2host::platform {

namespace fctx = boost::context::detail;

// Switching to a finished fiber, or destroying the running one, would run freed or dead stacks.
// Both are programming errors with no sane recovery.
[[noreturn]] static void FiberFatal(const char* what) {
  std::fprintf(stderr, "[platform] fiber: %s\n", what);
  std::fflush(stderr);
  std::terminate();
}

struct Fiber::State {
  Entry entry = nullptr;
  void* argument = nullptr;
  void* mapping = nullptr;  // guard page + usable stack
  size_t mappingBytes = 0;
  size_t stackBytes = 0;  // usable bytes above the guard page
#ifdef KS2_FIBER_SANITIZER
  void* fakeStack = nullptr;
#endif
#ifdef __SANITIZE_THREAD__
  void* tsanFiber = nullptr;  // ThreadSanitizer's view of this stack
#endif

  void* StackBottom() const { return static_cast<char*>(mapping) + (mappingBytes - stackBytes); }
  void* StackTop() const { return static_cast<char*>(mapping) + mappingBytes; }
};

constinit thread_local fiber_internal::ThreadFibers fiber_internal::tThreadFibers;

namespace {

using Link = Fiber::Link;

#ifdef KS2_FIBER_SANITIZER
thread_local void* tThreadFakeStack = nullptr;
thread_local const void* tThreadStackBottom = nullptr;
thread_local size_t tThreadStackBytes = 0;
thread_local bool tLeftThread = false;  // the switch in flight started on the thread's context

void BeforeSwitch(Link* from, Link* to, bool fromDies) {
  void** fake = fromDies ? nullptr : (from ? &from->state->fakeStack : &tThreadFakeStack);
  tLeftThread = from == nullptr;
  if (to) {
    __sanitizer_start_switch_fiber(fake, to->state->StackBottom(), to->state->stackBytes);
  } else {
    __sanitizer_start_switch_fiber(fake, tThreadStackBottom, tThreadStackBytes);
  }
}

void AfterSwitch(Link* self) {
  const void* oldBottom = nullptr;
  size_t oldBytes = 0;
  __sanitizer_finish_switch_fiber(self ? self->state->fakeStack : tThreadFakeStack, &oldBottom,
                                  &oldBytes);
  if (tLeftThread) {
    tThreadStackBottom = oldBottom;
    tThreadStackBytes = oldBytes;
  }
}
#else
inline void BeforeSwitch(Link*, Link*, bool) {}
inline void AfterSwitch(Link*) {}
#endif

// ThreadSanitizer keeps a shadow call stack and clock per stack: it must hear of every switch
// right before the jump.
#ifdef __SANITIZE_THREAD__
thread_local void* tThreadTsanFiber = nullptr;

void TsanSwitch(Link* to) {
  if (tThreadTsanFiber == nullptr) tThreadTsanFiber = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(to ? to->state->tsanFiber : tThreadTsanFiber, 0);
}
#else
inline void TsanSwitch(Link*) {}
#endif

size_t PageBytes() {
  static const size_t bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

// The context that a switch leaves from must be stored where its owner resumes it: the jumping
// side hands over the address of that slot, and the side that wakes up fills it in.
inline void StoreSuspended(const fctx::transfer_t& transfer) {
  *static_cast<fctx::fcontext_t*>(transfer.data) = transfer.fctx;
}

// The library's context handle is a plain pointer; the header keeps it as one.
static_assert(std::is_same_v<fctx::fcontext_t, void*>);

}  // namespace

// First code on a new fiber's stack. It never returns: finishing jumps away for good.
static void FiberTrampoline(fctx::transfer_t transfer) noexcept {
  StoreSuspended(transfer);
  Link* const self = fiber_internal::tThreadFibers.current;
  AfterSwitch(self);
  try {
    self->state->entry(self->state->argument);
  } catch (...) {
    FiberFatal("an exception escaped the entry function");
  }
  self->finished = true;
  Link* const next = self->returnTo;
  if (next && next->finished) FiberFatal("the fiber to return to has finished");
  fiber_internal::tThreadFibers.current = next;
  BeforeSwitch(self, next, true);
  TsanSwitch(next);
  // The slot filled in by the resumed side is this fiber's own; it is never resumed again.
  fctx::jump_fcontext(next ? next->context : fiber_internal::tThreadFibers.threadContext,
                      &self->context);
  FiberFatal("a finished fiber was resumed");
}

Fiber::Fiber(Entry entry, void* argument, size_t stackBytes) : state_(std::make_unique<State>()) {
  const size_t page = PageBytes();
  // Below a few pages the entry's own frames and the unwinder would overrun at once.
  constexpr size_t kMinimumStackBytes = 64u << 10;
  size_t usable = stackBytes < kMinimumStackBytes ? kMinimumStackBytes : stackBytes;
  usable = (usable + page - 1) / page * page;
  const size_t total = usable + page;
  // Reserve only: the kernel commits pages as the fiber touches them.
  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, total);
    throw std::bad_alloc();
  }
  State& state = *state_;
  state.entry = entry;
  state.argument = argument;
  state.mapping = mapping;
  state.mappingBytes = total;
  state.stackBytes = usable;
  link_.owner = this;
  link_.state = state_.get();
  link_.context = fctx::make_fcontext(state.StackTop(), usable, &FiberTrampoline);
#ifdef __SANITIZE_THREAD__
  state.tsanFiber = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
  if (fiber_internal::tThreadFibers.current == &link_)
    FiberFatal("the running fiber was destroyed");
#ifdef __SANITIZE_ADDRESS__
  // A fiber dropped while suspended never unwinds its live frames (those above its saved stack
  // pointer); a stack mapped again at the same address would inherit their poisoned red zones.
  if (link_.started && !link_.finished) {
    char* const live = static_cast<char*>(link_.context);
    char* const top = static_cast<char*>(state_->StackTop());
    if (live > static_cast<char*>(state_->StackBottom()) && live < top) {
      __asan_unpoison_memory_region(live, static_cast<size_t>(top - live));
    }
  }
#endif
#ifdef __SANITIZE_THREAD__
  __tsan_destroy_fiber(state_->tsanFiber);
#endif
  munmap(state_->mapping, state_->mappingBytes);
}

void Fiber::SwitchToFinished() { FiberFatal("switch to a finished fiber"); }

#if KS2_FIBER_ANNOTATED_SWITCH
void Fiber::AnnotatedSwitch(Link* from, Link* to) {
  void** const slot = from ? &from->context : &fiber_internal::tThreadFibers.threadContext;
  fiber_internal::tThreadFibers.current = to;
  BeforeSwitch(from, to, false);
  TsanSwitch(to);
  const fctx::transfer_t transfer =
      fctx::jump_fcontext(to ? to->context : fiber_internal::tThreadFibers.threadContext, slot);
  StoreSuspended(transfer);
  AfterSwitch(from);
}
#endif

size_t Fiber::StackBytes() const { return state_->stackBytes; }

}  // namespace ps2host::platform
