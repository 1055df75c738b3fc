# The case table: tools/case_table_gen.cpp, compiled for the build host and
# linked against the host's ICU, writes the lower-case mappings and the
# white space, cased and case-ignorable ranges into a source file that
# src/text/case_table.cpp includes. A Windows build cross-compiled on Linux
# gets full Unicode lower-casing without an ICU for Windows.
find_program(VELLUM_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(VELLUM_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(VELLUM_CASE_TABLE_SOURCE ${VELLUM_GENERATED_DIR}/text/case_table_data.inc)
set(VELLUM_CASE_TABLE_GEN ${CMAKE_BINARY_DIR}/case_table_gen)
add_custom_command(
  OUTPUT ${VELLUM_CASE_TABLE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELLUM_GENERATED_DIR}/text
  COMMAND ${VELLUM_HOST_CXX} -std=c++20 -O1 -o ${VELLUM_CASE_TABLE_GEN}
          ${CMAKE_SOURCE_DIR}/tools/case_table_gen.cpp -licuuc -licudata
  COMMAND ${VELLUM_CASE_TABLE_GEN} ${VELLUM_CASE_TABLE_SOURCE}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/case_table_gen.cpp
  COMMENT "Generating the Unicode case table from the host's ICU"
  VERBATIM)
set_source_files_properties(${VELLUM_CASE_TABLE_SOURCE} PROPERTIES HEADER_FILE_ONLY ON)
