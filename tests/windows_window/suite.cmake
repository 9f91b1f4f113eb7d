# The Windows program (label "windows"). No WebView2 runtime can be
# installed on these machines: the tests run qelvarn.exe under Wine without
# one (it must end with code 1 after naming the runtime), against a stand-in
# runtime of our own (standin/, tests only), and check the package.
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

  # The stand-in runtime: WebView2Loader.dll of our own in tests/standin-app,
  # beside a copy of qelvarn.exe (the program loads the loader from its own
  # folder). Its objects derive from stubs written from the SDK's header.
  set(standin_app ${CMAKE_BINARY_DIR}/tests/standin-app)
  set(standin_stubs ${CMAKE_CURRENT_BINARY_DIR}/standin-stubs/webview2_stubs.h)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(OUTPUT ${standin_stubs}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/standin/write_stubs.py
            ${QELVARN_WEBVIEW2_SDK_DIR}/include/WebView2.h ${standin_stubs}
            ICoreWebView2 ICoreWebView2Settings3 ICoreWebView2Controller2 ICoreWebView2Environment
            ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
            ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebMessageReceivedEventArgs
            ICoreWebView2NavigationStartingEventArgs ICoreWebView2ContentLoadingEventArgs
            ICoreWebView2NewWindowRequestedEventArgs ICoreWebView2ProcessFailedEventArgs
            ICoreWebView2_4 ICoreWebView2Frame2 ICoreWebView2FrameCreatedEventArgs
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/standin/write_stubs.py ${QELVARN_WEBVIEW2_SDK_DIR}/include/WebView2.h
    COMMENT "Writing the stand-in runtime's stubs")
  add_library(webview2_standin SHARED ${CMAKE_CURRENT_LIST_DIR}/standin/standin.cc ${standin_stubs})
  set_target_properties(webview2_standin PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${standin_app} UNITY_BUILD OFF)
  target_include_directories(webview2_standin PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/standin-stubs
    ${PROJECT_SOURCE_DIR}/src/shell/webview2/compat)
  target_include_directories(webview2_standin SYSTEM PRIVATE ${QELVARN_WEBVIEW2_SDK_DIR}/include)
  target_link_libraries(webview2_standin PRIVATE nlohmann_json::nlohmann_json ws2_32 ole32 uuid user32 shell32 advapi32)
  target_link_options(webview2_standin PRIVATE -static)
  add_custom_command(OUTPUT ${standin_app}/qelvarn.exe
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qelvarn> ${standin_app}/qelvarn.exe
    DEPENDS qelvarn)
  # Built with the tree: the normal tree's window tests run it.
  add_custom_target(webview2_standin_app ALL DEPENDS webview2_standin ${standin_app}/qelvarn.exe)
elseif(QELVARN_WINDOWS_DIR AND TARGET orchestrator_double AND NOT QELVARN_TSAN AND NOT QELVARN_SANITIZE)
  # The window under Wine against the stand-in, driven from this tree (the
  # orchestrator double and the expected answers are this system's). Needs
  # the Windows tree built; each test starts its own program, all on one X
  # display and one Wine prefix of their own (display_fixture.sh).
  set(window_state ${CMAKE_CURRENT_BINARY_DIR}/windows-window-display)
  set(window_prefix ${QELVARN_WINDOWS_DIR}/wine-prefix-window)
  foreach(step start stop)
    add_test(NAME Windows.WindowDisplay.${step}
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/display_fixture.sh ${step} ${window_state}
              ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${window_prefix})
  endforeach()
  set_tests_properties(Windows.WindowDisplay.start PROPERTIES LABELS windows TIMEOUT 180
    FIXTURES_SETUP windows_window_display)
  set_tests_properties(Windows.WindowDisplay.stop PROPERTIES LABELS windows TIMEOUT 60
    FIXTURES_CLEANUP windows_window_display)
  add_executable(windows_window_tests ${CMAKE_CURRENT_LIST_DIR}/window_test.cc)
  target_link_libraries(windows_window_tests PRIVATE qelvarn_core qelvarn_generated qelvarn_test_support
                                                     orchestrator_double GTest::gtest GTest::gtest_main)
  target_compile_definitions(windows_window_tests PRIVATE QELVARN_WINDOWS_TREE_DIR="${QELVARN_WINDOWS_DIR}"
    QELVARN_WINDOW_DISPLAY_FILE="${window_state}/display" QELVARN_WINDOW_PREFIX="${window_prefix}")
  gtest_discover_tests(windows_window_tests TEST_PREFIX "Windows." TEST_FILTER "-WebView2WindowPointer.*"
                       PROPERTIES LABELS windows TIMEOUT 180 FIXTURES_REQUIRED windows_window_display
                       DISCOVERY_TIMEOUT 60)
  # The tests that work the display's pointer run alone: a window of another
  # test under the pointer would take the press.
  gtest_discover_tests(windows_window_tests TEST_PREFIX "Windows." TEST_FILTER "WebView2WindowPointer.*"
                       PROPERTIES LABELS windows TIMEOUT 180 FIXTURES_REQUIRED windows_window_display RUN_SERIAL TRUE
                       DISCOVERY_TIMEOUT 60)
  # The real page in Debian's chromium through the stand-in, signed in
  # against the demonstration orchestrator (needs the UI's npm packages).
  find_program(QELVARN_NODE NAMES node nodejs)
  if(QELVARN_NODE AND QELVARN_BUILD_UI AND TARGET orchestrator_demo AND EXISTS ${PROJECT_SOURCE_DIR}/ui/package.json)
    add_test(NAME Windows.WebView2Window.RealPageInChromium
      COMMAND ${QELVARN_NODE} ${CMAKE_CURRENT_LIST_DIR}/real_page.mjs ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh
              ${window_prefix} ${QELVARN_WINDOWS_DIR}/tests/standin-app/qelvarn.exe
              $<TARGET_FILE:orchestrator_demo> ${CMAKE_BINARY_DIR}/test-artifacts/windows-real-page ${window_state}/display)
    set_tests_properties(Windows.WebView2Window.RealPageInChromium PROPERTIES LABELS windows TIMEOUT 240
      FIXTURES_REQUIRED windows_window_display)
  endif()
endif()
