# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). Libraries come from the prefix scripts/cross-deps fills;
# KS2_CROSS_PREFIX names it (environment or cache).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KS2_CROSS_PREFIX AND DEFINED ENV{KS2_CROSS_PREFIX})
  set(KS2_CROSS_PREFIX $ENV{KS2_CROSS_PREFIX})
endif()
set(KS2_CROSS_PREFIX "${KS2_CROSS_PREFIX}" CACHE PATH "Prefix of the cross-built libraries")
# Configure checks read this file again in projects of their own: they are to see the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KS2_CROSS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${KS2_CROSS_PREFIX} /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the cross prefix and mingw's own zlib, never the build machine's.
if(KS2_CROSS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${KS2_CROSS_PREFIX}/lib/pkgconfig:${KS2_CROSS_PREFIX}/share/pkgconfig:/usr/${_triple}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(PKG_CONFIG_ARGN --static CACHE STRING "")

# Tests, configure-time checks and build-time tools run the programs through wine, headless, in a
# throwaway prefix of the build tree (never the user's ~/.wine).
find_program(KS2_WINE wine)
if(KS2_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
                                    DISPLAY= KS2_WINE=${KS2_WINE}
                                    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
endif()
