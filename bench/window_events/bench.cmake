# Room events in the real window (not a test): the window probe (the
# program's own start-up and GTK shell) on a private Xvfb display with the
# real page and its room store, against the orchestrator test double. Events
# per second from the double's frame to the page's listener, latency at
# paced rates, resident memory of the program and its web processes during a
# 100,000-event burst; beside them, in the same run, the path of one
# evaluation per event and the page's own limit. Run with
# `ninja -C build bench_window_events`.
if(TARGET window_probe AND TARGET orchestrator_double)
  add_executable(window_events_bench ${CMAKE_CURRENT_LIST_DIR}/window_events_bench.cc)
  target_include_directories(window_events_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(window_events_bench PRIVATE qelvarn_core orchestrator_double)
  target_compile_definitions(window_events_bench PRIVATE
    QELVARN_WINDOW_PROBE_BIN="$<TARGET_FILE:window_probe>"
    QELVARN_PAGE_DRIVER_JS="${PROJECT_SOURCE_DIR}/tests/window_flows/page_driver.js"
    QELVARN_BENCH_FLOW_JS="${CMAKE_CURRENT_LIST_DIR}/events_flow.js"
    QELVARN_WINDOW_ARTIFACTS="${PROJECT_BINARY_DIR}/bench-artifacts")
  add_dependencies(window_events_bench window_probe)
  add_custom_target(bench_window_events COMMAND window_events_bench DEPENDS window_events_bench USES_TERMINAL)
endif()
