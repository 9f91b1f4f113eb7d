# HTTP benchmark: the answer time of a health ping while 64 transfers stall
# after their head (next to the ping alone), and the process's thread count
# with 0 and with 64 stalled transfers; then the ping while a client
# download's disk writer is held back, with the bytes left waiting for it. Built with the benchmarks; run with
# `cmake --build . --target bench_http`. Not a test.
if(TARGET orchestrator_double)
  add_executable(http_bench ${CMAKE_CURRENT_LIST_DIR}/http_bench.cc)
  target_include_directories(http_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(http_bench PRIVATE qelvarn_core orchestrator_double)
  add_custom_target(bench_http COMMAND http_bench DEPENDS http_bench USES_TERMINAL)
endif()
