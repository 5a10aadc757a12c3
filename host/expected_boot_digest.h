#pragma once

namespace ps2host {

// SHA-256 of the boot executable the translated code was made from (64 lower-case hexadecimal
// characters): a build setting whose default is the test title's own executable.
const char* ExpectedBootDigest();

}  // namespace ps2host
