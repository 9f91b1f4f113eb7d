# The tree's shape: every include under src/ points down the house.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME Layout.IncludesPointDown
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/includes_point_down.py ${PROJECT_SOURCE_DIR}/src)
set_tests_properties(Layout.IncludesPointDown PROPERTIES LABELS unit TIMEOUT 60)
