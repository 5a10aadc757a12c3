# The program suite runs the launcher of the built program on the test title's disc.
add_dependencies(test_launcher ks2 testtitle_disc)
add_dependencies(test_launcher ks2_send_window_close)
