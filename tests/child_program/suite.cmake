# A stand-in for the game that loads its character folders when it starts and
# writes them back when it exits, for the launches of the integration tests.
# The Windows tree builds it as Wow.exe, which the program starts itself.
add_executable(qelvarn_standin_game ${CMAKE_CURRENT_LIST_DIR}/standin_game.cc)
target_link_libraries(qelvarn_standin_game PRIVATE qelvarn_core)
if(WIN32)
  set_target_properties(qelvarn_standin_game PROPERTIES OUTPUT_NAME Wow)
  if(TARGET windows_unit_tests)
    add_dependencies(windows_unit_tests qelvarn_standin_game)
    target_compile_definitions(windows_unit_tests PRIVATE QELVARN_STANDIN_GAME="$<TARGET_FILE:qelvarn_standin_game>")
  endif()
  return()
endif()
foreach(tests integration_tests concurrency_tests)
  if(TARGET ${tests})
    add_dependencies(${tests} qelvarn_standin_game)
    target_compile_definitions(${tests} PRIVATE QELVARN_STANDIN_GAME="$<TARGET_FILE:qelvarn_standin_game>")
  endif()
endforeach()
if(QELVARN_TSAN)
  return()
endif()

# The child program that the process tests start: it records its arguments,
# working folder, standard streams and environment into a file.
add_executable(qelvarn_test_child ${CMAKE_CURRENT_LIST_DIR}/recorder.cc)
if(TARGET unit_tests)
  add_dependencies(unit_tests qelvarn_test_child)
  target_compile_definitions(unit_tests PRIVATE QELVARN_TEST_CHILD="$<TARGET_FILE:qelvarn_test_child>")
endif()
