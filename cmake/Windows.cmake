# The Windows build (cross-compiled with mingw-w64, see
# cmake/mingw-w64-x86_64.cmake). Included by the top CMakeLists.txt on WIN32.
#
# What differs from the Linux build, and why:
# - ICU: Debian has no mingw build. The lower-case mapping and the white
#   space test come from a table generated at build time from the build
#   host's ICU (cmake/CaseTable.cmake), behind the same functions.
# - SQLite: Debian has no mingw build either. The checksum index is a plain
#   file, saved whole with the same atomic save as the settings (temporary
#   file, then rename over).
# - xxHash is used header-only (XXH_INLINE_ALL): no library to link.
# - Everything is linked statically (libstdc++, libgcc, winpthread), so the
#   zip needs no DLLs beside the executable.
# - No desktop shell yet: the window needs WebView2 (docs/windows.md).

set(VELLUM_BUILD_GUI OFF CACHE BOOL "" FORCE)

# The header-only libraries come from the host's Debian packages. Only
# their own folders are put on the include path: all of /usr/include would
# put the host's C library headers before mingw's.
set(VELLUM_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VELLUM_HOST_HEADERS})
foreach(entry nlohmann CLI xxhash.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${VELLUM_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()
foreach(lib nlohmann_json::nlohmann_json CLI11::CLI11)
  add_library(${lib} INTERFACE IMPORTED)
  set_target_properties(${lib} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VELLUM_HOST_HEADERS})
endforeach()
set(XXHASH_INCLUDE_DIR ${VELLUM_HOST_HEADERS})
add_compile_definitions(XXH_INLINE_ALL UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                        VELLUM_INDEX_PLAIN_FILE)
add_link_options(-static -static-libgcc -static-libstdc++)
# Big objects: a test file with many GoogleTest cases passes the 2^16
# sections a PE object holds by default.
add_compile_options(-Wa,-mbig-obj)
set(VELLUM_TEXT_LIBS "")
set(VELLUM_INDEX_LIBS "")
# Libraries the Win32 platform files call into.
set(VELLUM_PLATFORM_LIBS bcrypt ntdll shell32 ole32 advapi32 kernel32)
set(VELLUM_SKIP_SOURCES "_linux\\.cpp$|_icu\\.cpp$|_sqlite\\.cpp$")

# The zip: vellum-backup-<version>-windows-x64.zip holding
# vellum-backup-<version>-windows-x64/vellum-backup.exe and the DLLs it
# needs that Windows does not ship (none while everything links statically;
# scripts/test.d/45-windows.sh checks the executable's imports).
macro(vellum_windows_package)
  install(TARGETS vellum-backup RUNTIME DESTINATION .)
  foreach(dll IN LISTS VELLUM_WINDOWS_DLLS)
    install(FILES ${dll} DESTINATION .)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
  set(CPACK_PACKAGE_FILE_NAME vellum-backup-${PROJECT_VERSION}-windows-x64)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endmacro()
set(VELLUM_WINDOWS_DLLS "" CACHE STRING "DLLs to ship beside the executable (full paths)")
