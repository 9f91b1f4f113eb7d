# The child program that the process tests start: it records its arguments,
# working folder, standard streams and environment into a file.
add_executable(qelvarn_test_child ${CMAKE_CURRENT_LIST_DIR}/recorder.cc)
if(TARGET unit_tests)
  add_dependencies(unit_tests qelvarn_test_child)
  target_compile_definitions(unit_tests PRIVATE QELVARN_TEST_CHILD="$<TARGET_FILE:qelvarn_test_child>")
endif()
