#include "platform/fiber.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <new>

namespace ps2host::platform {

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
  void* handle = nullptr;  // the system's fiber
  size_t stackBytes = 0;
};

constinit thread_local fiber_internal::ThreadFibers fiber_internal::tThreadFibers;

namespace {

using Link = Fiber::Link;

// The thread's own context as a system fiber, made on the first switch away from it. A thread
// that already is one (its owner converted it) keeps that fiber.
void* ThreadFiber() {
  void*& context = fiber_internal::tThreadFibers.threadContext;
  if (context == nullptr) {
    context = ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
    if (context == nullptr && GetLastError() == ERROR_ALREADY_FIBER) context = GetCurrentFiber();
    if (context == nullptr) FiberFatal("the thread cannot become a fiber");
  }
  return context;
}

}  // namespace

// First code on a new fiber's stack. It never returns: finishing switches away for good.
static void WINAPI FiberStart(void* parameter) {
  Link* const self = static_cast<Link*>(parameter);
  try {
    self->state->entry(self->state->argument);
  } catch (...) {
    FiberFatal("an exception escaped the entry function");
  }
  self->finished = true;
  Link* const next = self->returnTo;
  if (next && next->finished) FiberFatal("the fiber to return to has finished");
  fiber_internal::tThreadFibers.current = next;
  SwitchToFiber(next ? next->context : fiber_internal::tThreadFibers.threadContext);
  FiberFatal("a finished fiber was resumed");
}

Fiber::Fiber(Entry entry, void* argument, size_t stackBytes) : state_(std::make_unique<State>()) {
  // Below a few pages the entry's own frames and the unwinder would overrun at once.
  constexpr size_t kMinimumStackBytes = 64u << 10;
  const size_t usable = stackBytes < kMinimumStackBytes ? kMinimumStackBytes : stackBytes;
  State& state = *state_;
  state.entry = entry;
  state.argument = argument;
  state.stackBytes = usable;
  link_.owner = this;
  link_.state = state_.get();
  // Reserved whole, committed as the fiber grows into its guard page.
  state.handle = CreateFiberEx(64u << 10, usable, FIBER_FLAG_FLOAT_SWITCH, &FiberStart, &link_);
  if (state.handle == nullptr) throw std::bad_alloc();
  link_.context = state.handle;
}

Fiber::~Fiber() {
  if (fiber_internal::tThreadFibers.current == &link_)
    FiberFatal("the running fiber was destroyed");
  DeleteFiber(state_->handle);
}

void Fiber::SwitchToFinished() { FiberFatal("switch to a finished fiber"); }

void Fiber::AnnotatedSwitch(Link* from, Link* to) {
  if (from == nullptr) ThreadFiber();
  fiber_internal::tThreadFibers.current = to;
  SwitchToFiber(to ? to->context : fiber_internal::tThreadFibers.threadContext);
}

size_t Fiber::StackBytes() const { return state_->stackBytes; }

}  // namespace ps2host::platform
