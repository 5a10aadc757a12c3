# The canvas sheet is written with stb_image_write; the text suite asks hb-shape and ttx about the
# embedded font files, which the build cuts into launcher_fonts/.
target_include_directories(test_canvas SYSTEM PRIVATE ${STB_INCLUDE_DIR})
