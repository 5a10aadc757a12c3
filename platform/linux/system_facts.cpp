#include "platform/system_facts.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

namespace ps2host::platform {

std::string SystemVersion() {
  std::string text;
  utsname names{};
  if (uname(&names) == 0) text = std::string(names.sysname) + " " + names.release;
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    text += text.empty() ? value : ", " + value;
    break;
  }
  return text.empty() ? "?" : text;
}

uint64_t PhysicalMemoryBytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

bool LocalTime(std::time_t t, std::tm* local) { return localtime_r(&t, local) != nullptr; }

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace ps2host::platform
