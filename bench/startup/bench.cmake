# Start-up benchmark (not a test): the program's shell against the smallest
# WebKitGTK window showing the same page. Run: cmake --build . --target bench_startup
if(TARGET window_probe AND TARGET qelvarn_shell_gtk)
  add_executable(minimal_webview ${CMAKE_CURRENT_LIST_DIR}/minimal_webview.cc)
  target_link_libraries(minimal_webview PRIVATE PkgConfig::WEBKIT)
  add_custom_target(bench_startup
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_startup_bench.sh $<TARGET_FILE:window_probe> $<TARGET_FILE:minimal_webview>
            ${QELVARN_ASSET_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/first_call.js
            ${CMAKE_CURRENT_LIST_DIR}/first_answer.js
    DEPENDS window_probe minimal_webview
    USES_TERMINAL)
endif()
