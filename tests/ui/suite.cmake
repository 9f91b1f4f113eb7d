# The web UI's own suites: Vitest (logic and the IPC layer) and Playwright
# (the built UI in Debian's chromium against a scripted native side).
# Both need the npm packages that scripts/setup installs with `npm ci`.
set(QELVARN_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
# Registered only in a tree that builds the UI (its packages are installed there).
if(QELVARN_BUILD_UI AND EXISTS ${QELVARN_UI_DIR}/package.json)
  find_program(NPM_EXECUTABLE npm)
  if(NPM_EXECUTABLE)
    add_test(NAME ui_vitest COMMAND ${NPM_EXECUTABLE} run --silent test:unit
             WORKING_DIRECTORY ${QELVARN_UI_DIR})
    set_tests_properties(ui_vitest PROPERTIES LABELS ui TIMEOUT 300)
    if(EXISTS ${QELVARN_UI_DIR}/e2e/run.mjs)
      add_test(NAME ui_playwright COMMAND ${NPM_EXECUTABLE} run --silent test:e2e
               WORKING_DIRECTORY ${QELVARN_UI_DIR})
      set_tests_properties(ui_playwright PROPERTIES LABELS ui TIMEOUT 600)
    endif()
  endif()
endif()
