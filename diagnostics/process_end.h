#pragma once

namespace ps2host {

// The one step every way out of the process takes before it ends without its destructors: the
// program installs there the closing of the window-system gate of the watch threads (a thread
// killed inside a window-system call can take the connection down, under wine a crash at exit).
// The ways out lie on floors below the one that knows the gate, so they reach it through here.
using ProcessEndStep = void (*)();
void SetProcessEndStep(ProcessEndStep step);

// Runs the installed step, if any. Every caller runs it, so that a second way out taken meanwhile
// also waits for the gate; the step must therefore bear being run again, and, since the crash
// filter runs it, bear a signal handler (atomics and sleeps only).
void RunProcessEndStep();

// The step, then platform::FlushAndExit with the code.
[[noreturn]] void EndProcessNow(int code);

}  // namespace ps2host
