# cmake -DOUTPUT=<file.cc> -DHEADER=<header> -DNAMESPACE=<ns> -DFUNCTION=<name>
#       -DNAMES=<a|b> -DFILES=<fa|fb> -P EmbedFiles.cmake
#
# Writes a C++ source whose function `FUNCTION` (declared, with the struct
# EmbeddedFile {name, data, size}, in `HEADER`) returns the bytes of each
# file under its name. Without files it returns none.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" NAMES "${NAMES}")
string(REPLACE "|" ";" FILES "${FILES}")
set(arrays "")
set(entries "")
set(i 0)
foreach(name file IN ZIP_LISTS NAMES FILES)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${i}[] = {${bytes}};\n")
  string(APPEND entries "      {\"${name}\", kFile${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
if(i EQUAL 0)
  set(result "  return {};\n")
else()
  set(result "  static const EmbeddedFile kFiles[] = {\n${entries}  };\n  return kFiles;\n")
endif()
file(WRITE "${OUTPUT}.tmp" "// Written by cmake/EmbedFiles.cmake.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
${arrays}}  // namespace

std::span<const EmbeddedFile> ${FUNCTION}() {
${result}}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
