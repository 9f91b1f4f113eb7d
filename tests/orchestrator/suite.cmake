# The demonstration orchestrator that `scripts/run --demo` starts: the test
# double seeded with a small world and a background life of room events.
if(TARGET orchestrator_double)
  add_executable(orchestrator_demo ${CMAKE_CURRENT_LIST_DIR}/demo/demo_server.cc)
  # The program's own version and platform name, for the update endpoint.
  target_link_libraries(orchestrator_demo PRIVATE orchestrator_double qelvarn_core)
endif()
foreach(tests integration_tests windows_integration_tests)
  if(TARGET orchestrator_demo AND TARGET ${tests})
    add_dependencies(${tests} orchestrator_demo)
    target_compile_definitions(${tests} PRIVATE QELVARN_DEMO_BIN="$<TARGET_FILE:orchestrator_demo>")
  endif()
endforeach()
