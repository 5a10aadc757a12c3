#pragma once

#include <cstdint>
#include <string>

#include "platform/thread_capture.h"

namespace ps2host {

// How long a thread is given to answer a capture before its stack counts as unknown.
inline constexpr int kStackAnswerMs = 500;

// Takes the frames of another thread (innermost first) into frames, zeroing what the walk did not
// reach, at most capacity (at least 2) of them; when words is given it also runs on the stopped
// thread and its words land in wordsOut (16 entries). False when no frame could be taken.
bool WalkStack(unsigned long threadId, uint64_t* frames, uint32_t capacity,
               platform::CaptureWords words = nullptr, uint32_t* wordsOut = nullptr,
               int timeoutMs = kStackAnswerMs);

// "Leaf <- Caller <- ..." of another thread, at most 40 frames, innermost first; a frame without a
// symbol shows as "module+0xOFFSET" or "0xADDRESS". Empty for id 0, the caller's own id, a thread
// that does not answer, or no frame. Calls are serialised.
std::string ThreadStackText(unsigned long threadId);

// The name of the function at a frame's address (a caller's frame holds the return address, so
// the byte before it is looked up), or empty when no symbol holds it.
std::string FrameSymbol(uint64_t address, bool returnAddress);

}  // namespace ps2host
