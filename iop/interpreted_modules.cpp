/*
 * Keeps a set of upper-cased module file names and reduces a path to that form before looking it
 * up.
 */
#include "iop/interpreted_modules.h"

#include <cctype>
#include <set>

namespace ps2host::iop {
namespace {

std::set<std::string>& InterpretedSet() {
  static std::set<std::string> names;
  return names;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Only the case is normalized here, so a name given with a folder or version never matches.
void InterpretModule(const std::string& fileName) { InterpretedSet().insert(Upper(fileName)); }

bool IsInterpreted(const std::string& path) {
  std::string name = Upper(path);
  // cdrom0:\IRX\Foo.irx;1 becomes FOO.IRX;1 here, then FOO.IRX below.
  if (const size_t cut = name.find_last_of("\\/:"); cut != std::string::npos) {
    name.erase(0, cut + 1);
  }
  if (const size_t version = name.find(';'); version != std::string::npos) name.erase(version);
  return InterpretedSet().count(name) != 0;
}

}  // namespace ps2host::iop
