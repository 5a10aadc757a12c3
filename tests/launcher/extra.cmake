# The canvas sheet is written with stb_image_write; the text suite asks hb-shape and ttx about the
# embedded font files, which the build cuts into launcher_fonts/.
target_include_directories(test_launcher SYSTEM PRIVATE ${STB_INCLUDE_DIR})
# The program suite runs the launcher of the built program on the test title's disc.
add_dependencies(test_launcher ks2 testtitle_disc)
add_dependencies(test_launcher ks2_send_window_close)
