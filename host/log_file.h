#pragma once

#include <string>

namespace ps2host {

// The front end's log: its file name (the executable's stem + ".log") and the folder that holds
// the executable and the log. Empty in direct runs; the error box and crash reports read them.
extern std::string LogFileName;
extern std::string LogFolder;

// Moves an existing log at the path to "<stem>.prev.log" (replacing an earlier one), then points
// stdout and stderr, unbuffered, at a new log at the path. When the log cannot be made, both
// streams write to the null device. True when the log was opened.
bool OpenLogFile(const std::string& path);

// Writes the text to the standard error the process started with, when a log took it over; the
// text should also go to stderr (the log) as usual.
void TellStartingTerminal(const std::string& text);

}  // namespace ps2host
