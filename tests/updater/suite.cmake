# The updater's restart check: a small program that updates itself through
# the updater plugin (as the shells serve it) and is restarted into the new
# file, driven by a test that runs a copy of it in a temporary folder.
add_executable(updater_restart_probe ${CMAKE_CURRENT_LIST_DIR}/restart_probe.cc)
target_link_libraries(updater_restart_probe PRIVATE qelvarn_core)

add_executable(updater_restart_tests ${CMAKE_CURRENT_LIST_DIR}/restart_test.cc)
target_link_libraries(updater_restart_tests PRIVATE qelvarn_core qelvarn_test_support GTest::gtest GTest::gtest_main)
add_dependencies(updater_restart_tests updater_restart_probe)
target_compile_definitions(updater_restart_tests PRIVATE
  QELVARN_UPDATER_PROBE_BIN="$<TARGET_FILE:updater_restart_probe>")
gtest_discover_tests(updater_restart_tests PROPERTIES LABELS integration TIMEOUT 300 DISCOVERY_TIMEOUT 60)
