# Page flows in the real window (label "window"): the window probe (the
# program's own start-up and GTK shell) on a private Xvfb display against the
# orchestrator test double, driven by scenario scripts that use the page as a
# player does. Screen captures of each step stay under test-artifacts/.
if(TARGET window_probe AND TARGET orchestrator_double)
  find_program(XVFB_EXECUTABLE Xvfb)
  find_program(IMPORT_EXECUTABLE import)
  if(XVFB_EXECUTABLE AND IMPORT_EXECUTABLE)
    file(GLOB PAGE_FLOW_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
    add_executable(page_flow_tests ${PAGE_FLOW_SOURCES})
    target_link_libraries(page_flow_tests PRIVATE orchestrator_double qelvarn_core qelvarn_test_support
                          GTest::gtest GTest::gtest_main)
    find_package(X11 REQUIRED)
    add_executable(fake_work_area ${CMAKE_CURRENT_LIST_DIR}/fake_work_area.c)
    target_link_libraries(fake_work_area PRIVATE X11::X11)
    add_dependencies(page_flow_tests window_probe fake_work_area)
    target_compile_definitions(page_flow_tests PRIVATE
      QELVARN_WINDOW_PROBE_BIN="$<TARGET_FILE:window_probe>"
      QELVARN_FAKE_WORK_AREA_BIN="$<TARGET_FILE:fake_work_area>"
      QELVARN_PAGE_DRIVER_JS="${CMAKE_CURRENT_LIST_DIR}/page_driver.js"
      QELVARN_PAGE_FLOWS_DIR="${CMAKE_CURRENT_LIST_DIR}"
      QELVARN_WINDOW_ARTIFACTS="${PROJECT_BINARY_DIR}/test-artifacts")
    gtest_discover_tests(page_flow_tests PROPERTIES LABELS window TIMEOUT 600 DISCOVERY_TIMEOUT 60)
  endif()
endif()
