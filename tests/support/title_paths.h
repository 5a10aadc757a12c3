#pragma once

#include <string>

#include "tests/support/test_dirs.h"

// What the run tests start: the built program and the test title's disc, from the build folder.
namespace ks2test {

inline const std::string kBuild = ks2test::BinaryDir();
inline const std::string kExecutable = kBuild + "/ks2";
inline const std::string kDisc = kBuild + "/testtitle/ks2test.iso";

}  // namespace ks2test
