#pragma once

#include <string>

namespace ps2host::iop {

// Adds a module file name to the set of modules that run as guest code on the interpreter;
// every other module is answered by host servers. Filled before the run starts.
void InterpretModule(const std::string& fileName);

// Whether the module a path names (any letter case, a device prefix, folders, a ";1" version)
// runs on the interpreter.
bool IsInterpreted(const std::string& path);

}  // namespace ps2host::iop
