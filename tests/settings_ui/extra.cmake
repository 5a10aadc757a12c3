# The panel pictures for the eye are written with stb_image_write.
target_include_directories(test_settings_ui SYSTEM PRIVATE ${STB_INCLUDE_DIR})
