# Client benchmarks: zip extraction against bsdtar, download against the curl
# command line. Built with the benchmarks; run with `cmake --build . --target
# bench_client` (prints the figures and their ratios). Not a test.
add_executable(client_bench ${CMAKE_CURRENT_LIST_DIR}/client_bench.cc)
target_include_directories(client_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/unit)
target_link_libraries(client_bench PRIVATE qelvarn_core)
add_custom_target(bench_client COMMAND client_bench DEPENDS client_bench USES_TERMINAL)
