# get_items answered with 5,000 items (about 1.5 MB) by the orchestrator test
# double: the headless program (command line written to answer line read
# back) next to the `curl` command line plus nlohmann::json::parse of the
# same reply. Built with the benchmarks when the tests (and so the test
# double) are built; run with `cmake --build . --target bench_presets`.
if(TARGET orchestrator_double AND TARGET qelvarn-headless)
  add_executable(presets_bench ${CMAKE_CURRENT_LIST_DIR}/presets_bench.cc)
  target_include_directories(presets_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/integration)
  target_link_libraries(presets_bench PRIVATE qelvarn_core orchestrator_double)
  add_dependencies(presets_bench qelvarn-headless)
  target_compile_definitions(presets_bench PRIVATE QELVARN_HEADLESS_BIN="$<TARGET_FILE:qelvarn-headless>")
  add_custom_target(bench_presets COMMAND presets_bench DEPENDS presets_bench USES_TERMINAL)
endif()
