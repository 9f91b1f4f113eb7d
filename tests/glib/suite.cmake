# GLib's log records through the program's log: needs GLib, not a display.
if(TARGET qelvarn_shell_glib_log)
  add_executable(glib_log_tests ${CMAKE_CURRENT_LIST_DIR}/glib_log_test.cc)
  target_link_libraries(glib_log_tests PRIVATE qelvarn_shell_glib_log qelvarn_core qelvarn_generated qelvarn_test_support GTest::gtest GTest::gtest_main)
  gtest_discover_tests(glib_log_tests PROPERTIES LABELS unit TIMEOUT 60 DISCOVERY_TIMEOUT 60)
endif()
