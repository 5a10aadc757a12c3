# The canvas room. Its four fonts: subsets of the open fonts that scripts/install-deps unpacks
# into a cache outside the tree, made with pyftsubset and embedded in the canvas as source arrays.
# Only outlines (glyf), metrics and the pair kerning (GPOS "kern") are kept; hinting, substitutions
# and the names but copyright and licence go, as the launcher's text code reads none of them.
set(_default_font_cache "$ENV{KS2_FONT_CACHE}")
if(NOT _default_font_cache)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_default_font_cache "$ENV{XDG_CACHE_HOME}/ks2/fonts")
  else()
    set(_default_font_cache "$ENV{HOME}/.cache/ks2/fonts")
  endif()
endif()
set(KS2_FONT_CACHE "${_default_font_cache}" CACHE PATH
    "Folder where scripts/install-deps unpacks the launcher's font packages")

find_program(KS2_PYFTSUBSET pyftsubset)
if(NOT KS2_PYFTSUBSET)
  message(FATAL_ERROR "pyftsubset not found: the launcher's fonts are cut with the Debian package "
                      "fonttools (python3-fonttools); run scripts/install-deps")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_orbitron_chars "U+0020-005D,U+005F-007E")  # printable ASCII without the circumflex
set(_rajdhani_chars "U+0020-007E")
set(_shared_chars "U+00A0-00FF,U+2013,U+2014,U+2018,U+2019,U+201C,U+201D,U+2022,U+2026,U+20AC,U+2212")
# index|package|folder in the cache|file|characters, in font index order.
set(_launcher_fonts
    "0|@expo-google-fonts/orbitron|orbitron-0.2.3|Orbitron_700Bold.ttf|${_orbitron_chars}"
    "1|@expo-google-fonts/orbitron|orbitron-0.2.3|Orbitron_900Black.ttf|${_orbitron_chars}"
    "2|@expo-google-fonts/rajdhani|rajdhani-0.2.3|Rajdhani_600SemiBold.ttf|${_rajdhani_chars}"
    "3|@expo-google-fonts/rajdhani|rajdhani-0.2.3|Rajdhani_700Bold.ttf|${_rajdhani_chars}")

set(_font_dir ${CMAKE_BINARY_DIR}/launcher_fonts)
file(MAKE_DIRECTORY ${_font_dir})
set(KS2_LAUNCHER_FONT_FILES)
foreach(entry IN LISTS _launcher_fonts)
  string(REPLACE "|" ";" _fields "${entry}")
  list(GET _fields 1 _package)
  list(GET _fields 2 _folder)
  list(GET _fields 3 _file)
  list(GET _fields 4 _chars)
  set(_source "${KS2_FONT_CACHE}/${_folder}/${_file}")
  if(NOT EXISTS "${_source}")
    message(FATAL_ERROR "${_source} is missing: it comes from the npm package ${_package} 0.2.3, "
                        "which scripts/install-deps fetches")
  endif()
  set(_subset ${_font_dir}/${_file})
  add_custom_command(
    OUTPUT ${_subset}
    COMMAND ${KS2_PYFTSUBSET} ${_source} "--unicodes=${_chars},${_shared_chars}"
            --layout-features=kern --no-hinting --no-glyph-names --name-IDs=0,13,14
            --drop-tables+=GSUB,GDEF,STAT,gasp,DSIG --notdef-outline --output-file=${_subset}
    DEPENDS ${_source} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Cutting the launcher font ${_file}"
    VERBATIM)
  list(APPEND KS2_LAUNCHER_FONT_FILES ${_subset})
endforeach()

set(_font_source ${_font_dir}/launcher_font_files.cpp)
add_custom_command(
  OUTPUT ${_font_source}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/embed_font_files.py ${_font_source}
          ${KS2_LAUNCHER_FONT_FILES}
  DEPENDS ${KS2_LAUNCHER_FONT_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_font_files.py
  COMMENT "Embedding the launcher fonts"
  VERBATIM)
target_sources(ks2_canvas PRIVATE ${_font_source})

# There is no release packaging step yet: the fonts' licence texts are put beside the executable,
# where a package made from the build output picks them up.
foreach(_licence orbitron_ofl.txt rajdhani_ofl.txt)
  configure_file(${CMAKE_SOURCE_DIR}/canvas/fonts/${_licence}
                 ${CMAKE_BINARY_DIR}/licences/${_licence} COPYONLY)
endforeach()

# Outside values (settings, release notes, paths) reach the canvas and the text code as floats.
# With the sanitisers on, every float-to-int conversion there is checked as well, and a bad one
# stops the run: GCC's undefined-behaviour set leaves this check out.
if(KS2_SANITIZE)
  file(GLOB _canvas_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/canvas/*.cpp)
  set_source_files_properties(${_canvas_sources} PROPERTIES COMPILE_OPTIONS
                              "-fsanitize=float-cast-overflow;-fno-sanitize-recover=float-cast-overflow")
endif()
