#pragma once

#include <string>

namespace ps2host {

// The form in which ISO 9660 names are compared: cut at the first ';', one trailing '.' removed,
// ASCII letters upper-cased.
std::string StripIsoVersion(const std::string& name);

}  // namespace ps2host
