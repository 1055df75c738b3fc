# The desktop program: GTK window with the embedded page, tray icon and the
# shell facilities the page uses. Included by the top CMakeLists.txt.
enable_language(C)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELLUM_GUI REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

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
  set(VELLUM_PAGE_DIR ${CMAKE_SOURCE_DIR}/src/lib/placeholder)
  file(GLOB VELLUM_PAGE_DEPENDS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/lib/placeholder/*)
endif()

set(VELLUM_SHELL_FILES
  ${CMAKE_SOURCE_DIR}/src/lib/host/host.js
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

# The desktop program proper. Users never run this file: the launcher below
# carries it inside, so the one file they run starts the window without
# making the headless --stdio mode load GTK and WebKit.
add_executable(vellum-backup-desktop
  src/lib/main.cpp
  src/lib/desktop_app.cpp
  src/lib/page_scheme.cpp
  src/lib/page_host.cpp
  src/lib/open_dialog.cpp
  src/lib/notifications.cpp
  src/lib/link_opener.cpp
  src/lib/app_icon.cpp
  src/lib/tray.cpp
  ${VELLUM_RESOURCES_C})
target_link_libraries(vellum-backup-desktop PRIVATE vellum_core CLI11::CLI11 PkgConfig::VELLUM_GUI)
add_dependencies(vellum-backup-desktop vellum_resources)
target_compile_definitions(vellum-backup-desktop PRIVATE G_LOG_DOMAIN="vellum-shell")
set_target_properties(vellum-backup-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The generated resource file is C and not ours to keep warning-free.
set_source_files_properties(${VELLUM_RESOURCES_C} PROPERTIES COMPILE_OPTIONS "-w")

# The launcher, vellum-backup: the headless bridge plus the desktop
# program's stripped image, started from memory when a window is wanted.
enable_language(ASM)
set(VELLUM_DESKTOP_IMAGE_FILE ${CMAKE_BINARY_DIR}/vellum-backup-desktop.image)
add_custom_command(OUTPUT ${VELLUM_DESKTOP_IMAGE_FILE}
  COMMAND ${CMAKE_STRIP} --strip-all -o ${VELLUM_DESKTOP_IMAGE_FILE} $<TARGET_FILE:vellum-backup-desktop>
  DEPENDS vellum-backup-desktop
  COMMENT "Stripping the desktop program for the launcher"
  VERBATIM)
add_custom_target(vellum_desktop_image DEPENDS ${VELLUM_DESKTOP_IMAGE_FILE})
configure_file(src/lib/desktop_image.S.in ${CMAKE_BINARY_DIR}/desktop_image.S @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/desktop_image.S PROPERTIES OBJECT_DEPENDS ${VELLUM_DESKTOP_IMAGE_FILE})
add_executable(vellum-backup src/lib/main.cpp ${CMAKE_BINARY_DIR}/desktop_image.S)
target_link_libraries(vellum-backup PRIVATE vellum_core CLI11::CLI11)
target_compile_definitions(vellum-backup PRIVATE VELLUM_DESKTOP_IMAGE=1)
add_dependencies(vellum-backup vellum_desktop_image)

if(VELLUM_BUILD_TESTS)
  # Checks of the shell that need its libraries but no display.
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(vellum_shell_tests tests/shell/page_scheme_test.cpp src/lib/page_scheme.cpp ${VELLUM_RESOURCES_C})
  target_link_libraries(vellum_shell_tests PRIVATE vellum_core PkgConfig::VELLUM_GUI GTest::gtest GTest::gtest_main)
  add_dependencies(vellum_shell_tests vellum_resources)
  target_compile_definitions(vellum_shell_tests PRIVATE VELLUM_PAGE_DIR="${VELLUM_PAGE_DIR}")
  gtest_discover_tests(vellum_shell_tests DISCOVERY_TIMEOUT 60)

  # The window test closes the window the way a window manager does.
  pkg_check_modules(VELLUM_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(vellum_x11_close tests/gui/x11_close_window.cpp)
  target_link_libraries(vellum_x11_close PRIVATE PkgConfig::VELLUM_X11)
endif()

# A system install: the program, its menu entry and its icon.
include(GNUInstallDirs)
install(TARGETS vellum-backup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES assets/vellum-backup.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES assets/icons/vellum-backup.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES assets/icons/vellum-backup-256.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
  RENAME vellum-backup.png)
install(FILES assets/icons/vellum-backup-64.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
  RENAME vellum-backup.png)
