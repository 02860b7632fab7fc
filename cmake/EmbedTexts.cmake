# Writes a C++ source holding text files as raw string literals.
#   cmake -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DENTRIES="name=path;..." [-DTRIM_FINAL_NEWLINE=ON] -P EmbedTexts.cmake
# Each text becomes `extern const char name[]` in namespace NAMESPACE; with
# TRIM_FINAL_NEWLINE the line end an editor keeps at the end of a file is not
# part of the text. Called through vantor_embed_texts (Vantor.cmake).
set(delimiter "vnk_text")
set(body "// Generated from text files of the source tree; do not edit.\n")
string(APPEND body "namespace ${NAMESPACE} {\n")
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${entry}" ${start} -1 path)
  file(READ "${path}" text)
  if(TRIM_FINAL_NEWLINE)
    string(REGEX REPLACE "\n$" "" text "${text}")
  endif()
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the raw-string delimiter")
  endif()
  string(APPEND body "extern const char ${name}[];\n")
  string(APPEND body "const char ${name}[] = R\"${delimiter}(${text})${delimiter}\";\n")
endforeach()
string(APPEND body "} // namespace ${NAMESPACE}\n")
# Rewrite only when a text changed, so an unchanged file rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
