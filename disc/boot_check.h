#pragma once

#include <string>

namespace ps2host {

class DiscImage;

// True when the open disc boots expectedName (case ignored) and, unless expectedDigest is empty,
// the executable's SHA-256 equals it (case ignored). On refusal, *reason (when given) is set to a
// one-line explanation for the user.
bool CheckBootExecutable(DiscImage& disc, const std::string& expectedName,
                         const std::string& expectedDigest, std::string* reason);

}  // namespace ps2host
