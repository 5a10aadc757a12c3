#pragma once

// The source and build folders of the tree the tests were built in. Only test_dirs.cpp is compiled
// with the paths, so every other test object is the same in any clone and the compiler cache
// serves it to all of them.
namespace ks2test {

const char* SourceDir();
const char* BinaryDir();

}  // namespace ks2test
