#pragma once

#include <string>

#include "platform/process.h"

// Sets (or, with a null value, removes) an environment variable for one test and puts the old
// value back afterwards.
class ScopedEnvironment final {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    hadValue_ = ps2host::platform::GetEnvironment(name, &oldValue_);
    ps2host::platform::SetEnvironment(name, value);
  }
  ~ScopedEnvironment() {
    ps2host::platform::SetEnvironment(name_.c_str(), hadValue_ ? oldValue_.c_str() : nullptr);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::string oldValue_;
  bool hadValue_ = false;
};
