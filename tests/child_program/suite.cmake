# The child program that the process tests start: it records its arguments,
# working folder, standard streams and environment into a file.
add_executable(qelvarn_test_child ${CMAKE_CURRENT_LIST_DIR}/recorder.cc)
if(TARGET unit_tests)
  add_dependencies(unit_tests qelvarn_test_child)
  target_compile_definitions(unit_tests PRIVATE QELVARN_TEST_CHILD="$<TARGET_FILE:qelvarn_test_child>")
endif()

# A stand-in for the game that loads its character folders when it starts and
# writes them back when it exits, for the launches of the integration tests.
add_executable(qelvarn_standin_game ${CMAKE_CURRENT_LIST_DIR}/standin_game.cc)
if(TARGET integration_tests)
  add_dependencies(integration_tests qelvarn_standin_game)
  target_compile_definitions(integration_tests PRIVATE QELVARN_STANDIN_GAME="$<TARGET_FILE:qelvarn_standin_game>")
endif()
