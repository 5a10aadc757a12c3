# The real blank watch measures a server's timing: with the rest of the suite running at once its
# fit can stay untrusted, so it runs again alone (RUN_SERIAL) and its parallel copy skips.
add_test(NAME SdlDisplayTest.VblankWatchMeasuresTheServersBlanksAlone
         COMMAND test_display --gtest_filter=SdlDisplayTest.VblankWatchMeasuresTheServersBlanks)
set_tests_properties(SdlDisplayTest.VblankWatchMeasuresTheServersBlanksAlone PROPERTIES
                     RUN_SERIAL TRUE ENVIRONMENT "KS2_BINARY_DIR=${CMAKE_BINARY_DIR};KS2_ALONE=1"
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
