// "--press", "--key" and "--mouse" texts: any text parses without fault, and what is kept stays
// inside its ranges (pressures 1-255, keys 1-254, a sorted mouse list).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_options.h"
#include "host/option_parser.h"
#include "host/subsystem_option_actions.h"
#include "iop_services/input_script.h"
#include "iop_services/pad_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;  // a command-line argument holds no NUL
  // Both scripts are shared state that outlives a call; without the resets, the checks below would
  // also see entries from earlier inputs.
  ps2host::ThePadInputScripts() = ps2host::PadInputScripts{};
  ps2host::TheMouseScript().clear();
  std::string program = "ks2", press = "--press", key = "--key", mouse = "--mouse";
  // The argument array holds writable pointers, so each option gets its own copy of the text.
  std::string a = text, b = text, c = text;
  char* argv[] = {program.data(), press.data(), a.data(), key.data(),
                  b.data(),       mouse.data(), c.data(), nullptr};
  ps2host::SubsystemOptionActions actions;
  ps2host::HostOptions options;
  // Seven counts the program name and three option-value pairs, not the closing null.
  ps2host::ParseHostOptions(7, argv, actions, &options);
  // Runs before the script checks, so that any entry this parsing adds is checked too.
  for (const ps2host::PadPress& p : options.padPresses) {
    ps2host::ParsePadButton(p.button, p.firstFrame, p.lastFrame, p.count);
  }
  for (const ps2host::PressScriptEntry& entry : ps2host::ThePadInputScripts().presses) {
    // Codes 0 to 23 pass; a pressure of 0 traps.
    if (entry.value < 1 || entry.code > 23 || entry.controller > 65535) __builtin_trap();
  }
  for (const ps2host::KeyScriptEntry& entry : ps2host::ThePadInputScripts().keys) {
    if (entry.virtualKey < 1 || entry.virtualKey > 254) __builtin_trap();
  }
  const std::vector<ps2host::MouseScriptEntry>& mice = ps2host::TheMouseScript();
  // Starts at 1 to compare neighbours, so an empty or one-entry list passes. Equal frames are
  // allowed: 5, 5, 9 passes, 9, 5 traps.
  for (size_t i = 1; i < mice.size(); ++i) {
    if (mice[i - 1].frame > mice[i].frame) __builtin_trap();
  }
  return 0;
}
