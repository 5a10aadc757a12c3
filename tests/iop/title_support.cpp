// The test title's loader and the EE kernel fixture of the guest tests, built into this suite too
// for the end-to-end runs of the title's EE and IOP sides.
#include "tests/guest/ee_kernel_fixture.cpp"
#include "tests/guest/title_image.cpp"
