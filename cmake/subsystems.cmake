# One object library per subsystem folder; together they form the static library `ks2core` that the
# executable, the tests and the benchmarks link. Sources are globbed so that adding a file to a
# subsystem needs no build edit. host/main.cpp is the executable's entry and stays out of the library.
set(KS2_SUBSYSTEMS
    platform disc settings guest host iop iop_services ee_devices gs display gpu gpu_bridge sound video
    canvas prompts game launcher settings_ui updater vu_jit diagnostics tools)

if(WIN32)
  # platform/win32/ stands in for platform/linux/ and calls the system's own libraries.
  # display/d3d11/ is the Direct3D 11 display, in place of the stand-in that other builds keep.
  set(KS2_PLATFORM_SKIP "/platform/linux/|/display/d3d11_display\\.cpp$")
  set(KS2_LINK_DEPS
      Threads::Threads PkgConfig::SDL2 PkgConfig::ZLIB_PC PkgConfig::LZMA PkgConfig::ZSTD
      PkgConfig::FLAC PkgConfig::ARCHIVE PkgConfig::MPG123 PkgConfig::XXHASH Vulkan::Vulkan
      fmt::fmt winhttp crypt32 bcrypt ws2_32 dbghelp synchronization winmm avrt ole32 uuid dxgi
      d3d11 d3dcompiler_47
      comdlg32 shell32 shlwapi user32 gdi32 advapi32 psapi ssp)
else()
  # libcurl and libarchive are not linked: only some runs fetch or pack anything, so they are
  # opened when first used (platform/shared_library.h); their headers sit in the system include
  # folder. On Windows the HTTPS client is the system's and libarchive is a static library.
  set(KS2_PLATFORM_SKIP "/platform/win32/|/display/d3d11/")
  set(KS2_LINK_DEPS
      Threads::Threads Boost::context PkgConfig::SDL2 PkgConfig::ZLIB_PC PkgConfig::LZMA
      PkgConfig::ZSTD PkgConfig::FLAC PkgConfig::MPG123 PkgConfig::XXHASH PkgConfig::UNWIND
      PkgConfig::DW PkgConfig::X11_PRESENT Vulkan::Vulkan fmt::fmt ${CMAKE_DL_LIBS})
endif()

set(_all_objects)
foreach(sub IN LISTS KS2_SUBSYSTEMS)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_SOURCE_DIR}/${sub}/*.c ${CMAKE_SOURCE_DIR}/${sub}/*.S)
  list(FILTER _sources EXCLUDE REGEX "/host/main\\.cpp$")
  list(FILTER _sources EXCLUDE REGEX "${KS2_PLATFORM_SKIP}")
  if(NOT _sources)
    continue()
  endif()
  add_library(ks2_${sub} OBJECT ${_sources})
  target_include_directories(ks2_${sub} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated_include)
  target_include_directories(ks2_${sub} SYSTEM PRIVATE ${STB_INCLUDE_DIR})
  target_link_libraries(ks2_${sub} PRIVATE ${KS2_LINK_DEPS})
  list(APPEND _all_objects $<TARGET_OBJECTS:ks2_${sub}>)
endforeach()

# The CPU evaluators of native meshes run under the caller's rounding (toward zero) and keep the
# written operation order: no folding in round-to-nearest, no fused multiply-adds.
set_source_files_properties(${CMAKE_SOURCE_DIR}/gpu_bridge/native_mesh_eval.cpp
                            ${CMAKE_SOURCE_DIR}/gpu_bridge/native_vertex_kernels.cpp
                            PROPERTIES COMPILE_OPTIONS "-frounding-math;-ffp-contract=off")

add_library(ks2core STATIC ${_all_objects})
target_include_directories(ks2core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated_include)
target_link_libraries(ks2core PUBLIC ${KS2_LINK_DEPS})

# Links the whole runtime plus the title (test title or the real game's generated code). The
# library is linked whole so that static registrations in it are kept.
function(ks2_link_runtime target)
  target_link_libraries(${target} PRIVATE -Wl,--whole-archive ks2core -Wl,--no-whole-archive
                        ks2title)
endfunction()

function(ks2_add_executable name)
  add_executable(${name} ${ARGN})
  ks2_link_runtime(${name})
endfunction()
