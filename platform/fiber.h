#pragma once

#include <cstddef>
#include <exception>
#include <memory>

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

  bool Started() const;
  bool Finished() const;
  size_t StackBytes() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ps2host::platform
