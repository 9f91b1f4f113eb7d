# The Windows program (label "windows"). No WebView2 runtime can be
# installed on these machines, so the window itself is built but never
# opened here: the tests run qelvarn.exe under Wine without a runtime (it
# must end with code 1 after naming the runtime) and check the package.
if(WIN32 AND TARGET qelvarn AND TARGET qelvarn_shell_webview2)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME windows_no_runtime
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/no_runtime.sh $<TARGET_FILE:qelvarn>
              ${CMAKE_BINARY_DIR}/test-artifacts/windows-no-runtime ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(windows_no_runtime PROPERTIES LABELS windows TIMEOUT 240)
  endif()
  add_test(NAME windows_package
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/package-windows ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/dist)
  set_tests_properties(windows_package PROPERTIES LABELS windows TIMEOUT 120)
endif()
