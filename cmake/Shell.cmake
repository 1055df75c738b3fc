# The desktop program: GTK window with the embedded page, tray icon and the
# shell facilities the page uses. Included by the top CMakeLists.txt.
enable_language(C)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELLUM_GUI REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

# The page (VELLUM_PAGE_DIR, VELLUM_PAGE_DEPENDS) comes from cmake/Page.cmake.
set(VELLUM_SHELL_FILES
  ${CMAKE_SOURCE_DIR}/src/shell/host/host.js
  ${CMAKE_SOURCE_DIR}/assets/icons/vellum-backup.svg
  ${CMAKE_SOURCE_DIR}/assets/icons/vellum-backup-256.png
  ${CMAKE_SOURCE_DIR}/assets/icons/vellum-backup-64.png)
set(VELLUM_RESOURCES_C ${CMAKE_BINARY_DIR}/vellum_resources.c)
add_custom_command(OUTPUT ${VELLUM_RESOURCES_C}
  COMMAND ${CMAKE_COMMAND}
    -DPAGE_DIR=${VELLUM_PAGE_DIR}
    "-DSHELL_FILES=${VELLUM_SHELL_FILES}"
    -DOUT_XML=${CMAKE_BINARY_DIR}/vellum_resources.gresource.xml
    -DOUT_C=${VELLUM_RESOURCES_C}
    -DCOMPILER=${GLIB_COMPILE_RESOURCES}
    -P ${CMAKE_SOURCE_DIR}/cmake/embed_resources.cmake
  DEPENDS ${VELLUM_PAGE_DEPENDS} ${VELLUM_SHELL_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_resources.cmake
  COMMENT "Embedding the page and the icons"
  VERBATIM)
# One target owns the generation; the program and its tests only wait for it,
# so parallel builds never run the page build twice at once.
add_custom_target(vellum_resources DEPENDS ${VELLUM_RESOURCES_C})
add_dependencies(vellum_resources vellum_page)

# The shell: GTK only (window, page host, scheme, tray, notifications,
# dialogs), over the core's app layer.
file(GLOB VELLUM_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
list(REMOVE_ITEM VELLUM_SHELL_SOURCES ${CMAKE_SOURCE_DIR}/src/shell/main.cpp)
add_library(vellum_shell STATIC ${VELLUM_SHELL_SOURCES})
target_link_libraries(vellum_shell PUBLIC vellum_app PkgConfig::VELLUM_GUI)
target_compile_definitions(vellum_shell PRIVATE G_LOG_DOMAIN="vellum-shell")
# The embedded files register themselves from a constructor that nothing
# refers to, so they go into each program as objects, never through an archive.
add_library(vellum_resources_obj OBJECT ${VELLUM_RESOURCES_C})
target_link_libraries(vellum_resources_obj PRIVATE PkgConfig::VELLUM_GUI)
add_dependencies(vellum_resources_obj vellum_resources)
# The generated resource file is C and not ours to keep warning-free.
set_source_files_properties(${VELLUM_RESOURCES_C} PROPERTIES COMPILE_OPTIONS "-w")

# The desktop program. Users start it through vellum-backup, which finds it
# beside itself in a build tree and under libexec when installed.
add_executable(vellum-backup-desktop src/shell/main.cpp)
target_link_libraries(vellum-backup-desktop PRIVATE vellum_shell vellum_resources_obj)
set_target_properties(vellum-backup-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The launcher is only useful with the program it starts.
add_dependencies(vellum-backup vellum-backup-desktop)
install(TARGETS vellum-backup-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vellum-backup)

if(VELLUM_BUILD_TESTS)
  # Checks of the shell that need its libraries but no display.
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(vellum_shell_tests tests/shell/page_scheme_test.cpp)
  target_link_libraries(vellum_shell_tests PRIVATE vellum_shell vellum_resources_obj GTest::gtest GTest::gtest_main)
  target_compile_definitions(vellum_shell_tests PRIVATE VELLUM_PAGE_DIR="${VELLUM_PAGE_DIR}")
  gtest_discover_tests(vellum_shell_tests DISCOVERY_TIMEOUT 60)

  # The window test closes the window the way a window manager does.
  pkg_check_modules(VELLUM_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(vellum_x11_close tests/gui/x11_close_window.cpp)
  target_link_libraries(vellum_x11_close PRIVATE PkgConfig::VELLUM_X11)
endif()
