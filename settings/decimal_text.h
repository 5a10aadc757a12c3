#pragma once

#include <string>

namespace ps2host {

// A number of the settings and knobs, read the way hand-edited files expect: optional leading
// blanks and sign, then digits, the rest ignored; 0 when there are no digits. Out-of-range
// numbers saturate at the int range instead of wrapping.
int ParseDecimal(const std::string& text);

}  // namespace ps2host
