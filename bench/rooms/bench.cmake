# Room event stream benchmark: events per second and latency from the test
# double's frame to the headless program's "room:event" line, next to a bare
# Beast reader of the same stream; and 200 rooms' streams in one process
# (threads, resident memory). Run with `ninja -C build bench_rooms`. Not a test.
if(TARGET orchestrator_double AND TARGET qelvarn-headless)
  add_executable(rooms_bench ${CMAKE_CURRENT_LIST_DIR}/rooms_bench.cc)
  target_include_directories(rooms_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(rooms_bench PRIVATE qelvarn_core orchestrator_double)
  target_compile_definitions(rooms_bench PRIVATE QELVARN_HEADLESS_BIN="$<TARGET_FILE:qelvarn-headless>")
  add_dependencies(rooms_bench qelvarn-headless)
  add_custom_target(bench_rooms COMMAND rooms_bench DEPENDS rooms_bench USES_TERMINAL)
endif()
