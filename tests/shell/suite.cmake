# The shell's pieces that unit tests reach: the generated configuration and
# the embedded asset set (compared with the folder it was built from).
if(TARGET unit_tests)
  target_link_libraries(unit_tests PRIVATE qelvarn_generated)
  target_compile_definitions(unit_tests PRIVATE QELVARN_ASSET_SOURCE_DIR="${QELVARN_ASSET_SOURCE_DIR}")
endif()
