# Settings of the build that the code reads as constants, written into generated headers.

# The owner of the hosting-service repository whose releases the updater checks and whose name
# crash reports give; the project name is fixed.
set(KS2_REPOSITORY_OWNER "quenlo" CACHE STRING
    "Owner of the release repository (<owner>/Vesklin)")
include(${CMAKE_CURRENT_LIST_DIR}/check_repository_owner.cmake)
ks2_check_repository_owner("${KS2_REPOSITORY_OWNER}")
set(_repository_header ${CMAKE_BINARY_DIR}/generated_include/ks2_repository.h)
file(CONFIGURE OUTPUT ${_repository_header} @ONLY CONTENT
     "#pragma once\n\n// Made by the build from KS2_REPOSITORY_OWNER.\nnamespace ps2host::game {\ninline constexpr const char* kRepositoryPath = \"@KS2_REPOSITORY_OWNER@/Vesklin\";\n// The hosting service's web root, in front of the repository path of its pages.\ninline constexpr const char* kHostingServiceAddress = \"https://github.com/\";\n}  // namespace ps2host::game\n")

# Where the updater asks for releases: the hosting service's releases API (scheme and host, no
# path). Tests point a transport of their own at a local server instead.
set(KS2_RELEASE_API_BASE "https://api.github.com" CACHE STRING
    "Base address of the releases API the updater asks")
if(NOT KS2_RELEASE_API_BASE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "KS2_RELEASE_API_BASE \"${KS2_RELEASE_API_BASE}\" is not https://host[:port]")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated_include/ks2_release_api.h @ONLY CONTENT
     "#pragma once\n\n// Made by the build from KS2_RELEASE_API_BASE.\nnamespace ks2::updater {\ninline constexpr const char* kReleaseApiBase = \"@KS2_RELEASE_API_BASE@\";\n}  // namespace ks2::updater\n")
