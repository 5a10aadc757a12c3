/*
 * Returns the two folder paths compiled in as macros.
 */
#include "tests/support/test_dirs.h"

namespace ks2test {

const char* SourceDir() { return KS2_TEST_SOURCE_DIR; }
const char* BinaryDir() { return KS2_TEST_BINARY_DIR; }

}  // namespace ks2test
