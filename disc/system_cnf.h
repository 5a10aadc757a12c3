#pragma once

#include <string>
#include <string_view>

namespace ps2host {

// The value of the first BOOT2 line of a SYSTEM.CNF text after its device prefix ("cdrom0:"),
// or empty when there is no BOOT2 line or its value is empty.
std::string ParseBoot2(std::string_view text);

// The boot executable's name as users see it: a BOOT2 value cut at its version suffix (";1") with
// every leading backslash and slash removed; the letter case stays.
std::string BootFileName(std::string_view boot2);

}  // namespace ps2host
