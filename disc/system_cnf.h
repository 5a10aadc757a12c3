#pragma once

#include <string>
#include <string_view>

namespace ps2host {

// The value of the first BOOT2 line of a SYSTEM.CNF text after its device prefix ("cdrom0:"),
// or empty when there is no BOOT2 line or its value is empty.
std::string ParseBoot2(std::string_view text);

}  // namespace ps2host
