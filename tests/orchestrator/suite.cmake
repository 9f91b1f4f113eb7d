# The demonstration orchestrator that `scripts/run --demo` starts: the test
# double seeded with a small world and a background life of room events.
if(TARGET orchestrator_double)
  add_executable(orchestrator_demo ${CMAKE_CURRENT_LIST_DIR}/demo/demo_server.cc)
  # The program's own version and platform name, for the update endpoint.
  target_link_libraries(orchestrator_demo PRIVATE orchestrator_double qelvarn_core)
endif()
if(TARGET orchestrator_demo AND TARGET integration_tests)
  add_dependencies(integration_tests orchestrator_demo)
  target_compile_definitions(integration_tests PRIVATE QELVARN_DEMO_BIN="$<TARGET_FILE:orchestrator_demo>")
endif()
