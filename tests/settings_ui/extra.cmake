# The panel pictures for the eye are written with stb_image_write.
target_include_directories(test_settings_ui SYSTEM PRIVATE ${STB_INCLUDE_DIR})

# The panel's whole runs start ks2 on the test title and close its window with the X11 fixture.
function(_ks2_settings_ui_run_dependency)
  add_dependencies(test_settings_ui ks2 testtitle_boot_elf testtitle_disc ks2_send_window_close)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _ks2_settings_ui_run_dependency)
