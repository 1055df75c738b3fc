# The built page, shared by the desktop window (cmake/Shell.cmake) and the
# command line's `serve`. Sets VELLUM_PAGE_DIR and VELLUM_PAGE_DEPENDS.
# The page: the real one from ui/ once it exists, else a small stand-in
# that lists the tasks. The glob on package.json makes the build notice
# when ui/ appears.
file(GLOB VELLUM_UI_MANIFEST CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/package.json)
if(VELLUM_UI_MANIFEST)
  find_program(NPM npm REQUIRED)
  file(GLOB_RECURSE VELLUM_UI_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/src/* ${CMAKE_SOURCE_DIR}/ui/public/*)
  file(GLOB VELLUM_UI_TOP CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/index.html ${CMAKE_SOURCE_DIR}/ui/package.json ${CMAKE_SOURCE_DIR}/ui/package-lock.json
    ${CMAKE_SOURCE_DIR}/ui/vite.config.* ${CMAKE_SOURCE_DIR}/ui/tsconfig*.json)
  set(VELLUM_PAGE_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
  set(VELLUM_PAGE_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
  add_custom_command(OUTPUT ${VELLUM_PAGE_STAMP}
    COMMAND ${NPM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${VELLUM_PAGE_STAMP}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
    DEPENDS ${VELLUM_UI_SOURCES} ${VELLUM_UI_TOP}
    COMMENT "Building the page in ui/ (npm run build)"
    VERBATIM)
  set(VELLUM_PAGE_DEPENDS ${VELLUM_PAGE_STAMP})
else()
  set(VELLUM_PAGE_DIR ${CMAKE_SOURCE_DIR}/src/shell/placeholder)
  file(GLOB VELLUM_PAGE_DEPENDS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/placeholder/*)
endif()

# One target owns the page build; whoever embeds the page waits for it, so
# parallel builds never run npm twice at once.
add_custom_target(vellum_page DEPENDS ${VELLUM_PAGE_DEPENDS})

# The page as a fixed table of byte arrays, with the served page's own
# files: no GUI library, for `vellum-backup serve`.
file(GLOB VELLUM_SERVE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/cli/serve/files/*)
set(VELLUM_PAGE_TABLE_CPP ${CMAKE_BINARY_DIR}/vellum_page_table.cpp)
add_custom_command(OUTPUT ${VELLUM_PAGE_TABLE_CPP}
  COMMAND ${CMAKE_COMMAND}
    -DPAGE_DIR=${VELLUM_PAGE_DIR}
    -DSERVE_DIR=${CMAKE_SOURCE_DIR}/src/cli/serve/files
    -DOUT_CPP=${VELLUM_PAGE_TABLE_CPP}
    -P ${CMAKE_SOURCE_DIR}/cmake/embed_page_table.cmake
  DEPENDS ${VELLUM_PAGE_DEPENDS} ${VELLUM_SERVE_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_page_table.cmake
  COMMENT "Embedding the page for serve"
  VERBATIM)
add_library(vellum_page_table STATIC ${VELLUM_PAGE_TABLE_CPP})
target_include_directories(vellum_page_table PUBLIC ${CMAKE_SOURCE_DIR}/src)
add_dependencies(vellum_page_table vellum_page)
