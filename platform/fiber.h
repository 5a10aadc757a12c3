#pragma once

#include <cassert>
#include <cstddef>
#include <exception>
#include <memory>

// Sanitizer builds must hear of every switch, so they switch out of line with annotations; the
// other builds switch inline (see fiber_internal::Jump). Windows switches out of line through the
// system's own fibers, which keep the thread's stack bounds and exception records right.
#if defined(KS2_FIBER_SANITIZER) || defined(__SANITIZE_THREAD__) || !defined(__x86_64__) || \
    defined(_WIN32)
#define KS2_FIBER_ANNOTATED_SWITCH 1
#else
#define KS2_FIBER_ANNOTATED_SWITCH 0
#endif

namespace ps2host::platform {

// A cooperatively scheduled execution context with its own stack, switched to explicitly on the
// calling thread. Each thread has an implicit "thread fiber" that the first switch leaves from.
//
// Stacks are reserved whole with a guard page below them and committed lazily by the OS. When the
// entry function returns, the fiber is finished and control goes back to the fiber that last
// switched to it. A finished or never-started fiber may be destroyed at any time; destroying a
// suspended fiber simply releases its stack (nothing on it is unwound).
//
// A fiber runs only on the thread that first switched to it. Switching to a finished fiber, an
// exception escaping the entry function, or destroying the running fiber ends the process.
//
// Never switch while an exception is being handled: store std::current_exception(), leave the
// catch block, then switch.
class Fiber final {
 public:
  using Entry = void (*)(void* argument);

  static constexpr size_t kDefaultStackBytes = 8u << 20;

  Fiber(Entry entry, void* argument, size_t stackBytes = kDefaultStackBytes);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Suspends the running fiber (or the thread itself) and resumes this one.
  void SwitchTo();

  // Suspends the running fiber and resumes the thread's own context.
  static void SwitchToThread();

  // The running fiber, or null on the thread's own context.
  static Fiber* Current();

  bool Started() const { return link_.started; }
  bool Finished() const { return link_.finished; }
  size_t StackBytes() const;

  struct State;  // the stack and the sanitizers' records

  // What a switch reads and writes.
  struct Link {
    void* context = nullptr;   // where the next switch here resumes
    Link* returnTo = nullptr;  // the fiber that last switched here; null is the thread's context
    Fiber* owner = nullptr;
    State* state = nullptr;
    bool started = false;
    bool finished = false;
  };

 private:
  [[noreturn]] static void SwitchToFinished();
#if KS2_FIBER_ANNOTATED_SWITCH
  static void AnnotatedSwitch(Link* from, Link* to);
#endif

  std::unique_ptr<State> state_;
  Link link_;
};

namespace fiber_internal {

struct ThreadFibers {
  Fiber::Link* current = nullptr;  // null while the thread's own context runs
  void* threadContext = nullptr;   // where the thread's own context waits while a fiber runs
};

extern constinit thread_local ThreadFibers tThreadFibers;

#if !KS2_FIBER_ANNOTATED_SWITCH
// Suspends the running context into *slot and resumes `to` through Boost.Context's
// jump_fcontext. That routine leaves by an indirect jump, not a return: entered by a call, every
// switch would leave one unmatched entry on the processor's return-address stack, and every
// return the resumed side then makes would be mispredicted. So it is entered by a jump, with the
// resume address pushed by hand (below the red zone, which the caller's frame may be using). The
// resumed side is handed the suspended context and the slot it goes into.
inline void Jump(void* to, void** slot) {
  register void* target asm("rdi") = to;
  register void* data asm("rsi") = slot;
  register void* suspended asm("rax");
  register void* suspendedSlot asm("rdx");
  asm volatile(
      "sub $128, %%rsp\n\t"
      "lea 1f(%%rip), %%rcx\n\t"
      "push %%rcx\n\t"
      "jmp jump_fcontext@PLT\n"
      "1:\n\t"
      "add $128, %%rsp"
      : "=a"(suspended), "=d"(suspendedSlot), "+D"(target), "+S"(data)
      :
      : "rcx", "r8", "r9", "r10", "r11", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4",
        "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14",
        "xmm15", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "mm0", "mm1",
        "mm2", "mm3", "mm4", "mm5", "mm6", "mm7");
  *static_cast<void**>(suspendedSlot) = suspended;
}
#endif

}  // namespace fiber_internal

inline void Fiber::SwitchTo() {
  fiber_internal::ThreadFibers& thread = fiber_internal::tThreadFibers;
  Link* const from = thread.current;
  if (from == &link_) return;
  if (link_.finished) SwitchToFinished();
  // The C++ runtime keeps the exceptions being handled per thread, not per stack.
  assert(std::uncaught_exceptions() == 0 && !std::current_exception());
  link_.returnTo = from;
  link_.started = true;
#if KS2_FIBER_ANNOTATED_SWITCH
  AnnotatedSwitch(from, &link_);
#else
  void** const slot = from ? &from->context : &thread.threadContext;
  thread.current = &link_;
  fiber_internal::Jump(link_.context, slot);
#endif
}

inline void Fiber::SwitchToThread() {
  fiber_internal::ThreadFibers& thread = fiber_internal::tThreadFibers;
  Link* const from = thread.current;
  if (!from) return;
  assert(std::uncaught_exceptions() == 0 && !std::current_exception());
#if KS2_FIBER_ANNOTATED_SWITCH
  AnnotatedSwitch(from, nullptr);
#else
  thread.current = nullptr;
  fiber_internal::Jump(thread.threadContext, &from->context);
#endif
}

inline Fiber* Fiber::Current() {
  const Link* const current = fiber_internal::tThreadFibers.current;
  return current ? current->owner : nullptr;
}

}  // namespace ps2host::platform
