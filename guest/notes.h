#pragma once

#include <string>

namespace ps2host {

// Prints "[host] <message>" once per key (and keeps the message in the run report); a repeat
// prints "... (again)" only with verbose notes. Any thread.
void NoteOnce(const std::string& key, const std::string& message);

// True when NoteOnce with this key would print: lets callers skip building the message.
bool ShouldNote(const std::string& key);

// Option "--notes".
void SetVerboseNotes(bool verbose);
bool VerboseNotes();

}  // namespace ps2host
