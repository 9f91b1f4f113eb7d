# The real window under Xvfb (label "window"): a harness built from the
# program's own start-up and GTK shell drives the page; the real program is
# closed through the window system. Screenshots stay in the build tree.
if(TARGET qelvarn AND TARGET qelvarn_shell_gtk)
  add_executable(window_probe ${CMAKE_CURRENT_LIST_DIR}/window_probe.cc)
  target_link_libraries(window_probe PRIVATE qelvarn_shell_gtk qelvarn_core qelvarn_generated)
  find_package(X11 REQUIRED)
  add_executable(close_window ${CMAKE_CURRENT_LIST_DIR}/close_window.c)
  target_link_libraries(close_window PRIVATE X11::X11)
  add_test(NAME window_shell
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_window_test.sh $<TARGET_FILE:window_probe> $<TARGET_FILE:qelvarn>
            ${CMAKE_CURRENT_LIST_DIR}/scenario.js ${CMAKE_CURRENT_LIST_DIR}/leave_server.py
            $<TARGET_FILE:close_window> ${CMAKE_BINARY_DIR}/test-artifacts/window)
  set_tests_properties(window_shell PROPERTIES LABELS window TIMEOUT 240)
endif()
