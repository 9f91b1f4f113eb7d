# The generated part of the program: the application configuration from
# config/ and the web UI's built files, each compressed with brotli, as C++
# sources in the library `qelvarn_generated`. The shells link it; the core
# does not.
#
# With QELVARN_BUILD_UI=ON and a UI project in ui/, the UI is built with its
# own `npm run build` (dependencies installed by `npm ci`) into ui/dist/.
# Otherwise a small stand-in page is embedded, so the program still builds.
if(QELVARN_FUZZ)
  return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(BROTLI_EXECUTABLE brotli REQUIRED)

set(QELVARN_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(QELVARN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QELVARN_GENERATED_DIR})

if(QELVARN_BUILD_UI AND EXISTS ${QELVARN_UI_DIR}/package.json)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  file(GLOB_RECURSE QELVARN_UI_SOURCES CONFIGURE_DEPENDS
    ${QELVARN_UI_DIR}/src/* ${QELVARN_UI_DIR}/public/* ${QELVARN_UI_DIR}/scripts/*)
  file(GLOB QELVARN_UI_TOP CONFIGURE_DEPENDS
    ${QELVARN_UI_DIR}/index.html ${QELVARN_UI_DIR}/package.json ${QELVARN_UI_DIR}/package-lock.json
    ${QELVARN_UI_DIR}/vite.config.* ${QELVARN_UI_DIR}/svelte.config.* ${QELVARN_UI_DIR}/tsconfig*.json)
  set(QELVARN_ASSET_SOURCE_DIR ${QELVARN_UI_DIR}/dist)
  set(ui_stamp ${QELVARN_GENERATED_DIR}/ui-build.stamp)
  add_custom_command(
    OUTPUT ${ui_stamp}
    COMMAND ${CMAKE_COMMAND} -E chdir ${QELVARN_UI_DIR} sh -c
            "[ -d node_modules ] || ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error"
    COMMAND ${CMAKE_COMMAND} -E chdir ${QELVARN_UI_DIR} ${NPM_EXECUTABLE} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${ui_stamp}
    DEPENDS ${QELVARN_UI_SOURCES} ${QELVARN_UI_TOP}
    COMMENT "Building the web UI"
    VERBATIM)
  set(asset_deps ${ui_stamp})
else()
  set(QELVARN_ASSET_SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/placeholder-ui)
  file(GLOB_RECURSE asset_deps CONFIGURE_DEPENDS ${QELVARN_ASSET_SOURCE_DIR}/*)
endif()

set(assets_cc ${QELVARN_GENERATED_DIR}/embedded_asset_table.cc)
add_custom_command(
  OUTPUT ${assets_cc}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.py
          ${QELVARN_ASSET_SOURCE_DIR} ${assets_cc} ${BROTLI_EXECUTABLE}
  DEPENDS ${asset_deps} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.py
  COMMENT "Embedding the web UI"
  VERBATIM)

file(GLOB QELVARN_CONFIG_FILES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/config/*.json ${PROJECT_SOURCE_DIR}/config/capabilities/*.json)
set(context_cc ${QELVARN_GENERATED_DIR}/generated_context.cc)
add_custom_command(
  OUTPUT ${context_cc}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/gen_context.py
          ${PROJECT_SOURCE_DIR}/config ${context_cc}
  DEPENDS ${QELVARN_CONFIG_FILES} ${PROJECT_SOURCE_DIR}/cmake/gen_context.py
  COMMENT "Generating the application configuration"
  VERBATIM)

add_library(qelvarn_generated STATIC ${assets_cc} ${context_cc})
target_include_directories(qelvarn_generated PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qelvarn_generated PUBLIC nlohmann_json::nlohmann_json)
