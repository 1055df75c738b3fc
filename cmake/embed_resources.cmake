# Writes the resource list for every file of the page folder plus the
# shell's own files, then compiles it into C source.
# Inputs: PAGE_DIR, SHELL_FILES, OUT_XML, OUT_C, COMPILER.
function(xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${PAGE_DIR}/index.html")
  message(FATAL_ERROR "the page has no index.html in ${PAGE_DIR}")
endif()

set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/vellum/backup\">\n")
file(GLOB_RECURSE page_files RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT page_files)
foreach(rel IN LISTS page_files)
  xml_escape(alias "page/${rel}")
  xml_escape(full "${PAGE_DIR}/${rel}")
  string(APPEND xml "    <file alias=\"${alias}\">${full}</file>\n")
endforeach()
foreach(full IN LISTS SHELL_FILES)
  get_filename_component(name "${full}" NAME)
  xml_escape(alias "shell/${name}")
  xml_escape(path "${full}")
  string(APPEND xml "    <file alias=\"${alias}\">${path}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${OUT_XML}" "${xml}")

execute_process(
  COMMAND "${COMPILER}" --target=${OUT_C} --generate-source --c-name vellum_resources "${OUT_XML}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed (${rc})")
endif()
