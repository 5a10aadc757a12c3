# The main menu's two pictures, drawn and encoded as PNG by a script and embedded.
set(_logo_source ${CMAKE_BINARY_DIR}/launcher_logos/launcher_logo_files.cpp)
add_custom_command(
  OUTPUT ${_logo_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/launcher_logos
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/make_launcher_logos.py ${_logo_source}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/make_launcher_logos.py
  COMMENT "Drawing the launcher's logo pictures"
  VERBATIM)
target_sources(ks2_launcher PRIVATE ${_logo_source})
