// Copying the arguments ahead of a crash is the same on every system; the launch is not.
#include "platform/crash_launch.h"

#include <cstring>

namespace ps2host::platform {

void PreparedLaunch::Prepare(const std::vector<std::string>& argv) {
  count_ = 0;
  for (const std::string& argument : argv) {
    if (count_ == kMaxArguments) break;
    const size_t length =
        argument.size() < kArgumentBytes - 1 ? argument.size() : kArgumentBytes - 1;
    std::memcpy(storage_[count_], argument.data(), length);
    storage_[count_][length] = '\0';
    ++count_;
  }
}

}  // namespace ps2host::platform
