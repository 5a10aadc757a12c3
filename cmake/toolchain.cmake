# Compiler, linker and cache choices shared by every target.
# The warnings every target is built with: the runtime's, the tests', the benchmarks' and the tools'.
set(KS2_WARNING_FLAGS -Wall -Wextra)
add_compile_options(${KS2_WARNING_FLAGS} -msse4.1 -fno-strict-aliasing)

# Debug sections are kept compressed: with the runtime linked whole into every test and bench
# program, uncompressed trees outgrow the disk of a machine that holds several of them.
if(WIN32)
  # mingw's linker takes no compressed sections, and wine's DbgHelp reads no DWARF 5 frames.
  # %zu and friends need mingw's own printf, not msvcrt's.
  add_compile_options(-gdwarf-4)
  add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 SDL_MAIN_HANDLED _WIN32_WINNT=0x0A00)
  add_link_options(-static)
endif()

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-g -gz")
set(CMAKE_REQUIRED_LINK_OPTIONS "-gz")
check_cxx_source_compiles("int main() { return 0; }" KS2_HAS_GZ)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(KS2_HAS_GZ AND NOT WIN32)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()

find_program(KS2_CCACHE ccache)
if(KS2_CCACHE)
  # Base dir and no hashed dir let fresh clones in other folders hit the same cache.
  # The plain, sanitized, fuzz and Windows trees all live in one cache: room for all of them.
  set(KS2_CCACHE_MAXSIZE 25G CACHE STRING "The compiler cache's size limit")
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
                CCACHE_MAXSIZE=${KS2_CCACHE_MAXSIZE} ${KS2_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

find_program(KS2_MOLD mold)
find_program(KS2_LLD ld.lld)
if(WIN32)
  # mingw's gcc ignores -fuse-ld=mold|lld: its own ld links.
elseif(KS2_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(KS2_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(KS2_SANITIZE)
  # Undefined behaviour halts the test that meets it, as memory faults do.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KS2_FIBER_SANITIZER OR KS2_SANITIZE)
  add_compile_definitions(KS2_FIBER_SANITIZER=1)
endif()
