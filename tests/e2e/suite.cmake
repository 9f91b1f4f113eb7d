# The real program's window on a private Xvfb display, driven with X input
# events (xdotool) and checked on screen captures (ImageMagick's import).
# Screenshots of each run stay in the build tree under test-artifacts/.
if(TARGET qelvarn AND TARGET orchestrator_double)
  find_program(XVFB_EXECUTABLE Xvfb)
  find_program(XDOTOOL_EXECUTABLE xdotool)
  find_program(IMPORT_EXECUTABLE import)
  if(XVFB_EXECUTABLE AND XDOTOOL_EXECUTABLE AND IMPORT_EXECUTABLE)
    file(GLOB WINDOW_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
    add_executable(window_tests ${WINDOW_TEST_SOURCES})
    target_link_libraries(window_tests PRIVATE orchestrator_double qelvarn_core qelvarn_test_support
                          GTest::gtest GTest::gtest_main)
    add_dependencies(window_tests qelvarn)
    target_compile_definitions(window_tests PRIVATE
      QELVARN_GTK_BIN="$<TARGET_FILE:qelvarn>"
      QELVARN_WINDOW_ARTIFACTS="${PROJECT_BINARY_DIR}/test-artifacts")
    gtest_discover_tests(window_tests PROPERTIES LABELS window TIMEOUT 300 DISCOVERY_TIMEOUT 60)
  else()
    message(STATUS "Window tests left out: Xvfb, xdotool and ImageMagick's import are needed")
  endif()
endif()
