/*
 * Opens real system libraries at run time and checks that a failed open gives a stable error, that
 * repeated opens share one object and that functions bind by name. The last test searches this
 * process's own memory map for libcurl, so it holds only while nothing earlier in the same process
 * has loaded that library.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/https_get.h"

namespace ps2host::platform {
namespace {

std::string MappedFiles() {
  std::ifstream maps("/proc/self/maps");
  return {std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
}

TEST(SharedLibrary, AMissingLibraryIsNamedAndAnsweredTheSameEveryTime) {
  std::string error;
  EXPECT_EQ(SharedLibrary::OpenOnce("libks2-not-there.so.7", &error), nullptr);
  EXPECT_NE(error.find("libks2-not-there.so.7 could not be loaded ("), std::string::npos) << error;
  std::string again;
  EXPECT_EQ(SharedLibrary::OpenOnce("libks2-not-there.so.7", &again), nullptr);
  EXPECT_EQ(again, error);
}

TEST(SharedLibrary, OpensOnceAndBindsFunctionsOrNamesTheMissingOne) {
  std::string error;
  const SharedLibrary* zlib = SharedLibrary::OpenOnce("libz.so.1", &error);
  ASSERT_NE(zlib, nullptr) << error;
  EXPECT_EQ(SharedLibrary::OpenOnce("libz.so.1", nullptr), zlib);
  // Bind fills the pointer it is given, and the type declared here is the one the call uses, so it
  // must match zlib's own declaration.
  const char* (*version)() = nullptr;
  ASSERT_TRUE(zlib->Bind(version, "zlibVersion", &error));
  EXPECT_EQ(version()[0], '1');
  int (*absent)() = nullptr;
  EXPECT_FALSE(zlib->Bind(absent, "ks2NoSuchFunction", &error));
  EXPECT_EQ(error, "libz.so.1 has no ks2NoSuchFunction");
}

// The HTTPS client's library costs start-up time in every run; only a fetch may load it.
TEST(SharedLibrary, TheHttpsLibraryLoadsOnFirstUseOnly) {
  EXPECT_EQ(MappedFiles().find("libcurl"), std::string::npos);
  std::string scheme, host, path;
  // Splitting an address is enough to load the library; nothing has to be fetched.
  ASSERT_TRUE(SplitHttpsAddress("https://example.invalid/a?b", &scheme, &host, &path));
  EXPECT_EQ(host, "example.invalid");
  EXPECT_EQ(path, "/a?b");
  EXPECT_NE(MappedFiles().find("libcurl"), std::string::npos);
}

}  // namespace
}  // namespace ps2host::platform
